// Number texts: StrToInt, IntToStr, StrToFloat and FloatToStrF.
//
// The expected floats come from the compiler's own literals (hexadecimal where
// the exact bits matter), from glibc's printf, from from_chars, and from
// integer arithmetic on the exact binary value, never from the conversions
// under test. The fast paths of StrToFloat and FloatToStrF are also checked
// against the exact readings and writings they stand in for (SysUtilsExact.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "SysUtils.h"
#include "SysUtilsExact.h"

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

// ------------------------------------------------- the quick readers

// The inline readers of plain digits stand in for StrToInt and StrToFloat in
// the scans over every row: the same value, or the same error, on both sides
// of every edge of their own path (length, digit count, separator, sign,
// blanks), with either separator.
TEST(QuickReaders, GiveWhatStrToIntAndStrToFloatGive) {
    const char* const texts[] = {"", "0", "7", "123456789", "1234567890", "2147483647", "2147483648", "-5",
                                 "+5", " 5", "5 ", "05", "1,5", "1.5", ",5", "5,", ",", ".", "1,2,3", "1.2.3",
                                 "1234567", "12345678", "1234567,8", "123456,78", "12,345678", "0,00", "9999999",
                                 "99999999", "8,33", "10,00", "1e3", "abc", "\xC0"};
    for (const char separator : {',', '.'}) {
        const SeparatorGuard guard(separator);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string("text «") + text + "», separator " + separator);
            const auto read = [&](auto reader) -> std::string {
                try {
                    return std::to_string(reader());
                } catch (const EConvertError& e) {
                    return "error: " + e.Message();
                }
            };
            EXPECT_EQ(read([&] { return StrToIntQuick(text); }), read([&] { return StrToInt(text); }));
            const auto bits = [](float f) { return Bits(f); };
            EXPECT_EQ(read([&] { return bits(StrToFloatQuick(text)); }), read([&] { return bits(StrToFloat(text)); }));
            EXPECT_EQ(read([&] { return bits(StrToFloatQuick(text, separator)); }),
                      read([&] { return bits(StrToFloat(text)); }));
        }
    }
}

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
    FloatCase{"1,000000178813934326171875", 0x1.000004p+0f},
    // A minus sign stays on zero.
    FloatCase{"-0", -0.0f},
    FloatCase{" -000,000 ", -0.0f},
    FloatCase{"+0,0", 0.0f},
    // The largest digit strings read by one float division, and the first
    // ones past them.
    FloatCase{"16777215", 16777215.0f},
    FloatCase{"16777217", 16777216.0f},
    FloatCase{"1677721,5", 1677721.5f},
    FloatCase{"1677721,7", 1677721.75f},
    FloatCase{"0,0016777215", 0x1.b7cdfcp-10f},
    FloatCase{"0,00000000001", 0x1.5fd7fep-37f},
    FloatCase{"000000000000000000000007,67", 7.67f},
    // Exponents longer than any integer type: far below the smallest float.
    FloatCase{"334e-9223372036854775807", 0.0f},
    FloatCase{"0,0001e-9223372036854775808", 0.0f},
    FloatCase{"1e-0000000000000000000000000000000000000000000000009223372036854775807", 0.0f},
    FloatCase{"0e99999999999999999999999", 0.0f}));

class StrToFloatRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToFloatRefuses, RaisesConvertErrorInRussianNamingTheText) {
    const std::string text = GetParam();
    try {
        const float value = StrToFloat(text);
        ADD_FAILURE() << "\"" << text << "\" converted to " << Hex(value);
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
        EXPECT_TRUE(HasCyrillic(e.Message())) << e.Message();
        try {
            ParseFloatExact(text);
            ADD_FAILURE() << "the exact reading took \"" << text << '"';
        } catch (const EConvertError& exact) {
            EXPECT_EQ(e.Message(), exact.Message());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatRefuses, ::testing::Values(
    "7.5", "", "  ", "abc", "1e", "1e+", "e5", ",", "-", "+,", "inf", "nan", "INF",
    "1,2,3", "1 000", "0x1p3", "7,5 kg", "-,", "+-1", "--1", "- 1", "1 ,5", "7,6,", "7,67.",
    "16777216,5x", "0,00000000001x",
    // Beyond the float range: FLT_MAX plus half its step is the limit.
    "1e39", "-1e39", "3,40282357e38", "1e99999999999999999999",
    "334E9223372036854775807", "0,001e9223372036854775807", "-5e+18446744073709551616"));

TEST(StrToFloat, ExponentOfAnyLengthBeyondTheRangeIsRefusedAsOutOfRange) {
    // The fuzzer's finding: 121 zeros, then INT64_MAX, after "334E".
    for (const std::string& text : {"334E" + std::string(121, '0') + "9223372036854775807",
                                   "0,000000000000000000001e" + std::string(3000, '0') + "60",
                                   "9e" + std::string(5000, '9')}) {
        try {
            const float value = StrToFloat(text);
            ADD_FAILURE() << text.substr(0, 40) << "... converted to " << Hex(value);
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message().find("выходит за пределы допустимого диапазона"), std::string::npos) << e.Message();
        }
    }
}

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

TEST(StrToFloat, EveryTwoDecimalTextUpTo10000MatchesFromChars) {
    // "w,ff" for w in 0..10000 and ff in 00..99, half of them negative.
    for (int whole = 0; whole <= 10000; ++whole) {
        for (int cents = 0; cents < 100; ++cents) {
            char buf[16];
            const int n = std::snprintf(buf, sizeof buf, "%s%d.%02d", (whole + cents) % 2 ? "-" : "", whole, cents);
            float want = 0;
            std::from_chars(buf, buf + n, want);
            const std::string text = WithComma(buf);
            ASSERT_EQ(Bits(StrToFloat(text)), Bits(want)) << text;
        }
    }
}

TEST(StrToFloat, ShortTextsAgreeWithTheExactReadingAndFromChars) {
    // Digit strings around and beyond 2^24 with 0..12 decimals, leading zeros,
    // signs and blanks, written with either separator while either is the
    // locale's; a text with the other one must fail as the exact reading does.
    std::mt19937 rng(2024);
    const auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    const char* const signs[] = {"", "", "-", "+"};
    const char* const blanks[] = {"", "", " ", "\t "};
    for (int i = 0; i < 300000; ++i) {
        const uint32_t limit = 1u << 24;
        const uint32_t n = i % 3 == 0 ? limit - 40 + pick(80) : i % 3 == 1 ? pick(limit) : pick(1000);
        std::string digits = std::string(pick(4) == 0 ? pick(6) : 0, '0') + std::to_string(n);
        const size_t decimals = std::min<size_t>(pick(13), digits.size());
        const bool withSeparator = decimals > 0 || pick(4) == 0;
        const char localeSeparator = pick(2) ? ',' : '.';
        const char textSeparator = pick(8) ? localeSeparator : ',' + '.' - localeSeparator;
        if (withSeparator) digits.insert(digits.size() - decimals, 1, textSeparator);
        const std::string sign = signs[pick(4)];
        const std::string text = blanks[pick(4)] + sign + digits + blanks[pick(4)];

        SeparatorGuard guard(localeSeparator);
        if (!withSeparator || textSeparator == localeSeparator) {
            std::string plain = (sign == "-" ? sign : "") + digits;
            std::replace(plain.begin(), plain.end(), textSeparator, '.');
            float want = 0;
            std::from_chars(plain.data(), plain.data() + plain.size(), want);
            const float got = StrToFloat(text);
            ASSERT_EQ(Bits(got), Bits(want)) << '"' << text << "\" gave " << Hex(got);
            ASSERT_EQ(Bits(got), Bits(ParseFloatExact(text))) << text;
        } else {
            std::string message;
            try {
                ParseFloatExact(text);
            } catch (const EConvertError& e) {
                message = e.Message();
            }
            ASSERT_FALSE(message.empty()) << text;
            try {
                StrToFloat(text);
                FAIL() << '"' << text << "\" was read with separator " << localeSeparator;
            } catch (const EConvertError& e) {
                ASSERT_EQ(e.Message(), message);
            }
        }
    }
}

// Every text of four and five characters over digits, the bytes around
// them, both separators, signs, a blank and a letter, under either
// separator: the reader's quick path must give what StrToFloat gives, bit
// for bit or the same refusal.
TEST(QuickReaders, StrToFloatQuickAgreesWithStrToFloatOnEveryShortText) {
    const std::string alphabet = "0159/:,.-+ a";
    const auto outcome = [](const auto& read, const std::string& text) {
        try {
            return Hex(read(text));
        } catch (const EConvertError& e) {
            return e.Message();
        }
    };
    for (const char separator : {',', '.'}) {
        SeparatorGuard guard(separator);
        const auto reader = [](const std::string& text) { return StrToFloatQuick(text); };
        for (const size_t size : {4, 5}) {
            std::vector<size_t> at(size, 0);
            for (bool more = true; more;) {
                std::string text(size, ' ');
                for (size_t k = 0; k < size; ++k) text[k] = alphabet[at[k]];
                ASSERT_EQ(outcome(reader, text), outcome(StrToFloat, text)) << '"' << text << "\" with " << separator;
                more = false;
                for (size_t k = 0; k < size && !more; ++k) {
                    more = ++at[k] < alphabet.size();
                    if (!more) at[k] = 0;
                }
            }
        }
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

TEST_P(FloatToStrFFixed, RoundsOnceToTwoDecimalsOrEightDigits) {
    EXPECT_EQ(FloatToStrF(GetParam().value, ffFixed, 8, 2), GetParam().text)
        << "value " << Hex(static_cast<float>(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Values, FloatToStrFFixed, ::testing::Values(
    FormatCase{8.7250003814697265625f, "8,73"},
    FormatCase{-1, "-1,00"},
    FormatCase{4.34999990463f, "4,35"},  // 4.349999904632568359375
    // Just below a half-hundredth: rounded once they stay below it, where a
    // first rounding to eight digits would have made them a half.
    FormatCase{7.16499996185302734375, "7,16"},    // (7,33 + 7) / 2 in floats
    FormatCase{7.144999980926513671875, "7,14"},   // (7,29 + 7) / 2
    FormatCase{9.16499996185302734375, "9,16"},    // (9,33 + 9) / 2
    FormatCase{-7.16499996185302734375, "-7,16"},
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
    FormatCase{1.005f, "1,00"},  // 1.00499999523162841796875
    FormatCase{2.675f, "2,67"},  // 2.6749999523162841796875
    FormatCase{9.995f, "9,99"},  // 9.99499988555908203125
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
    FormatCase{1234567.45, "1234567,40"},   // 1234567.4499999999534...: one decimal kept
    FormatCase{1234567.25, "1234567,30"},   // exactly a half of the one decimal
    FormatCase{9999999.96, "10000000,00"},
    FormatCase{12345678.9, "12345679,00"},
    FormatCase{99999999.0, "99999999,00"},
    FormatCase{99999999.5, "1,0000000E+08"},
    FormatCase{123456789.0, "1,2345679E+08"},
    FormatCase{-123456789.0, "-1,2345679E+08"},
    FormatCase{1e30f, "1,0000000E+30"},
    FormatCase{NAN, "NAN"},
    FormatCase{INFINITY, "INF"},
    FormatCase{-INFINITY, "-INF"}));

TEST(FloatToStrF, OtherPrecisionsAndDigitsKeepTheirOwnRounding) {
    const struct {
        double value;
        int precision, digits;
        const char* text;
    } cases[] = {
        {1.005f, 3, 2, "1,00"},
        {1.005f, 8, 3, "1,005"},
        {7.625, 8, 1, "7,6"},
        {7.67f, 8, 3, "7,670"},
        {2.675f, 4, 2, "2,67"},
        {2.6750001907348633, 3, 2, "2,68"},
        {0.5, 8, 0, "1"},
        {-0.4, 8, 0, "0"},
        {123.456, 4, 2, "123,50"},
        {12345.0, 4, 2, "1,235E+04"},
        {0.001953125, 8, 6, "0,001953"},
        {8.7250003814697265625f, 15, 4, "8,7250"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrF(c.value, ffFixed, c.precision, c.digits), c.text)
            << c.value << " with " << c.precision << " and " << c.digits;
}

TEST(FloatToStrF, FollowsTheDecimalSeparator) {
    EXPECT_EQ(FloatToStrF(8.7250003814697265625f, ffFixed, 8, 2), "8,73");
    SeparatorGuard dot('.');
    EXPECT_EQ(FloatToStrF(8.7250003814697265625f, ffFixed, 8, 2), "8.73");
    EXPECT_EQ(FloatToStrF(123456789.0, ffFixed, 8, 2), "1.2345679E+08");
}

namespace {

__extension__ typedef unsigned __int128 u128;

// The hundredths that FloatToStrF(v, ffFixed, 8, 2) stands for, worked out
// on the exact value |v| = m / 2^k: rounded once to two decimals, a half away
// from zero. |v| lies in [0, 1000].
int64_t ExpectedHundredths(float v) {
    int binExp = 0;
    const float frac = std::frexp(std::fabs(v), &binExp);  // |v| = frac * 2^binExp
    const auto m = static_cast<u128>(std::ldexp(frac, 24));
    const int k = 24 - binExp;  // > 0 for |v| <= 1000
    if (k >= 120) return 0;     // far below a hundredth
    const u128 twoK = u128{1} << k;
    const u128 scaled = m * 100;
    u128 hundredths = scaled >> k;
    if (2 * (scaled & (twoK - 1)) >= twoK) ++hundredths;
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

namespace {

// x's nearest float and `count` floats on each side of it.
std::vector<float> FloatsAround(double x, int count) {
    std::vector<float> floats;
    float below = static_cast<float>(x), above = below;
    floats.push_back(below);
    for (int i = 0; i < count; ++i) {
        floats.push_back(below = std::nextafter(below, -INFINITY));
        floats.push_back(above = std::nextafter(above, INFINITY));
    }
    return floats;
}

// FloatToStrF(v, ffFixed, 8, 2) against the exact writing.
void ExpectAsExact(double v) {
    const std::string text = FloatToStrF(v, ffFixed, 8, 2);
    const std::string exact = FormatFixedExact(v, 8, 2);
    if (text != exact) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a", v);
        FAIL() << buf << " gave \"" << text << "\", exactly \"" << exact << '"';
    }
}

}  // namespace

TEST(FloatToStrF, FloatsAroundEveryCentAndHalfCentUpTo1000AreExact) {
    // Half cents are where the rounding turns; the nearest floats on both
    // sides, every other one negated.
    for (int halfCents = 1; halfCents <= 200000; ++halfCents) {
        const std::vector<float> floats = FloatsAround(halfCents / 200.0, 8);
        for (size_t i = 0; i < floats.size(); ++i) {
            const float v = (halfCents + i) % 2 ? -floats[i] : floats[i];
            const std::string text = FloatToStrF(v, ffFixed, 8, 2);
            ASSERT_EQ(text, HundredthsText(ExpectedHundredths(v))) << "value " << Hex(v);
            ASSERT_EQ(text, FormatFixedExact(v, 8, 2)) << "value " << Hex(v);
        }
    }
}

TEST(FloatToStrF, FloatsAroundTheRoundingPointsUpTo10e8AgreeWithTheExactWriting) {
    // Below 10^6 a value is rounded to hundredths, so k + 0,005 is where it
    // turns; above, to eight digits, so at k + 0,05 and k + 0,5. Every such
    // point below 10^4 and a million random ones above, with three floats on
    // each side, every other one negated.
    std::mt19937 rng(2718);
    std::vector<double> points;
    for (int64_t h = 0; h < 1000000; ++h) points.push_back(h / 100.0 + 0.005);
    std::uniform_int_distribution<int64_t> cents(1000000, 100000000 - 1), tenths(10000000, 100000000 - 1),
        units(10000000, 100000000 - 1);
    for (int i = 0; i < 400000; ++i) points.push_back(cents(rng) / 100.0 + 0.005);
    for (int i = 0; i < 300000; ++i) points.push_back(tenths(rng) / 10.0 + 0.05);
    for (int i = 0; i < 300000; ++i) points.push_back(units(rng) + 0.5);
    bool negate = false;
    for (double point : points)
        for (float f : FloatsAround(point, 3)) {
            ExpectAsExact((negate = !negate) ? -f : f);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

TEST(FloatToStrF, FloatsOfEveryKindAreWrittenAsExactly) {
    std::mt19937 rng(909);
    const auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    std::vector<double> values;
    // The halves of eight significant digits from 0,001 to 10^8, as doubles
    // and as the floats around them.
    for (int i = 0; i < 20000; ++i) {
        const double half = (10000000 + pick(90000000) + 0.5) * std::pow(10.0, int(pick(11)) - 10);
        values.push_back(pick(2) ? -half : half);
        for (float f : FloatsAround(half, 8)) values.push_back(pick(2) ? -f : f);
    }
    // Edges of the ranges: 2^-9, powers of ten, 0,005, 10^8, the float limits.
    const double edges[] = {0,   0x1p-9, 0.001, 0.005, 0.01, 0.1, 1,          10,  100,
                            1000, 1e4,   1e5,   1e6,   1e7,  1e8, 99999999.5, 1e9, 3.4028234663852886e38};
    for (double edge : edges)
        for (float f : FloatsAround(edge, 16)) values.insert(values.end(), {f, -f});
    // Random bit patterns: every exponent, both signs, subnormals, INF, NAN.
    for (int i = 0; i < 300000; ++i) values.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
    // Doubles that are no floats: below 2^-9, where all give 0,00, and next to it.
    for (int i = 0; i < 20000; ++i) {
        const double d = std::ldexp(1.0 + std::ldexp(double(rng()), -32), -10 - int(pick(1064)));
        values.insert(values.end(), {d, -d});
    }
    values.insert(values.end(), {std::nextafter(0x1p-9, 0.0), std::nextafter(0x1p-9, 1.0), -std::nextafter(0x1p-9, 1.0)});
    for (char separator : {',', '.'}) {
        SeparatorGuard guard(separator);
        for (double v : values) {
            ExpectAsExact(v);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}
