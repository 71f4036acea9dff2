#pragma once
// The Windows-1251 code page. Cells keep their texts as these bytes; Unicode
// is used only where a text is shown or typed.
//
// The one byte that has no character in Windows-1251, 0x98, maps to U+0098,
// so that every byte value read from a data file is shown and saved back
// unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "AnsiString.h"

// The Unicode code point of one Windows-1251 byte.
char32_t Cp1251ToUnicode(unsigned char byte);

// The Windows-1251 byte of a code point, or nothing when the code page has
// no such character. U+0000 has none: a text never holds a zero byte.
std::optional<unsigned char> UnicodeToCp1251(char32_t codePoint);

// UTF-8 <-> Windows-1251. Utf8ToAnsi gives nothing when a character does not
// fit the code page or the UTF-8 is malformed.
std::string AnsiToUtf8(std::string_view ansi);
std::optional<AnsiString> Utf8ToAnsi(std::string_view utf8);

// A UTF-8 literal of the program as Windows-1251 bytes; the literal must fit
// the code page.
AnsiString Ansi(std::string_view utf8);
