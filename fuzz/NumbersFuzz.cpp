// Number texts: StrToInt, StrToFloat and FloatToStrF on arbitrary input.
//
// Nothing may crash. What the functions give is checked against answers
// worked out here by other means:
// - StrToInt against a plain reading of the digits;
// - StrToFloat against glibc's strtof (correctly rounded, C locale) on the
//   same number written with a point;
// - FloatToStrF(v, ffFixed, 8, 2) against the exact decimal expansion of the
//   float, rounded once to at most 8 significant digits of which at most 2
//   decimals, half away from zero, or written "d,dddddddE+XX" when more than
//   8 digits stand before the separator; and StrToFloat of that text must
//   give the float nearest to the rounded decimal.
// Floats come both from texts that StrToFloat accepts and from the first four
// input bytes taken as a float's bits (subnormals, the largest values).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, std::string_view got, std::string_view want) {
    std::string shown;
    for (unsigned char c : input) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        shown += hex;
    }
    std::fprintf(stderr, "numbers fuzz: %s\n  input: \"%s\"\n  got:   \"%.*s\"\n  want:  \"%.*s\"\n", what, shown.c_str(),
                 int(got.size()), got.data(), int(want.size()), want.data());
    std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// ---- StrToInt

// Blanks, an optional sign, digits; the value in the signed 32-bit range.
std::optional<int64_t> ExpectedInt(std::string_view text) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!IsDigit(c)) return std::nullopt;
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    if (s.size() > 10) return std::nullopt;
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return v;
}

void CheckStrToInt(std::string_view text) {
    std::optional<int64_t> got;
    try {
        got = StrToInt(text);
    } catch (const EConvertError&) {
    }
    const auto want = ExpectedInt(text);
    if (got != want)
        Fail("StrToInt", text, got ? std::to_string(*got) : "EConvertError", want ? std::to_string(*want) : "EConvertError");
}

// ---- StrToFloat

// The text with a point for the separator, when it has the form
// blanks, sign, digits [sep digits], [e sign digits], blanks.
std::optional<std::string> PlainNumber(std::string_view text, char separator) {
    const std::string_view s = Trim(text);
    std::string plain;
    size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
    while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++digits;
    if (i < s.size() && s[i] == separator) {
        plain += '.', ++i;
        while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += 'e', ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
        size_t exponentDigits = 0;
        while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return plain;
}

// glibc's reading: correctly rounded to nearest, ties to even; beyond the
// range it gives an infinity, below it zero or a subnormal.
float Strtof(const std::string& plain) { return std::strtof(plain.c_str(), nullptr); }

std::string Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    char s[64];
    std::snprintf(s, sizeof s, "%.9g (0x%08X)", double(f), u);
    return s;
}

std::optional<float> CheckStrToFloat(std::string_view text, char separator) {
    std::optional<float> got;
    try {
        got = StrToFloat(text);
    } catch (const EConvertError&) {
    }
    std::optional<float> want;
    if (const auto plain = PlainNumber(text, separator)) {
        const float v = Strtof(*plain);
        if (std::isfinite(v)) want = v;
    }
    const bool same = got.has_value() == want.has_value() &&
                      (!got || std::memcmp(&*got, &*want, sizeof(float)) == 0);
    if (!same) Fail("StrToFloat", text, got ? Bits(*got) : "EConvertError", want ? Bits(*want) : "EConvertError");
    return got;
}

// ---- FloatToStrF(v, ffFixed, 8, 2)

// A non-negative decimal: digits (no leading zero, none trailing) and the
// power of ten of the first one. Zero is no digits.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// The exact value of a finite float's magnitude: m * 2^e = m * 5^-e / 10^-e.
Decimal Exact(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    const uint32_t field = (u >> 23) & 0xFF;
    uint64_t m = u & 0x7FFFFF;
    int e = -149;
    if (field != 0) m |= 0x800000, e = int(field) - 150;
    std::vector<int> n;  // little-endian decimal digits of the integer
    for (; m > 0; m /= 10) n.push_back(int(m % 10));
    const int factor = e >= 0 ? 2 : 5;
    for (int k = 0; k < std::abs(e); ++k) {
        int carry = 0;
        for (int& d : n) {
            const int x = d * factor + carry;
            d = x % 10, carry = x / 10;
        }
        for (; carry > 0; carry /= 10) n.push_back(carry % 10);
    }
    Decimal d;
    for (auto it = n.rbegin(); it != n.rend(); ++it) d.digits += char('0' + *it);
    const size_t first = d.digits.find_first_not_of('0');
    if (first == std::string::npos) return {};
    d.digits.erase(0, first);
    d.exponent = int(d.digits.size()) - 1 + std::min(e, 0);
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    return d;
}

