#include "RegisterTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ApplicantRecord.h"
#include "CodePage.h"
#include "FileNames.h"
#include "MemoryWatch.h"
#include "Parallel.h"
#include "Register.h"
#include "RegisterBase.h"
#include "RegisterFile.h"

using R = ApplicantRecord;

uint64_t FieldsHash(const R& r) {
    char fields[R::Size];
    char* to = fields;
    const auto put = [&](const void* from, size_t n) { to = static_cast<char*>(std::memcpy(to, from, n)) + n; };
    put(&r.bytes[R::NumberOffset], R::IntWidth);
    const std::string_view name = r.Text(R::NameOffset, R::NameWidth), address = r.Text(R::AddressOffset, R::AddressWidth);
    put(name.data(), name.size());
    *to++ = '\0';
    put(address.data(), address.size());
    *to++ = '\0';
    put(&r.bytes[R::MathOffset], R::Size - R::MathOffset);
    return std::hash<std::string_view>{}(std::string_view(fields, size_t(to - fields)));
}

bool IsRegisterFileName(const QString& fileName) {
    return fileName.endsWith(QString::fromUtf8(kRegisterFileSuffix.data(), qsizetype(kRegisterFileSuffix.size())));
}

namespace {

std::string SourceOf(const RegisterFile& file) { return file.connection + '\n' + file.table; }

RegisterFile ReadFileOf(const QString& fileName) { return ReadRegisterFile(FileNameBytes(fileName).toStdString()); }

// Runs `work` on a connected Register on a thread of its own while this
// thread shows the progress: connecting and the server's answers may take a
// while, and the progress dialog's Cancel has to reach them meanwhile.
// Cancelled while it connects, the thread is left to end on its own (it
// writes nothing once it sees the cancel); cancelled later, the Register
// rolls back and the thread's end is awaited, so that a Save whose commit
// beat the cancel is reported as done.
template <class Result, class Work>
Result WithRegister(const RegisterFile& file, const FileProgress& progress, Work work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr error;
        Register* connected = nullptr;
        std::atomic<bool> cancelled{false};
        std::atomic<int64_t> rows{0}, total{0};
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, file, work = std::move(work)]() mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            auto connected = std::make_unique<Register>(file);
            {
                const std::lock_guard lock(shared->mutex);
                shared->connected = connected.get();
            }
            try {
                if (shared->cancelled) throw ECancelled();
                result.emplace(work(*connected, [shared](int64_t rows, int64_t total) {
                    shared->rows = rows;
                    shared->total = total;
                    return !shared->cancelled;
                }));
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(shared->mutex);
                shared->connected = nullptr;
            }
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->error = error;
        shared->done = true;
        shared->ended.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    while (!shared->ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return shared->done; })) {
        if (!progress) continue;
        lock.unlock();
        const int64_t total = shared->total;
        const bool goOn = progress(total > 0 ? shared->rows.load() : 0, std::max<int64_t>(total, 1));
        lock.lock();
        if (goOn || shared->cancelled || shared->done) continue;
        shared->cancelled = true;
        if (!shared->connected) throw ECancelled();
        shared->connected->Cancel();
    }
    if (shared->error) std::rethrow_exception(shared->error);
    return std::move(*shared->result);
}

// Where a row of a table made from a register comes from: a record of the
// register, or a row of the window kept as it is.
struct RowSource {
    const R* record = nullptr;
    int windowRow = 0;
};

// A table of `sources.size()` data rows after an empty row 0, packed on
// every core, keyed by `keys` under `base`.
CellTable MakeTable(const std::vector<RowSource>& sources, const CellTable* window, std::vector<uint32_t> keys,
                    std::shared_ptr<const RegisterBase> base) {
    const int n = int(sources.size());
    CellTable table(9, n + 1);
    std::vector<CellTable::PackedRows> pieces(size_t(std::max(1, PartCount(n, 4096))));
    ForEachPart(0, n, [&](int part, int from, int to) {
        // Packed into a buffer that grows, then copied into a block of the
        // rows' own size: a record's texts take far less than the room a
        // record may need, and the table keeps the block as it is given.
        std::vector<char> packed;
        size_t used = 0;
        std::vector<std::string_view> cells(9);
        CellTable::PackedRows& piece = pieces[size_t(part)];
        for (int i = from; i < to; ++i) {
            const RowSource& source = sources[size_t(i)];
            size_t room = PackedRecordRoom;
            if (!source.record) {
                window->RowCells(source.windowRow, cells);
                for (const std::string_view cell : cells) room += cell.size() + 5;
            }
            if (packed.size() < used + room) packed.resize(std::max(2 * packed.size(), used + room + (size_t(to - i) << 6)));
            char* const begin = packed.data() + used;
            char* end = begin;
            if (source.record) {
                end = PackRecord(source.record->bytes.data(), begin);
            } else {
                for (const std::string_view cell : cells) end = CellTable::PackCell(end, cell);
            }
            used += size_t(end - begin);
            piece.rows.push_back(i + 1);
        }
        piece.bytes = CellTable::NewBytes(std::max<size_t>(used, 1));
        if (used) std::memcpy(piece.bytes.get(), packed.data(), used);
        piece.size = used;
    });
    std::erase_if(pieces, [](const CellTable::PackedRows& piece) { return piece.rows.empty(); });
    table.AdoptPackedRows(pieces);
    table.SetKeys(std::move(keys), std::move(base));
    return table;
}

