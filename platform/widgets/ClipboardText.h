#pragma once
// The clipboard's text, read once as UTF-8 bytes, for paste.

#include "XClipboard.h"

// From another program on X, read on a thread of its own (XClipboard.h),
// the window kept painted meanwhile, with a progress box and its Cancel
// once the wait is long; otherwise (this program's own copy, or a platform
// other than X) Qt's own data of the clipboard, without a wait.
ClipboardBytes ReadClipboardText();
