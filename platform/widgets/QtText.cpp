#include "QtText.h"

#include "CodePage.h"

QString ToQString(std::string_view ansi) {
    QString out(static_cast<qsizetype>(ansi.size()), Qt::Uninitialized);
    QChar* to = out.data();
    for (char c : ansi) *to++ = QChar(static_cast<char16_t>(Cp1251ToUnicode(static_cast<unsigned char>(c))));
    return out;
}

std::optional<AnsiString> ToAnsi(const QString& text) {
    AnsiString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        // Every character of the code page lies in the Basic Multilingual Plane,
        // so a surrogate never fits.
        const auto byte = ch.isSurrogate() ? std::nullopt : UnicodeToCp1251(ch.unicode());
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

QValidator::State Cp1251Validator::validate(QString& input, int&) const {
    return ToAnsi(input) ? Acceptable : Invalid;
}