// The nine texts a record shows, as Open shows them.
std::vector<std::string> RecordTexts(const R& record) {
    std::string texts;
    size_t ends[9];
    AppendRecordTexts(record, texts, ends);
    std::vector<std::string> cells;
    for (size_t c = 0, begin = 0; c < 9; begin = ends[c++]) cells.push_back(texts.substr(begin, ends[c] - begin));
    return cells;
}

std::string Shown(std::string_view ansi) { return AnsiToUtf8(ansi); }

}  // namespace

int OpenRegister(CellTable& applicants, const QString& fileName, const FileProgress& progress,
                 std::optional<CellTable>* replaced) {
    const RegisterFile file = ReadFileOf(fileName);
    const qint64 room = MemoryWatch().Room();
    const std::vector<RegisterRow> rows =
        WithRegister<std::vector<RegisterRow>>(file, progress, [room](Register& reg, const RegisterProgress& told) {
            // What the rows take here: as read, then as the table's rows
            // with their keys and what the base keeps of each.
            const Register::Estimate estimate = reg.LoadEstimate();
            const int64_t need = estimate.bytes + estimate.rows * int64_t(MaxPackedRecord + 8 + 4 + sizeof(RegisterBase::Row));
            if (room >= 0 && need > room)
                throw ERegisterError("Реестр не открыт: в нём " + std::to_string(estimate.rows) +
                                     " строк, для них нужно около " + std::to_string((need >> 20) + 1) +
                                     " МБ памяти, а доступно " + std::to_string(room >> 20) + " МБ.");
            return reg.Load(told);
        });
    if (rows.size() >= size_t(INT32_MAX)) throw ERegisterError("Реестр не открыт: в нём больше строк, чем вмещает таблица.");
    auto base = std::make_shared<RegisterBase>();
    base->source = SourceOf(file);
    base->rows.resize(rows.size());
    std::vector<RowSource> sources(rows.size());
    std::vector<uint32_t> keys(rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        base->rows[i] = {rows[i].id, rows[i].version, FieldsHash(rows[i].record)};
        sources[i].record = &rows[i].record;
        keys[i + 1] = uint32_t(i + 1);
    }
    CellTable old = applicants.ReplaceRowsFrom(1, MakeTable(sources, nullptr, std::move(keys), std::move(base)));
    if (replaced) replaced->emplace(std::move(old));
    // The buffer ends holding the last record, as an Open of a file leaves it.
    if (!rows.empty()) CurrentRecord() = rows.back().record;
    return int(rows.size());
}

