#include "SysUtils.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "CodePage.h"
#include "SysUtilsExact.h"

namespace {

char gDecimalSeparator = ',';

std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the first `count` significant decimal digits of a non-negative
// value, correctly rounded, into `digits` and gives the decimal exponent of
// the first one.
int DecimalDigits(double value, int count, char* digits) {
    char text[800];
    const auto res = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, count - 1);
    const char* e = std::find(text, res.ptr, 'e');
    char* to = digits;
    for (const char* c = text; c != e; ++c)
        if (IsDigit(*c)) *to++ = *c;
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), res.ptr, exponent);
    return exponent;
}

// Adds one unit in the last of `n` digits; gives true when it carries out of the first.
bool RoundUp(char* digits, int n) {
    int k = n - 1;
    while (k >= 0 && digits[k] == '9') digits[k--] = '0';
    if (k < 0) return true;
    ++digits[k];
    return false;
}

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
        if (magnitude > int64_t{1} << 31) {
            throw EConvertError("Число «" + AnsiToUtf8(text) + "» выходит за пределы целых чисел.");
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        throw EConvertError("Число «" + AnsiToUtf8(text) + "» выходит за пределы целых чисел.");
    return static_cast<int32_t>(value);
}

float ParseFloatExact(std::string_view text) {
    // The grammar is checked here so that only the locale's separator is
    // taken; from_chars then rounds the decimal text once, straight to float.
    std::string_view s = TrimBlanks(text);
    std::string plain;
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int mantissaDigits = 0;
    while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++mantissaDigits;
    if (i < s.size() && s[i] == gDecimalSeparator) {
        plain += '.';
        ++i;
        while (i < s.size() && IsDigit(s[i])) plain += s[i++], ++mantissaDigits;
    }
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
        // The exponent may have any number of digits: past 10^9 its size no
        // longer matters, and holding it there keeps the sums below from overflowing.
        int64_t exponent = 0;
        if (ePos != std::string::npos) {
            size_t at = ePos + 1;
            const bool minus = plain[at] == '-';
            if (plain[at] == '+' || minus) ++at;
            for (; at < plain.size(); ++at) exponent = std::min<int64_t>(exponent * 10 + (plain[at] - '0'), 1000000000);
            if (minus) exponent = -exponent;
        }
        const size_t point = std::min(digitsPart.find('.'), digitsPart.size());
        const size_t firstSignificant = digitsPart.find_first_of("123456789");
        const int64_t order = firstSignificant < point ? int64_t(point - firstSignificant) + exponent
                                                       : exponent - int64_t(firstSignificant - point) + 1;
        if (order > 0)
            throw EConvertError("Число «" + AnsiToUtf8(text) + "» выходит за пределы допустимого диапазона.");
        value = 0;
    } else if (ec != std::errc() || end != plain.data() + plain.size()) {
        NotANumber(text);
    }
    return negative ? -value : value;
}

namespace {

// Exact powers of ten: 10^10 = 2^10 * 5^10 and 5^10 < 2^24.
constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// Float arithmetic must round to float at each step, not in a wider format.
static_assert(FLT_EVAL_METHOD == 0);

// Most cells hold short plain texts such as "7,67". When all their digits make
// an integer n < 2^24 with k <= 10 of them after the separator, n and 10^k are
// exact floats, so the one division n / 10^k is the correctly rounded value.
// Anything else gives false and is left to ParseFloatExact.
bool ReadShortFloat(std::string_view text, float& value) {
    const std::string_view s = TrimBlanks(text);
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
    uint32_t n = 0;
    size_t digits = 0, fraction = 0;
    bool separator = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            n = n * 10 + (s[i] - '0');
            if (n >= uint32_t{1} << 24) return false;
            ++digits;
            fraction += separator;
        } else if (s[i] == gDecimalSeparator && !separator) {
            separator = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || fraction > 10) return false;
    value = static_cast<float>(n) / kPow10f[fraction];
    if (negative) value = -value;
    return true;
}

}  // namespace

float StrToFloat(std::string_view text) {
    float value;
    return ReadShortFloat(text, value) ? value : ParseFloatExact(text);
}

