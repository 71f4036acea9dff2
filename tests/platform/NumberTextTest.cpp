// Number texts: StrToInt, IntToStr, StrToFloat and FloatToStrF.
//
// The expected floats come from the compiler's own literals (hexadecimal where
// the exact bits matter), from glibc's printf, and from integer arithmetic on
// the exact binary value, never from the conversions under test.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "SysUtils.h"

namespace {

// Restores the comma whatever happens inside the test.
class SeparatorGuard {
public:
    explicit SeparatorGuard(char separator) { SetDecimalSeparator(separator); }
    ~SeparatorGuard() { SetDecimalSeparator(','); }
};

// Every Cyrillic letter starts with byte 0xD0 or 0xD1 in UTF-8.
bool HasCyrillic(const std::string& utf8) {
    for (size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((lead == 0xD0 || lead == 0xD1) && (next & 0xC0) == 0x80) return true;
    }
    return false;
}

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

std::string Hex(float f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", static_cast<double>(f));
    return buf;
}

// glibc's printf with the C locale's '.', turned into the comma texts.
std::string WithComma(std::string s) {
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

}  // namespace

// ---------------------------------------------------------------- StrToInt

struct IntCase {
    const char* text;
    int32_t value;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> " << c.value; }

class StrToIntAccepts : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntAccepts, GivesTheValue) {
    EXPECT_EQ(StrToInt(GetParam().text), GetParam().value) << "text: \"" << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntAccepts, ::testing::Values(
    IntCase{"0", 0},
    IntCase{"7", 7},
    IntCase{"  42  ", 42},
    IntCase{"-17", -17},
    IntCase{"+17", 17},
    IntCase{" -0 ", 0},
    IntCase{"007", 7},
    IntCase{"-007", -7},
    IntCase{"000000000000000000002147483647", 2147483647},
    IntCase{"2147483647", std::numeric_limits<int32_t>::max()},
    IntCase{"+2147483647", std::numeric_limits<int32_t>::max()},
    IntCase{"-2147483648", std::numeric_limits<int32_t>::min()},
    IntCase{"-000000000000002147483648", std::numeric_limits<int32_t>::min()}));

class StrToIntRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToIntRefuses, RaisesConvertErrorInRussianNamingTheText) {
    const std::string text = GetParam();
    try {
        const int32_t value = StrToInt(text);
        ADD_FAILURE() << "\"" << text << "\" converted to " << value;
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
        EXPECT_TRUE(HasCyrillic(e.Message())) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntRefuses, ::testing::Values(
    "", "   ", "+", "-", "--1", "+-1", "1 2", "12a", "0x10", "1,0", "1.0", "1e3",
    "2147483648", "-2147483649", "4294967296", "99999999999999999999999999999999"));

TEST(StrToInt, MessageShowsCyrillicTextAsUtf8) {
    // "пять" in Windows-1251.
    try {
        StrToInt("\xEF\xFF\xF2\xFC");
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("пять"), std::string::npos) << e.Message();
    }
}

// ---------------------------------------------------------------- IntToStr

