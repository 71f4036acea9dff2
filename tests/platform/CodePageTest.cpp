// The Windows-1251 table, checked byte by byte against glibc's iconv.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

#include "CodePage.h"

namespace {

// One byte through iconv; nothing when iconv refuses it.
std::optional<std::string> IconvToUtf8(iconv_t cd, unsigned char byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    // With null buffers iconv returns the converter to its initial state, so a byte refused
    // earlier can't affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
    // The length is what was used of the buffer: a two-byte result leaves 6 of 8.
    return std::string(out, sizeof out - outLeft);
}

class CodePageVsIconv : public ::testing::Test {
protected:
    void SetUp() override {
        // iconv_open takes the target encoding first and the source second.
        cd_ = iconv_open("UTF-8", "CP1251");
        ASSERT_NE(cd_, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP1251 converter";
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp fails, and a descriptor that was never
        // opened must not be closed.
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

TEST_F(CodePageVsIconv, EveryByteDecodesAsIconvDoes) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const std::string ours = AnsiToUtf8(std::string(1, static_cast<char>(byte)));
        const auto theirs = IconvToUtf8(cd_, byte);
        if (byte == 0x98) {
            // The one hole of the code page: iconv refuses it, we keep the byte as U+0098.
            EXPECT_FALSE(theirs.has_value());
            EXPECT_EQ(ours, "\xC2\x98");
            EXPECT_EQ(Cp1251ToUnicode(byte), U'\u0098');
            continue;
        }
        // Stops before the dereference below, which needs a value.
        ASSERT_TRUE(theirs.has_value()) << "iconv refused byte " << b;
        EXPECT_EQ(ours, *theirs) << "byte " << b;
    }
}

// Starts at 1 because Utf8ToAnsi refuses U+0000, as a case in the next test shows. Byte 0x98 makes
// the trip too, by way of U+0098.
TEST(CodePage, EveryNonZeroByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const auto back = Utf8ToAnsi(AnsiToUtf8(one));
        ASSERT_TRUE(back.has_value()) << "byte " << b;
        EXPECT_EQ(*back, one) << "byte " << b;
        const auto cp = Cp1251ToUnicode(static_cast<unsigned char>(b));
        EXPECT_EQ(UnicodeToCp1251(cp), static_cast<unsigned char>(b)) << "byte " << b;
        all += one;
    }
    // All 255 bytes in one text show mistakes that depend on a character's neighbours.
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(CodePage, Utf8ToAnsiConvertsWhatFitsAndRefusesTheRest) {
    const struct {
        const char* name;
        std::string utf8;
        // No value means the whole text is refused, which differs from the empty string that empty
        // input gives. The overlong cases are refused although their bits spell characters of the
        // page: C1 81 carries 0x41 and E0 90 90 carries 0x410.
        std::optional<std::string> ansi;
    } cases[] = {
        {"empty", "", std::string()},
        {"ASCII", "Abc 123", std::string("Abc 123")},
        {"Cyrillic", "Ёжик ёж", std::string("\xA8\xE6\xE8\xEA \xB8\xE6")},
        {"euro sign is in the page", "€", std::string("\x88")},
        {"numero sign", "№", std::string("\xB9")},
        {"CJK", "中", std::nullopt},
        {"Latin with diaeresis", "ü", std::nullopt},
        {"one misfit spoils the text", "Иван中", std::nullopt},
        {"outside the BMP", "\xF0\x9F\x98\x80", std::nullopt},
        {"U+0000", std::string("a\0b", 3), std::nullopt},
        {"truncated sequence", "\xD0", std::nullopt},
        {"stray continuation byte", "\x90", std::nullopt},
        {"lead byte without continuation", "\xD0" "A", std::nullopt},
        {"overlong encoding of 'A'", "\xC1\x81", std::nullopt},
        {"overlong encoding of Cyrillic 'А'", "\xE0\x90\x90", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.name;
}

TEST(CodePage, AnsiOfAMisfitLiteralThrows) {
    EXPECT_EQ(Ansi("Физика"), "\xD4\xE8\xE7\xE8\xEA\xE0");
    // Utf8ToAnsi reports this same character by returning no value, while Ansi throws; the type of
    // the exception is left open.
    EXPECT_ANY_THROW(Ansi("中"));
}