// Keeps `keep` digits, an exact half or more rounding away from zero.
void RoundTo(Decimal& d, long keep) {
    if (keep >= long(d.digits.size())) return;
    const bool up = keep >= 0 && d.digits[size_t(keep)] >= '5';
    d.digits.resize(size_t(std::max(keep, 0L)));
    if (up) {
        long k = keep - 1;
        while (k >= 0 && d.digits[size_t(k)] == '9') d.digits[size_t(k--)] = '0';
        if (k >= 0) ++d.digits[size_t(k)];
        else d.digits.insert(d.digits.begin(), '1'), ++d.exponent;
    }
    const size_t last = d.digits.find_last_not_of('0');
    d.digits.erase(last == std::string::npos ? 0 : last + 1);
}

// The text of the rule, and the same number with a point, for strtof.
struct Expected {
    std::string text, plain;
};

Expected ExpectedText(float f, char separator) {
    Decimal d = Exact(f);
    const bool negative = std::signbit(f);
    if (!d.digits.empty()) RoundTo(d, std::min(8L, long(d.exponent) + 3));
    if (!d.digits.empty() && d.exponent + 1 > 8) {
        std::string mantissa = d.digits;
        mantissa.resize(8, '0');
        char exponent[8];
        std::snprintf(exponent, sizeof exponent, "%02d", d.exponent);
        const std::string sign = negative ? "-" : "";
        return {sign + mantissa[0] + separator + mantissa.substr(1) + "E+" + exponent,
                sign + mantissa[0] + "." + mantissa.substr(1) + "e+" + exponent};
    }
    if (d.digits.empty()) return {std::string("0") + separator + "00", "0.00"};
    // The value in hundredths, as an integer text.
    std::string hundredths = d.digits;
    hundredths.append(size_t(d.exponent + 3 - long(d.digits.size())), '0');
    if (hundredths.size() < 3) hundredths.insert(0, 3 - hundredths.size(), '0');
    const std::string whole = hundredths.substr(0, hundredths.size() - 2);
    const std::string cents = hundredths.substr(hundredths.size() - 2);
    const std::string sign = negative ? "-" : "";
    return {sign + whole + separator + cents, sign + whole + "." + cents};
}

void CheckRoundTrip(float v, char separator, std::string_view input) {
    SetDecimalSeparator(separator);
    const std::string text = FloatToStrF(v, ffFixed, 8, 2);
    const Expected want = ExpectedText(v, separator);
    if (text != want.text) Fail(("FloatToStrF of " + Bits(v)).c_str(), input, text, want.text);
    float back;
    try {
        back = StrToFloat(text);
    } catch (const EConvertError&) {
        Fail(("StrToFloat refused FloatToStrF's text of " + Bits(v)).c_str(), input, text, want.text);
    }
    const float rounded = Strtof(want.plain);
    if (!(back == rounded)) Fail(("StrToFloat(FloatToStrF(" + Bits(v) + "))").c_str(), input, Bits(back), Bits(rounded));
    SetDecimalSeparator(',');
}

// Known answers of the rule, so that a fault in the expectations above shows
// at once instead of as findings against the code.
void CheckTheExpectations() {
    const struct {
        float v;
        const char* text;
    } known[] = {
        {7.625f, "7,63"},       {4.35f, "4,35"},           {4.5f, "4,50"},        {-0.001f, "0,00"},
        {0.005f, "0,00"},       {-1.5f, "-1,50"},          {0.0f, "0,00"},        {99999992.0f, "99999992,00"},
        {1e8f, "1,0000000E+08"}, {123456789.0f, "1,2345679E+08"}, {3.4028235e38f, "3,4028235E+38"},
        {1e-45f, "0,00"},       {12345.678f, "12345,68"},  {0.994999f, "0,99"},   {9.995f, "9,99"},
        // Just below a half-hundredth: a first rounding to 8 digits would make them a half.
        {2.675f, "2,67"},       {7.165f, "7,16"},          {7.145f, "7,14"},      {9.165f, "9,16"},
        {1234567.25f, "1234567,30"}, {1234567.125f, "1234567,10"},
    };
    for (const auto& k : known) {
        const std::string got = ExpectedText(k.v, ',').text;
        if (got != k.text) Fail(("expectation of " + Bits(k.v)).c_str(), {}, got, k.text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CheckTheExpectations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SetDecimalSeparator(',');
    CheckStrToInt(text);
    if (const auto v = CheckStrToFloat(text, ',')) CheckRoundTrip(*v, ',', text);

    if (size >= 4) {
        float bits;
        std::memcpy(&bits, data, 4);
        if (std::isfinite(bits)) {
            CheckRoundTrip(bits, ',', text);
            CheckRoundTrip(bits, '.', text);
        }
    }
    // Other precisions and digit counts, and doubles: only that nothing breaks.
    if (size >= 10) {
        double d;
        std::memcpy(&d, data, 8);
        const AnsiString s = FloatToStrF(d, ffFixed, int8_t(data[8]), int8_t(data[9]));
        if (s.empty()) Fail("FloatToStrF gave no text", text, s, "a number");
    }
    return 0;
}
