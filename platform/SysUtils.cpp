/*
 * Converts between number texts and values with a decimal separator shared by reading and writing.
 * Reading trims blanks, checks the grammar by hand and throws EConvertError, quoting the whole
 * original text, for what it refuses. Writing expands the value into decimal digits and an
 * exponent, then works on those digits as text, so a text reads back only while the separator is
 * unchanged.
 */
#include "SysUtils.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "CodePage.h"

namespace {

char gDecimalSeparator = ',';

std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EConvertError("Текст «" + AnsiToUtf8(text) + "» не является целым числом.");
}

[[noreturn]] void NotANumber(std::string_view text) {
    throw EConvertError("Текст «" + AnsiToUtf8(text) + "» не является числом.");
}

}  // namespace

char DecimalSeparator() { return gDecimalSeparator; }
void SetDecimalSeparator(char separator) { gDecimalSeparator = separator; }

int32_t StrToInt(std::string_view text) {
    std::string_view s = TrimBlanks(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) NotAnInteger(text);
    int64_t magnitude = 0;
    for (char c : s) {
        if (!IsDigit(c)) NotAnInteger(text);
        magnitude = magnitude * 10 + (c - '0');
        // Checked at each digit, so the 64-bit value cannot overflow however long the text is. The
        // limit is 2147483648, one more than the largest int32_t, because "-2147483648" is valid;
        // the same digits without the minus are refused after the loop.
        if (magnitude > int64_t{1} << 31) {
            throw EConvertError("Число «" + AnsiToUtf8(text) + "» выходит за пределы целых чисел.");
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        throw EConvertError("Число «" + AnsiToUtf8(text) + "» выходит за пределы целых чисел.");
    return static_cast<int32_t>(value);
}

float StrToFloat(std::string_view text) {
    // The grammar is checked here so that only the locale's separator is
    // taken; from_chars then rounds the decimal text once, straight to float.
    std::string_view s = TrimBlanks(text);
    std::string plain;
    size_t i = 0;
    bool negative = false;
    // The sign stays out of `plain`, since from_chars accepts no leading plus, and is applied to
    // the result at the end.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int mantissaDigits = 0;
    while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++mantissaDigits;
    if (i < s.size() && s[i] == gDecimalSeparator) {
        plain += '.';
        ++i;
        while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++mantissaDigits;
    }
    // Digits on one side of the separator are enough: "5," and ",5" pass, a lone "," does not.
    if (mantissaDigits == 0) NotANumber(text);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
        int exponentDigits = 0;
        while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++exponentDigits;
        if (exponentDigits == 0) NotANumber(text);
    }
    if (i != s.size()) NotANumber(text);

    float value = 0;
    const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Either beyond the float range or so small that it rounds to zero:
        // the place of the first significant digit tells which.
        const size_t ePos = plain.find('e');
        const std::string_view digitsPart = std::string_view(plain).substr(0, ePos);
        long exponent = 0;
        if (ePos != std::string::npos) {
            const char* from = plain.data() + ePos + 1 + (plain[ePos + 1] == '+');
            if (std::from_chars(from, plain.data() + plain.size(), exponent).ec != std::errc())
                exponent = plain[ePos + 1] == '-' ? -100000 : 100000;
        }
        const size_t point = std::min(digitsPart.find('.'), digitsPart.size());
        const size_t firstSignificant = digitsPart.find_first_of("123456789");
        // `order` is the count of digits before the point once the exponent is applied. "1e50"
        // gives 1 + 50 = 51 and is too large; "0,001e-50" gives -50 - 3 + 1 = -52 and becomes
        // zero.
        const long order = firstSignificant < point ? long(point - firstSignificant) + exponent
                                                    : exponent - long(firstSignificant - point) + 1;
        if (order > 0)
            throw EConvertError("Число «" + AnsiToUtf8(text) + "» выходит за пределы допустимого диапазона.");
        value = 0;
    } else if (ec != std::errc() || end != plain.data() + plain.size()) {
        NotANumber(text);
    }
    return negative ? -value : value;
}

