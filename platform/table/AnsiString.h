#pragma once

#include <string>

// A byte string in the Windows-1251 code page: what a cell, a field or a
// data file holds. Russian literals in the source are UTF-8; turn them into
// an AnsiString with Ansi() (CodePage.h) where they enter a cell or a field.
using AnsiString = std::string;
