/*
 * Exercises the conversion between table text, held as Windows-1251 bytes, and QString, along with
 * the validator that keeps other characters out of input fields. ToQString is compared with
 * AnsiToUtf8 and then undone by ToAnsi, which must return nullopt rather than substitute a
 * character.
 */
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "CodePage.h"
#include "QtText.h"

TEST(QtText, EveryByteShowsAsItsCodePageCharacterAndComesBack) {
    // Starts at 1 because ToAnsi refuses U+0000, so byte 0 could not come back. The counter is an
    // int, since an unsigned char could never reach 256.
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const QString shown = ToQString(one);
        ASSERT_EQ(shown.size(), 1);
        // AnsiToUtf8 is checked against iconv elsewhere.
        EXPECT_EQ(shown, QString::fromUtf8(AnsiToUtf8(one))) << "byte " << b;
        EXPECT_EQ(ToAnsi(shown), one) << "byte " << b;
    }
    EXPECT_EQ(ToQString("\xC8\xE2\xE0\xED"), QString::fromUtf8("Иван"));
    EXPECT_EQ(ToQString(""), QString());
}

TEST(QtText, ToAnsiRefusesWhatTheCodePageCannotHold) {
    // An empty text converts to an empty string, which is a success and distinct from nullopt.
    const struct {
        const char* name;
        QString text;
        std::optional<std::string> ansi;
    } cases[] = {
        {"Cyrillic", QString::fromUtf8("Пётр"), std::string("\xCF\xB8\xF2\xF0")},
        {"euro sign", QString::fromUtf8("€"), std::string("\x88")},
        {"empty", QString(), std::string()},
        {"CJK", QString::fromUtf8("中"), std::nullopt},
        {"Latin with diaeresis", QString::fromUtf8("Müller"), std::nullopt},
        {"outside the BMP", QString::fromUtf8("\xF0\x9F\x98\x80"), std::nullopt},
        {"lone surrogate", QString(QChar(0xD800)), std::nullopt},
        {"U+0000", QString(QChar(0)), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ToAnsi(c.text), c.ansi) << c.name;
}

TEST(QtText, ValidatorLetsInOnlyCodePageText) {
    const Cp1251Validator validator;
    const struct {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"Иван Петров", QValidator::Acceptable},
        {"г. Москва, ул. Ленина, д. 5 №7 €", QValidator::Acceptable},
        {"", QValidator::Acceptable},
        {"中", QValidator::Invalid},
        {"Ив中ан", QValidator::Invalid},
        {"ü", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        // validate takes its text and cursor position by non-const reference, so both have to be
        // variables.
        QString input = QString::fromUtf8(c.text);
        int pos = input.size();
        EXPECT_EQ(validator.validate(input, pos), c.state) << c.text;
    }
}
