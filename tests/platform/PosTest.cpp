/*
 * Runs Pos(sub, s) over a table of cases: the result is the 1-based position of the first
 * occurrence, and 0 means no match, which is also the answer for an empty sought text, even inside
 * an empty one.
 */
#include <gtest/gtest.h>

#include <string>

#include "SysUtils.h"

TEST(Pos, FindsTheFirstByteMatchCountingFromOne) {
    // Cyrillic texts are written as their Windows-1251 bytes: one byte a
    // letter, so positions count letters, not UTF-8 bytes.
    const std::string moskva = "\xCC\xEE\xF1\xEA\xE2\xE0";        // "Москва"
    // Differs from moskva in its first byte alone, so only a case-sensitive comparison can miss it
    // in the address.
    const std::string moskvaLower = "\xEC\xEE\xF1\xEA\xE2\xE0";   // "москва"
    // Positions here: the letter is 1, the full stop 2, the space 3, the city 4 to 9 and the comma
    // 10.
    const std::string address = "\xE3. \xCC\xEE\xF1\xEA\xE2\xE0, \xF3\xEB. 5";  // "г. Москва, ул. 5"
    const struct {
        const char* name;
        std::string sub;
        std::string s;
        int pos;
    } cases[] = {
        {"at the start", "ab", "abc", 1},
        {"in the middle", "b", "abc", 2},
        {"at the end", "c", "abc", 3},
        {"whole text", "abc", "abc", 1},
        {"first of several", "bc", "abcabc", 2},
        {"overlapping candidates", "aab", "aaab", 2},
        {"absent", "x", "abc", 0},
        {"longer than the text", "abcd", "abc", 0},
        {"case matters", "A", "abc", 0},
        {"empty sought text", "", "abc", 0},
        {"empty sought text in empty text", "", "", 0},
        {"empty text", "a", "", 0},
        {"Cyrillic city in an address", moskva, address, 4},
        {"Cyrillic case matters", moskvaLower, address, 0},
        {"high bytes are not sign-confused", "\xFF", "a\x7F\xFF", 3},
        {"byte after the city", ",", address, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(Pos(c.sub, c.s), c.pos) << c.name;
}
