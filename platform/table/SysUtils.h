#pragma once
// Strings, exceptions and number texts of the program's class library.
// Nothing here depends on Qt or on the C locale.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "AnsiString.h"

// The base of every exception the program reports. Its message is UTF-8,
// ready to be shown.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A text that does not convert to a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened, read or written; the message names the file
// and the reason.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// The decimal separator of the user's locale. The application sets it at
// start-up; until then, and in tests that do not change it, it is the comma.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Blanks around the text are ignored; an optional sign, then decimal digits,
// over the whole signed 32-bit range. Anything else raises EConvertError.
int32_t StrToInt(std::string_view text);

// A finite decimal number with the locale's separator and an optional
// exponent, blanks around it ignored, correctly rounded to the nearest 32-bit
// float. Anything else, and a value beyond the float range, raises
// EConvertError.
float StrToFloat(std::string_view text);

// StrToInt's and StrToFloat's value or error, with the commonest cell texts
// read inline, for scans over every row: up to nine digits, and up to seven
// digits with at most one separator among them (StrToFloat's one division
// n / 10^k, done as it does it). Every other text goes to those two.
inline int32_t StrToIntQuick(std::string_view text) {
    if (text.empty() || text.size() > 9) return StrToInt(text);
    uint32_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<unsigned char>(c - '0');
        if (digit > 9) return StrToInt(text);
        value = value * 10 + digit;
    }
    return static_cast<int32_t>(value);
}

inline float StrToFloatQuick(std::string_view text, char separator = DecimalSeparator()) {
    static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    const size_t size = text.size();
    if (size == 4 || size == 5) {
        // The program's own texts ("7,67", "10,00") first, with no loop:
        // "d,dd" ends every such text; "dd,dd" has a digit before it.
        const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + size - 4;
        const uint32_t ones = end[0] - uint32_t{'0'}, tenths = end[2] - uint32_t{'0'}, hundredths = end[3] - uint32_t{'0'};
        const uint32_t tens = size == 5 ? static_cast<unsigned char>(text[0]) - uint32_t{'0'} : 0;
        if (end[1] == static_cast<unsigned char>(separator) && (tens | ones | tenths | hundredths) < 10)
            return static_cast<float>(tens * 1000 + ones * 100 + tenths * 10 + hundredths) / 100.0f;
    }
    if (text.empty() || size > 8) return StrToFloat(text);
    uint32_t n = 0;
    int digits = 0, fraction = 0;
    bool separated = false;
    for (const char c : text) {
        const auto digit = static_cast<unsigned char>(c - '0');
        if (digit <= 9) {
            n = n * 10 + digit;
            ++digits;
            fraction += separated;
        } else if (c == separator && !separated) {
            separated = true;
        } else {
            return StrToFloat(text);
        }
    }
    if (digits == 0 || digits > 7) return StrToFloat(text);
    return static_cast<float>(n) / kPow10[fraction];
}

enum TFloatFormat { ffFixed };

// ffFixed: the value is rounded once, to at most `precision` significant
// digits of which at most `digits` lie after the separator, an exact half
// away from zero (7.625 gives "7,63"; 7.1649999618 gives "7,16"). A value with
// more than `precision` digits before the separator is written in scientific
// form with `precision` significant digits, "1,2345679E+08". A value that
// rounds to zero carries no sign. Non-finite values give "NAN", "INF" and "-INF".
AnsiString FloatToStrF(double value, TFloatFormat format, int precision, int digits);

AnsiString IntToStr(int64_t value);

// The same texts written into `to`, with no string made: for commands that
// write a million of them. FloatToText needs room for 64 bytes, IntToText
// for 20; each returns the text's end.
char* FloatToText(char* to, double value, TFloatFormat format, int precision, int digits);
char* IntToText(char* to, int64_t value);

// 1-based position of the first occurrence of `sub` in `s`, compared byte by
// byte; 0 when absent or when `sub` is empty.
int Pos(std::string_view sub, std::string_view s);