AnsiString FloatToStrF(double value, TFloatFormat, int precision, int digits) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";

    // The exact decimal expansion of the value, so that both roundings below
    // can take a half away from zero, as the program's number texts always did.
    char exact[800];
    // A double has at most 767 significant digits, so 770 after the point lose nothing, and with
    // the point and exponent the text still fits the buffer.
    const auto res = std::to_chars(exact, exact + sizeof exact, std::fabs(value), std::chars_format::scientific, 770);
    const std::string_view text(exact, res.ptr - exact);
    const size_t ePos = text.find('e');
    std::string mantissa;
    for (char c : text.substr(0, ePos))
        if (IsDigit(c)) mantissa += c;
    int exponent = 0;
    // from_chars reads a minus but not a plus, so the plus is stepped over.
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+'), text.data() + text.size(), exponent);

    const bool negative = std::signbit(value);
    if (mantissa.find_first_not_of('0') == std::string::npos) {
        mantissa.assign(precision, '0');
        exponent = 0;
    } else {
        // Round to `precision` significant digits.
        const bool up = mantissa[precision] >= '5';
        mantissa.resize(precision);
        if (up) {
            int k = precision - 1;
            while (k >= 0 && mantissa[k] == '9') mantissa[k--] = '0';
            // All kept digits were nines: with precision 4, 99996 turns from 9999 into 1000 and
            // the exponent rises from 4 to 5.
            if (k < 0) {
                mantissa.insert(mantissa.begin(), '1');
                mantissa.pop_back();
                ++exponent;
            } else {
                ++mantissa[k];
            }
        }
    }
    const std::string sign = negative ? "-" : "";

    if (exponent + 1 > precision) {
        std::string out = sign + mantissa[0] + gDecimalSeparator + mantissa.substr(1) + 'E' + '+';
        const std::string e = std::to_string(exponent);
        return out + std::string(e.size() < 2 ? 2 - e.size() : 0, '0') + e;
    }

    // Keep the integer digits and `digits` decimals, rounding on the next one.
    const int kept = exponent + 1 + digits;
    std::string units = "0";
    if (kept > 0) {
        units = mantissa.substr(0, std::min<int>(kept, precision));
        // Places beyond the precision are filled with zeros, as in 1234567,30 from the eight
        // digits 12345673.
        units.append(std::max(0, kept - precision), '0');
        if (kept < precision && mantissa[kept] >= '5') {
            int k = kept - 1;
            while (k >= 0 && units[k] == '9') units[k--] = '0';
            if (k < 0) units.insert(units.begin(), '1');
            else ++units[k];
        }
    } else if (kept == 0 && mantissa[0] >= '5') {
        // The first digit stands just after the last decimal place, so 0.006 with 2 decimals gives
        // one unit, 0,01.
        units = "1";
    }
    const size_t first = units.find_first_not_of('0');
    units = first == std::string::npos ? "0" : units.substr(first);
    // Leaves at least one digit before the separator: 7 with 2 decimals becomes 007, then 0,07.
    if (units.size() <= static_cast<size_t>(digits)) units.insert(0, digits + 1 - units.size(), '0');
    // A value rounded to zero loses its minus: -0.001 gives 0,00.
    const bool zero = units.find_first_not_of('0') == std::string::npos;
    std::string out = zero ? "" : sign;
    out += units.substr(0, units.size() - digits);
    if (digits > 0) out += gDecimalSeparator + units.substr(units.size() - digits);
    return out;
}

AnsiString IntToStr(int64_t value) { return std::to_string(value); }

int Pos(std::string_view sub, std::string_view s) {
    // Positions count from 1 and 0 means not found; find would report an empty `sub` at the start.
    if (sub.empty()) return 0;
    const size_t at = s.find(sub);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}