AnsiString FormatFixedExact(double value, int precision, int digits) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    precision = std::clamp(precision, 1, 18);
    digits = std::clamp(digits, 0, 18);
    const bool negative = std::signbit(value);
    const double a = std::fabs(value);

    // Seventeen or more correctly rounded digits never carry into a new
    // leading digit, so they give the value's decimal exponent.
    const int count = precision + 9;
    char mantissa[800];
    int exponent = a == 0 ? 0 : DecimalDigits(a, count, mantissa);

    // One rounding, to at most `precision` significant digits of which at most
    // `digits` lie after the separator. A half goes away from zero, so the side
    // of the half must be known: the digits from the rounding place on tell it
    // unless they read as an exact half, and then the full expansion does.
    const int kept = a == 0 ? -1 : std::min(precision, exponent + 1 + digits);
    char units[40];
    int n = 0;
    if (kept >= 0) {
        const std::string_view rest(mantissa + kept, count - kept);
        if (rest.find_first_not_of('0', 1) == std::string_view::npos && rest[0] == '5')
            DecimalDigits(a, 780, mantissa);
        n = kept;
        std::copy_n(mantissa, n, units);
        if (mantissa[kept] >= '5' && RoundUp(units, n)) {
            // 9.99..95 became 10.0..0: one more digit before the separator.
            std::copy_backward(units, units + n, units + n + 1);
            units[0] = '1';
            ++n;
            ++exponent;
        }
    }

    char out[64];
    char* to = out;
    if (n > 0 && exponent + 1 > precision) {
        // Too many digits before the separator: the scientific form.
        if (negative) *to++ = '-';
        *to++ = units[0];
        *to++ = gDecimalSeparator;
        to = std::copy(units + 1, units + precision, to);
        *to++ = 'E';
        *to++ = '+';
        if (exponent < 10) *to++ = '0';
        to = std::to_chars(to, out + sizeof out, exponent).ptr;
        return AnsiString(out, to);
    }

    // `units` now counts units of the last kept decimal; pad it to `digits` decimals.
    if (n > 0)
        for (int decimals = n - (exponent + 1); decimals < digits; ++decimals) units[n++] = '0';
    int first = 0;
    while (first < n && units[first] == '0') ++first;
    const bool zero = first == n;
    if (negative && !zero) *to++ = '-';
    // At least one digit before the separator and `digits` after it.
    const int significant = n - first;
    const int whole = std::max(significant - digits, 0);
    if (whole == 0) *to++ = '0';
    else to = std::copy(units + first, units + first + whole, to);
    if (digits > 0) {
        *to++ = gDecimalSeparator;
        for (int k = 0; k < digits - significant; ++k) *to++ = '0';
        to = std::copy(units + first + whole, units + n, to);
    }
    return AnsiString(out, to);
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "-123,45" for 12345 hundredths (below 10^10), into `to`; returns the end.
// Two digits at a time, from the last one back, straight into `to`: this
// writes the averages of every row.
char* HundredthsText(char* to, uint64_t hundredths, bool minus) {
    if (minus) *to++ = '-';
    auto whole = static_cast<uint32_t>(hundredths / 100);
    const auto cents = static_cast<uint32_t>(hundredths % 100);
    int digits = 1;
    for (uint32_t p = 10; digits < 10 && whole >= p; p *= 10) ++digits;
    char* at = to + digits;
    while (whole >= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs + 2 * (whole % 100), 2);
        whole /= 100;
    }
    if (whole >= 10) std::memcpy(at - 2, kDigitPairs + 2 * whole, 2);
    else at[-1] = static_cast<char>('0' + whole);
    to += digits;
    to[0] = gDecimalSeparator;
    std::memcpy(to + 1, kDigitPairs + 2 * cents, 2);
    return to + 3;
}

}  // namespace

char* FloatToText(char* to, double value, TFloatFormat, int precision, int digits) {
    // The exact path costs a long decimal expansion. The reals of a table are
    // floats: for a float 2^-9 <= |v| < 10^8, |v| * 10^j with j <= 2 is exact
    // in double (a 24-bit significand times 25 < 2^5), so the one rounding, to
    // hundredths below 10^6 and to eight significant digits above, is an
    // integer one.
    const double a = std::fabs(value);
    if (precision != 8 || digits != 2 || !(a < 1e8) || (a >= 0x1p-9 && static_cast<float>(value) != value)) {
        const AnsiString text = FormatFixedExact(value, precision, digits);
        return std::copy(text.begin(), text.end(), to);
    }
    uint64_t hundredths = 0;  // below 2^-9 any value, float or not, gives 0,00
    if (a >= 0x1p-9) {
        const int j = a < 1e6 ? 2 : a < 1e7 ? 1 : 0;  // decimals kept
        const double scaled = a * kPow10[j];
        const auto whole = static_cast<uint32_t>(scaled);
        // No float lies in [99999999.5, 10^8): the text never takes the exponent form here.
        hundredths = uint64_t{whole + (scaled - whole >= 0.5)} * static_cast<uint32_t>(kPow10[2 - j]);
    }
    return HundredthsText(to, hundredths, std::signbit(value) && hundredths != 0);
}

AnsiString FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    char text[64];
    return AnsiString(text, FloatToText(text, value, format, precision, digits));
}

char* IntToText(char* to, int64_t value) { return std::to_chars(to, to + 20, value).ptr; }

AnsiString IntToStr(int64_t value) {
    char text[20];
    return AnsiString(text, IntToText(text, value));
}

int Pos(std::string_view sub, std::string_view s) {
    if (sub.empty()) return 0;
    const size_t at = s.find(sub);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}