TEST(IntToStr, WritesPlainDecimal) {
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {5, "5"},
        {-1, "-1"},
        {1000000, "1000000"},
        {2147483647, "2147483647"},
        {-2147483648LL, "-2147483648"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(IntToStr(c.value), c.text);
}

// ---------------------------------------------------------------- StrToFloat

struct FloatCase {
    const char* text;
    float value;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> " << Hex(c.value); }

class StrToFloatAccepts : public ::testing::TestWithParam<FloatCase> {};

TEST_P(StrToFloatAccepts, GivesTheNearestFloatBitForBit) {
    const float got = StrToFloat(GetParam().text);
    EXPECT_EQ(Bits(got), Bits(GetParam().value))
        << "text: \"" << GetParam().text << "\" got " << Hex(got) << " want " << Hex(GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatAccepts, ::testing::Values(
    FloatCase{"6,9999999", 7.0f},
    FloatCase{"8,45", 8.44999980926513671875f},
    FloatCase{"7,5", 7.5f},
    FloatCase{" 4,5 ", 4.5f},
    FloatCase{"-0,5", -0.5f},
    FloatCase{"+3", 3.0f},
    FloatCase{"1e3", 1000.0f},
    FloatCase{"2,5E-1", 0.25f},
    FloatCase{",5", 0.5f},
    FloatCase{"5,", 5.0f},
    FloatCase{"0", 0.0f},
    FloatCase{"0,1", 0x1.99999ap-4f},
    FloatCase{"3,4028235e38", std::numeric_limits<float>::max()},
    // Subnormals are inside the range, and a value below half the smallest
    // one rounds to zero rather than failing.
    FloatCase{"1e-40", 0x1.16c2p-133f},
    FloatCase{"1e-45", std::numeric_limits<float>::denorm_min()},
    FloatCase{"1e-46", 0.0f},
    // 1 + 2^-24 lies exactly between 1 and the next float: the even one wins.
    FloatCase{"1,000000059604644775390625", 1.0f},
    // Just above that midpoint. Parsed to double first, it would land on the
    // midpoint itself and then round down to 1.
    FloatCase{"1,0000000596046447755", 0x1.000002p+0f},
    FloatCase{"1,000000059604644775390624", 1.0f},
    // 1 + 3 * 2^-24: a tie between odd 1 + 2^-23 and even 1 + 2^-22.
    FloatCase{"1,000000178813934326171875", 0x1.000004p+0f}));

class StrToFloatRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToFloatRefuses, RaisesConvertErrorInRussianNamingTheText) {
    const std::string text = GetParam();
    try {
        const float value = StrToFloat(text);
        ADD_FAILURE() << "\"" << text << "\" converted to " << Hex(value);
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
        EXPECT_TRUE(HasCyrillic(e.Message())) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatRefuses, ::testing::Values(
    "7.5", "", "  ", "abc", "1e", "1e+", "e5", ",", "-", "+,", "inf", "nan", "INF",
    "1,2,3", "1 000", "0x1p3", "7,5 kg",
    // Beyond the float range: FLT_MAX plus half its step is the limit.
    "1e39", "-1e39", "3,40282357e38", "1e99999999999999999999"));

TEST(StrToFloat, FollowsTheDecimalSeparator) {
    // Read once with the comma first, so that a value kept from that reading
    // would show if it outlived the change of separator.
    EXPECT_EQ(StrToFloat("7,5"), 7.5f);
    EXPECT_THROW(StrToFloat("7.5"), EConvertError);
    EXPECT_THROW(StrToFloat("7.5"), EConvertError);  // a failure is not kept either
    SeparatorGuard dot('.');
    EXPECT_EQ(StrToFloat("7.5"), 7.5f);
    EXPECT_EQ(StrToFloat("-0.25e1"), -2.5f);
    EXPECT_THROW(StrToFloat("7,5"), EConvertError);
}

TEST(StrToFloat, NineDigitTextsOfRandomFloatsComeBackExactly) {
    // Nine significant digits identify every float, so the correctly rounded
    // reading of such a text is the float that was printed.
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<uint32_t> bits;
    int checked = 0;
    while (checked < 50000) {
        const float f = std::bit_cast<float>(bits(rng));
        if (!std::isfinite(f)) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.8e", static_cast<double>(f));
        const std::string text = WithComma(buf);
        const float got = StrToFloat(text);
        ASSERT_EQ(Bits(got), Bits(f)) << text << " gave " << Hex(got);
        ++checked;
    }
}

TEST(StrToFloat, RoundsTextsAtAndAroundMidpointsOfRandomFloats) {
    // The midpoint of two neighbouring floats is exact in double, and glibc
    // prints a double's exact decimal expansion. Its text is a tie (to the
    // even float); nudged by far less than half a step either way, it must
    // go to that side's float.
    std::mt19937 rng(77);
    std::uniform_int_distribution<uint32_t> bits(0, std::bit_cast<uint32_t>(std::numeric_limits<float>::max()) - 1);
    const std::string tinyUp = std::string(29, '0') + "1";
    const std::string tinyDown = std::string(30, '9');
    for (int i = 0; i < 20000; ++i) {
        const uint32_t lowBits = bits(rng);
        const float low = std::bit_cast<float>(lowBits);
        const float high = std::bit_cast<float>(lowBits + 1);
        const double mid = (static_cast<double>(low) + static_cast<double>(high)) / 2;

        char buf[256];
        std::snprintf(buf, sizeof buf, "%.200e", mid);
        std::string s = buf;
        const size_t e = s.find('e');
        std::string digits = s.substr(0, e);
        const std::string exponent = s.substr(e);
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.') continue;  // a one-digit midpoint such as 3e10: no digit to nudge

        std::string below = digits;
        --below.back();  // the last digit is not zero, so no borrow
        below += tinyDown;

        const bool negative = i % 2 == 1;
        const std::string sign = negative ? "-" : "";
        const auto expect = [&](float f) { return negative ? -f : f; };
        const float even = (lowBits & 1) == 0 ? low : high;

        const std::string tie = WithComma(sign + digits + exponent);
        const std::string up = WithComma(sign + digits + tinyUp + exponent);
        const std::string down = WithComma(sign + below + exponent);
        ASSERT_EQ(Bits(StrToFloat(tie)), Bits(expect(even))) << tie;
        ASSERT_EQ(Bits(StrToFloat(up)), Bits(expect(high))) << up;
        ASSERT_EQ(Bits(StrToFloat(down)), Bits(expect(low))) << down;
    }
}

// ---------------------------------------------------------------- FloatToStrF

struct FormatCase {
    double value;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", c.value);
    *os << buf << " -> \"" << c.text << '"';
}

class FloatToStrFFixed : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FloatToStrFFixed, WritesEightSignificantThenTwoDecimals) {
    EXPECT_EQ(FloatToStrF(GetParam().value, ffFixed, 8, 2), GetParam().text)
        << "value " << Hex(static_cast<float>(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Values, FloatToStrFFixed, ::testing::Values(
    FormatCase{8.7250003814697265625f, "8,73"},
    FormatCase{-1, "-1,00"},
    // 4.349999904632568359375: eight digits give 4.3500000, then 4.35.
    FormatCase{4.34999990463f, "4,35"},
    FormatCase{7.625, "7,63"},
    FormatCase{-7.625, "-7,63"},
    FormatCase{0.125, "0,13"},
    FormatCase{0.5, "0,50"},
    FormatCase{0, "0,00"},
    FormatCase{-0.0, "0,00"},
    FormatCase{-0.001, "0,00"},
    FormatCase{-0.004, "0,00"},
    FormatCase{0.005, "0,01"},
    FormatCase{-0.005, "-0,01"},
    FormatCase{1e-10, "0,00"},
    // 1.00499999523162841796875: eight digits give 1.0050000, then 1.01.
    FormatCase{1.005f, "1,01"},
    // 2.6749999523162841796875: eight digits give 2.6750000, then 2.68.
    FormatCase{2.675f, "2,68"},
    // 9.99499988555908203125: eight digits give 9.9949999, short of the half.
    FormatCase{9.995f, "9,99"},
    // 99.99500274658203125: the carry runs through every digit.
    FormatCase{99.995f, "100,00"},
    // Doubles that sit a hair off a half at the eighth digit; their exact
    // expansions decide the side.
    FormatCase{12345.6745, "12345,67"},     // 12345.674499999999170...
    FormatCase{123456.785, "123456,79"},    // 123456.785000000003492...
    FormatCase{123456.775, "123456,77"},    // 123456.774999999994179...
    FormatCase{-123456.775, "-123456,77"},
    FormatCase{987654.315, "987654,31"},    // 987654.314999999944120...
    // Under the half by less than a digit of seventeen can show.
    FormatCase{123456.795, "123456,79"},    // 123456.794999999998253...
    FormatCase{-123456.795, "-123456,79"},
    FormatCase{234567.125, "234567,13"},    // exactly a half
    FormatCase{12345678.5, "12345679,00"},  // exactly a half
    FormatCase{12345678.9, "12345679,00"},
    FormatCase{99999999.0, "99999999,00"},
    FormatCase{99999999.5, "1,0000000E+08"},
    FormatCase{123456789.0, "1,2345679E+08"},
    FormatCase{-123456789.0, "-1,2345679E+08"},
    FormatCase{1e30f, "1,0000000E+30"},
    FormatCase{NAN, "NAN"},
    FormatCase{INFINITY, "INF"},
    FormatCase{-INFINITY, "-INF"}));

TEST(FloatToStrF, FollowsTheDecimalSeparator) {
    EXPECT_EQ(FloatToStrF(8.7250003814697265625f, ffFixed, 8, 2), "8,73");
    SeparatorGuard dot('.');
    EXPECT_EQ(FloatToStrF(8.7250003814697265625f, ffFixed, 8, 2), "8.73");
    EXPECT_EQ(FloatToStrF(123456789.0, ffFixed, 8, 2), "1.2345679E+08");
}

namespace {

__extension__ typedef unsigned __int128 u128;

u128 Pow10(int n) {
    u128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The hundredths that FloatToStrF(v, ffFixed, 8, 2) stands for, worked out
// on the exact value |v| = m / 2^k: first to eight significant digits, then
// to two decimals, each half away from zero. |v| lies in [1e-8, 1000].
int64_t ExpectedHundredths(float v) {
    int binExp = 0;
    const float frac = std::frexp(std::fabs(v), &binExp);  // |v| = frac * 2^binExp
    const auto m = static_cast<u128>(std::ldexp(frac, 24));
    const int k = 24 - binExp;  // > 0 for |v| <= 1000
    const u128 twoK = u128{1} << k;
    // The decimal exponent: the largest e with 10^e <= |v|.
    int e = 3;
    while (e > -9) {
        const bool atLeast = e >= 0 ? m >= Pow10(e) * twoK : m * Pow10(-e) >= twoK;
        if (atLeast) break;
        --e;
    }
    const int scale = 7 - e;  // 10^scale * |v| has eight digits before the point
    const u128 scaled = m * Pow10(scale);
    u128 eight = scaled >> k;
    if (2 * (scaled & (twoK - 1)) >= twoK) ++eight;
    const u128 divisor = Pow10(scale - 2);
    u128 hundredths = eight / divisor;
    if (2 * (eight % divisor) >= divisor) ++hundredths;
    const auto h = static_cast<int64_t>(hundredths);
    return std::signbit(v) ? -h : h;
}

std::string HundredthsText(int64_t h) {
    const int64_t a = h < 0 ? -h : h;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%lld,%02lld", h < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return buf;
}

}  // namespace

TEST(FloatToStrF, TwoDecimalTextsOfRandomFloatsReadBackAsTheRoundedValue) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
    std::uniform_int_distribution<int> binExp(-26, 10);
    std::uniform_int_distribution<uint32_t> mantissa(0, (1u << 23) - 1);
    for (int i = 0; i < 100000; ++i) {
        float v;
        if (i % 2 == 0) {
            v = wide(rng);
        } else {
            // Every order of magnitude, down to values that round to zero.
            const uint32_t exp = static_cast<uint32_t>(127 + binExp(rng)) << 23;
            v = std::bit_cast<float>(exp | mantissa(rng) | (i % 4 == 1 ? 0x80000000u : 0));
            if (std::fabs(v) > 1000.0f) continue;
        }
        const int64_t h = ExpectedHundredths(v);
        const std::string text = FloatToStrF(v, ffFixed, 8, 2);
        ASSERT_EQ(text, HundredthsText(h)) << "value " << Hex(v);
        // h / 100 has at most six significant digits; no double lies so
        // close to a float midpoint that rounding through double could err.
        const auto nearest = static_cast<float>(static_cast<double>(h) / 100.0);
        ASSERT_EQ(StrToFloat(text), nearest) << text;
    }
}