RegisterSaved SaveRegister(const CellTable& applicants, const QString& fileName, const FileProgress& progress) {
    const RegisterFile file = ReadFileOf(fileName);
    // The rows this window read from this very register, and which of them
    // each row still is; a table read elsewhere only adds its rows.
    auto base = std::static_pointer_cast<const RegisterBase>(applicants.KeyOwner());
    if (base && base->source != SourceOf(file)) base.reset();
    struct Input {
        std::vector<RegisterRow> rows, deleted;
    };
    const auto input = std::make_shared<Input>();
    const int n = std::max(0, applicants.RowCount() - 1);
    input->rows.resize(size_t(n));
    std::vector<char> kept(base ? base->rows.size() : 0);
    uint32_t lastKey = 0;
    // Whether the rows read are no longer in the order read, or rows new
    // here stand before some of them.
    bool reordered = false, newBefore = false;
    // Every row through the current-record buffer, as Save to a file takes
    // them; a row that does not convert stops it before anything is sent.
    R& current = CurrentRecord();
    for (int r = 1; r <= n; ++r) {
        RowToRecord(applicants.Row(r), current);
        RegisterRow& row = input->rows[size_t(r - 1)];
        row.record = current;
        row.changed = true;
        const uint32_t key = base ? applicants.Key(r) : 0;
        if (key == 0 || key > kept.size() || kept[key - 1]) {  // a row new here
            newBefore = true;
            continue;
        }
        kept[key - 1] = 1;
        reordered = reordered || key < lastKey || newBefore;
        lastKey = key;
        const RegisterBase::Row& read = base->rows[key - 1];
        row.id = read.id;
        row.version = read.version;
        row.changed = FieldsHash(current) != read.fields;
    }
    for (size_t k = 0; k < kept.size(); ++k)
        if (!kept[k]) input->deleted.push_back({base->rows[k].id, base->rows[k].version, {}, false});

    const RegisterSaveResult saved =
        WithRegister<RegisterSaveResult>(file, progress, [input, reordered](Register& reg, const RegisterProgress& told) {
            return reg.Save(input->rows, input->deleted, told, reordered);
        });

    // The register as it is now, but for the rows it did not take from
    // this window, which keep the window's texts: the next Save writes them.
    const std::vector<RegisterRow>& state = saved.state;
    std::unordered_map<int64_t, size_t> at;
    for (const RegisterConflict& c : saved.conflicts) at.emplace(c.id, 0);
    for (size_t i = 0; i < state.size(); ++i)
        if (auto found = at.find(state[i].id); found != at.end()) found->second = i + 1;
    std::vector<int> windowRowOf(state.size(), 0);  // 0: the register's texts
    std::vector<int> goneRows;  // changed here, gone from the register: kept as new rows
    RegisterSaved result;
    for (const RegisterConflict& c : saved.conflicts) {
        const int row = c.windowRow + 1;
        if (c.windowRow >= 0 && c.goneFromRegister) {
            goneRows.push_back(row);
            result.conflicts.push_back(Shown(applicants.CellView(1, row)) + " (строка " + std::to_string(row) +
                                       "): в реестре удалена");
            continue;
        }
        if (c.goneFromRegister) continue;  // deleted here and there
        if (c.windowRow < 0) {
            result.conflicts.push_back(Shown(c.record.Text(R::NameOffset, R::NameWidth)) +
                                       ": удалена здесь, в реестре изменена");
            continue;
        }
        const std::vector<std::string> there = RecordTexts(c.record);
        std::string differences;
        for (int col = 0; col < 9; ++col) {
            const std::string_view here = applicants.CellView(col, row);
            if (here == there[size_t(col)]) continue;
            if (!differences.empty()) differences += "; ";
            differences += "здесь «" + Shown(here) + "», в реестре «" + Shown(there[size_t(col)]) + "»";
        }
        if (const size_t i = at[c.id]; i > 0) windowRowOf[i - 1] = row;
        if (!differences.empty())
            result.conflicts.push_back(Shown(applicants.CellView(1, row)) + " (строка " + std::to_string(row) +
                                       "): " + differences);
    }
    std::sort(goneRows.begin(), goneRows.end());

    auto newBase = std::make_shared<RegisterBase>();
    newBase->source = SourceOf(file);
    newBase->rows.resize(state.size());
    std::vector<RowSource> sources;
    std::vector<uint32_t> keys(1, 0);
    sources.reserve(state.size() + goneRows.size());
    keys.reserve(state.size() + goneRows.size() + 1);
    size_t gone = 0;
    for (size_t i = 0; i <= state.size(); ++i) {
        // A row the register lost keeps its place among the window's rows.
        while (gone < goneRows.size() && (i == state.size() || int(sources.size()) + 1 >= goneRows[gone])) {
            sources.push_back({nullptr, goneRows[gone++]});
            keys.push_back(0);
        }
        if (i == state.size()) break;
        newBase->rows[i] = {state[i].id, state[i].version, FieldsHash(state[i].record)};
        sources.push_back(windowRowOf[i] ? RowSource{nullptr, windowRowOf[i]} : RowSource{&state[i].record, 0});
        keys.push_back(uint32_t(i + 1));
    }
    result.asInRegister = goneRows.empty() && std::all_of(sources.begin(), sources.end(), [](const RowSource& s) { return s.record; });
    result.table = MakeTable(sources, &applicants, std::move(keys), std::move(newBase));
    return result;
}
