#include "ClipboardText.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMimeData>
#include <QTimer>

#include <array>
#include <chrono>
#include <memory>
#include <utility>
#include <thread>

#include <sys/mman.h>

#include "Dialogs.h"

namespace {

// The block's text or HTML in one byte array of its exact size, written on
// every core, its pages mapped in one call rather than a fault each 4 KB.
QByteArray WriteBytes(const CellTable& rows, const CellBlock& block, bool html) {
    QByteArray bytes;
    WriteBlock(rows, block, html, [&](size_t size) {
        bytes = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        constexpr uintptr_t kPage = 4096;
        const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes.data()) + kPage - 1) & ~(kPage - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes.data()) + size) & ~(kPage - 1);
        if (to > from + 16 * kPage) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        return bytes.data();
    });
    return bytes;
}

// A copied block, kept as rows shared with the table it came from, so that
// copying a million rows costs a row pointer each.
struct CopiedRows {
    CellTable rows;
    CellBlock block;
    CopiedRows(CellTable& table, const CellBlock& from)
        : rows(table.ColCount(), from.lastRow - from.firstRow + 1),
          block{from.firstCol, 0, from.lastCol, from.lastRow - from.firstRow} {
        for (int r = 0; r < rows.RowCount(); ++r) rows.ShareRowFrom(table, from.firstRow + r, r);
    }
};

// Whether the copy's text can go as STRING: each byte of its cells is a
// character of Latin-1 too (the text adds only tabs, newlines and quotes).
bool InLatin1(const CellTable& rows, const CellBlock& block) {
    static const auto latin1 = [] {
        std::array<bool, 256> in{};
        for (int b = 0; b < 256; ++b) in[b] = Cp1251ToUnicode(static_cast<unsigned char>(b)) <= 0xFF;
        return in;
    }();
    std::vector<std::string_view> cells(rows.ColCount());
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        rows.RowCells(r, cells);
        for (int c = block.firstCol; c <= block.lastCol; ++c)
            for (const char b : cells[c])
                if (!latin1[static_cast<unsigned char>(b)]) return false;
    }
    return true;
}

// The copy for Qt's clipboard, where the program does not serve it itself.
class BlockMimeData : public QMimeData {
public:
    BlockMimeData(CellTable& table, const CellBlock& block) : copy_(table, block) {}
    QStringList formats() const override { return {QStringLiteral("text/plain"), QStringLiteral("text/html")}; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        const bool html = mimeType == QLatin1String("text/html");
        if (!html && mimeType != QLatin1String("text/plain")) return {};
        return WriteBytes(copy_.rows, copy_.block, html);
    }

private:
    CopiedRows copy_;
};

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The program's own offer on X, made at the first copy; gone with the
// application, as Qt's clipboard and the copy it held were.
XClipboardOwner* gOwner = nullptr;
XClipboardOwner& Owner() {
    if (!gOwner) {
        gOwner = new XClipboardOwner;
        // The copy's rows are freed on the window's thread, as they were shared there.
        gOwner->onLost = [] {
            QMetaObject::invokeMethod(qApp, [] { if (gOwner) gOwner->DropIfLost(); }, Qt::QueuedConnection);
        };
        qAddPostRoutine([] {
            LeaveCopyToClipboardManager();
            delete std::exchange(gOwner, nullptr);
        });
    }
    return *gOwner;
}

// How long the owner may take to answer, and between two pieces of a transfer.
constexpr int kAnswerTimeoutMs = 5000;
// How long the end waits for a clipboard manager to save the copy.
constexpr std::chrono::seconds kManagerWait{5};

ClipboardBytes FromQt() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) return {};
    // Bytes, not text(): a million rows as a QString take twice as much.
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    QByteArray text = data->data(data->hasFormat(utf8) ? utf8 : QStringLiteral("text/plain"));
    return {text.isEmpty() ? ClipboardStatus::Empty : ClipboardStatus::Text, std::move(text)};
}

}  // namespace

void CopyBlock(CellTable& table, const CellBlock& block) {
    if (OnX()) {
        auto copy = std::make_shared<const CopiedRows>(table, block);
        if (Owner().Offer([copy](bool html) { return WriteBytes(copy->rows, copy->block, html); },
                          [copy] { return InLatin1(copy->rows, copy->block); }))
            return;
    }
    QApplication::clipboard()->setMimeData(new BlockMimeData(table, block));
}

void LeaveCopyToClipboardManager() {
    if (gOwner) gOwner->HandOver(kManagerWait);
}

ClipboardBytes ReadClipboardText() {
    if (OnX() && Owner().Owns()) {
        QByteArray text = Owner().Text();
        return {text.isEmpty() ? ClipboardStatus::Empty : ClipboardStatus::Text, std::move(text)};
    }
    if (!OnX() || QApplication::clipboard()->ownsClipboard()) return FromQt();
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<qint64> received{0}, expected{0};
    ClipboardBytes result;
    {
        TProgressBox progress(QStringLiteral("Получение данных из буфера обмена…"));
        QEventLoop loop;
        QTimer tick;
        std::thread reader([&] {
            result = ReadXClipboard(kAnswerTimeoutMs, cancel, received, expected);
            // The loop ends at once, not at its next tick.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            done = true;
        });
        bool shown = false;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (!progress(received, std::max<qint64>(expected, received))) cancel = true;
            if (done || (!shown && progress.Shown())) loop.quit();
        });
        tick.start(20);
        // The window is painted meanwhile, but takes no input until the
        // progress box, which is modal, is there.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        shown = true;
        if (!done) loop.exec();
        reader.join();
    }
    if (result.status == ClipboardStatus::NoDisplay) return FromQt();
    return result;
}
