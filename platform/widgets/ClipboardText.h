#pragma once
// The clipboard's text: a copied block offered to other programs, and the
// text read once as UTF-8 bytes for paste.

#include "CellTable.h"
#include "TableClipboard.h"
#include "XClipboard.h"

// Puts columns and rows of `table` on the clipboard as text and HTML, kept
// as rows shared with the table and written only when a program asks for a
// form. On X it is offered from a connection of the program's own
// (XClipboardOwner); elsewhere through Qt's clipboard.
void CopyBlock(CellTable& table, const CellBlock& block);

// At the program's end: the copy on X, if still the clipboard's, left to
// a clipboard manager that runs, waiting up to 5 s for it to save the copy.
// Done anyway as the application object goes; a program ended by a signal
// calls it first.
void LeaveCopyToClipboardManager();

// From another program on X, read on a thread of its own (XClipboard.h),
// the window kept painted meanwhile, with a progress box and its Cancel
// once the wait is long; this program's own copy is written at once;
// otherwise (a platform other than X) Qt's own data of the clipboard.
ClipboardBytes ReadClipboardText();
