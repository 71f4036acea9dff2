#pragma once
// KVORLIN_SANITIZED in the sanitizer builds, whose shadow memory and
// allocator, not the program, decide what a memory limit allows: the tests
// that set one skip there.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVORLIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVORLIN_SANITIZED 1
#endif
#endif
