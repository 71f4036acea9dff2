#include "FileNames.h"

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there
// does not start one (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
int Utf8Length(const uchar* at, const uchar* end) {
    const uchar c = *at;
    const int n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || end - at < n) return 0;
    for (int k = 1; k < n; ++k)
        if ((at[k] & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && at[1] < 0xA0) || (c == 0xED && at[1] > 0x9F))) return 0;
    if (n == 4 && ((c == 0xF0 && at[1] < 0x90) || (c == 0xF4 && at[1] > 0x8F))) return 0;
    return n;
}

bool IsEscapedByte(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }

}  // namespace

// Qt's QFile::decodeName turns bytes that are not UTF-8 into U+FFFD, and
// such a name no longer names its file: these keep every byte.
QString FileNameFromBytes(const QByteArray& bytes) {
    QString name;
    const auto* at = reinterpret_cast<const uchar*>(bytes.constData());
    const auto* end = at + bytes.size();
    while (at < end) {
        const auto* start = at;
        while (at < end && Utf8Length(at, end) > 0) at += Utf8Length(at, end);
        name += QString::fromUtf8(reinterpret_cast<const char*>(start), at - start);
        if (at < end) name += QChar(char16_t(0xDC00 + *at++));
    }
    return name;
}

QByteArray FileNameBytes(const QString& fileName) {
    QByteArray bytes;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= fileName.size(); ++i) {
        if (i < fileName.size() && !(IsEscapedByte(fileName[i]) && (i == 0 || !fileName[i - 1].isHighSurrogate())))
            continue;
        bytes += QStringView(fileName).mid(start, i - start).toUtf8();
        if (i < fileName.size()) bytes += char(fileName[i].unicode() - 0xDC00);
        start = i + 1;
    }
    return bytes;
}

QString ShownFileName(const QString& fileName) {
    QString shown;
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        if (IsEscapedByte(fileName[i]) && (i == 0 || !fileName[i - 1].isHighSurrogate()))
            shown += QStringLiteral("\\x") + QString::number(fileName[i].unicode() - 0xDC00, 16).toUpper();
        else
            shown += fileName[i];
    }
    return shown;
}
