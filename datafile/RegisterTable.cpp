#include "RegisterTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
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
// The connection of the last command that went well, kept for the next
// one on the same register: it knows what this window last read or wrote,
// so that a Save that nobody else's Save has met need not read the
// register back.
struct KeptConnection {
    std::mutex mutex;
    std::string source;
    const void* session = nullptr;  // the session whose rows it last read or wrote
    std::unique_ptr<Register> connection;
};
KeptConnection& Kept() {
    static KeptConnection kept;
    return kept;
}

// `session`: the window's session that the command reads or writes for; a
// kept connection is taken only by the session it last served, or by an
// Open (`fresh`), which reads everything afresh.
template <class Result, class Work>
Result WithRegister(const RegisterFile& file, const void* session, bool fresh, const FileProgress& progress, Work work) {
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
    std::thread([shared, file, session, fresh, work = std::move(work)]() mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            std::unique_ptr<Register> connected;
            {
                KeptConnection& kept = Kept();
                const std::lock_guard lock(kept.mutex);
                if (kept.connection && (kept.session == session || fresh) && kept.source == SourceOf(file))
                    connected = std::move(kept.connection);
            }
            if (connected)
                connected->KeepAlive();
            else
                connected = std::make_unique<Register>(file);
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
            if (!error) {
                KeptConnection& kept = Kept();
                std::unique_lock lock(kept.mutex);
                kept.source = SourceOf(file);
                kept.session = session;
                std::swap(kept.connection, connected);
                lock.unlock();  // the one it replaces closes outside the lock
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
                    std::shared_ptr<const void> owner) {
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
    table.SetKeys(std::move(keys), std::move(owner));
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

// Every data row of `table` converted as Save to a file converts it,
// through the current-record buffer, into rows[i].record, with its
// FieldsHash. In parts on every core, each through a record of its own; the
// buffer is then left as one pass over the rows leaves it. When a row does
// not convert, one pass finds it again and raises its error, the buffer as
// that pass leaves it.
// `rows` is memory for the rows, which this makes on every core.
std::vector<uint64_t> ConvertRows(const CellTable& table, std::span<RegisterRow> rows) {
    const int n = int(rows.size());
    std::vector<uint64_t> hashes(static_cast<size_t>(n));
    std::atomic<bool> failed{false};
    ForEachPart(0, n, [&](int, int from, int to) {
        R record = CurrentRecord();
        try {
            for (int i = from; i < to; ++i) new (&rows[size_t(i)]) RegisterRow;
            for (int i = from; i < to && !failed; ++i) {
                RowToRecord(table.Row(i + 1), record);
                rows[size_t(i)].record = record;
                hashes[size_t(i)] = FieldsHash(record);
            }
        } catch (const EConvertError&) {
            failed = true;
        }
    });
    R& current = CurrentRecord();
    if (failed)
        for (int i = 0; i < n; ++i) RowToRecord(table.Row(i + 1), current);
    if (n == 0) return hashes;
    // One pass leaves the last row's numbers, and at each place of a text
    // field what the last row whose text reached that place wrote there.
    const R& last = rows[size_t(n - 1)].record;
    std::memcpy(&current.bytes[R::NumberOffset], &last.bytes[R::NumberOffset], R::IntWidth);
    std::memcpy(&current.bytes[R::MathOffset], &last.bytes[R::MathOffset], R::Size - R::MathOffset);
    for (const auto& [offset, width] : {std::pair{R::NameOffset, R::NameWidth}, std::pair{R::AddressOffset, R::AddressWidth}}) {
        size_t covered = 0;
        for (int i = n - 1; i >= 0 && covered < width; --i) {
            const R& row = rows[size_t(i)].record;
            const size_t reached = row.Text(offset, width).size() + 1;  // the text and its terminator
            if (reached <= covered) continue;
            std::memcpy(&current.bytes[offset + covered], &row.bytes[offset + covered], reached - covered);
            covered = reached;
        }
    }
    return hashes;
}

}  // namespace

int OpenRegister(CellTable& applicants, const QString& fileName, const FileProgress& progress,
                 std::optional<CellTable>* replaced) {
    const RegisterFile file = ReadFileOf(fileName);
    const qint64 room = MemoryWatch().Room();
    // The session of the rows read, made first: the connection kept after
    // the Open serves it.
    auto base = std::make_shared<RegisterBase>();
    base->session = std::make_shared<RegisterSession>(SourceOf(file), 0);
    const std::vector<RegisterRow> rows = WithRegister<std::vector<RegisterRow>>(
        file, base->session.get(), true, progress, [room](Register& reg, const RegisterProgress& told) {
            // What the rows take here: as read, then as the table's rows
            // with their keys and what the base keeps of each.
            const Register::Estimate estimate = reg.LoadEstimate();
            const int64_t need = estimate.bytes + estimate.rows * int64_t(MaxPackedRecord + 8 + 4 + sizeof(RegisterKnown));
            if (room >= 0 && need > room)
                throw ERegisterError("Реестр не открыт: в нём " + std::to_string(estimate.rows) +
                                     " строк, для них нужно около " + std::to_string((need >> 20) + 1) +
                                     " МБ памяти, а доступно " + std::to_string(room >> 20) + " МБ.");
            return reg.Load(told);
        });
    if (rows.size() >= size_t(INT32_MAX)) throw ERegisterError("Реестр не открыт: в нём больше строк, чем вмещает таблица.");
    base->session->TakeKeys(uint32_t(rows.size()));
    base->rows.resize(rows.size());
    std::vector<RowSource> sources(rows.size());
    std::vector<uint32_t> keys(rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        base->rows[i] = {rows[i].id, rows[i].version, FieldsHash(rows[i].record), int64_t(i)};
        sources[i].record = &rows[i].record;
        keys[i + 1] = uint32_t(i + 1);
    }
    CellTable old = applicants.ReplaceRowsFrom(1, MakeTable(sources, nullptr, std::move(keys), std::move(base)));
    if (replaced) replaced->emplace(std::move(old));
    // The buffer ends holding the last record, as an Open of a file leaves it.
    if (!rows.empty()) CurrentRecord() = rows.back().record;
    return int(rows.size());
}

RegisterSaved SaveRegister(CellTable& applicants, const QString& fileName, const FileProgress& progress) {
    const RegisterFile file = ReadFileOf(fileName);
    const std::string source = SourceOf(file);
    // What this table knows of the register, when its rows were read from
    // this very register; a table read elsewhere becomes this register's,
    // all its rows new to it.
    auto base = std::static_pointer_cast<const RegisterBase>(applicants.KeyOwner());
    if (!base || base->session->Source() != source) {
        auto fresh = std::make_shared<RegisterBase>();
        fresh->session = std::make_shared<RegisterSession>(source, 0);
        applicants.SetKeys({}, fresh);
        base = std::move(fresh);
    }
    RegisterSession& session = *base->session;

    // The rows sent, in memory made at once rather than page by page as
    // one thread writes a hundred megabytes of them.
    struct Input {
        std::unique_ptr<char[]> memory;
        std::span<RegisterRow> rows;
        std::vector<RegisterRow> deleted;
    };
    const auto input = std::make_shared<Input>();
    const int n = std::max(0, applicants.RowCount() - 1);
    static_assert(std::is_trivially_destructible_v<RegisterRow>);
    input->memory = CellTable::NewBytes(std::max<size_t>(1, size_t(n) * sizeof(RegisterRow)));
    input->rows = std::span(reinterpret_cast<RegisterRow*>(input->memory.get()), size_t(n));
    uint32_t keysGiven = session.KeyCount();
    std::vector<char> kept(keysGiven + size_t(n) + 1);
    // Whether the rows read are no longer in the register's order, or rows
    // new here stand before some of them.
    bool reordered = false, newBefore = false;
    int64_t lastOrder = -1;
    const std::vector<uint64_t> hashes = ConvertRows(applicants, input->rows);
    for (int r = 1; r <= n; ++r) {
        RegisterRow& row = input->rows[size_t(r - 1)];
        row.changed = true;
        uint32_t key = applicants.Key(r);
        if (key == 0 || key > keysGiven || kept[key]) {
            // A row new here, or a second copy of one: from now on a row of its own.
            key = session.NewKey();
            keysGiven = key;
            applicants.SetKey(r, key);
        }
        kept[key] = 1;
        const RegisterKnown known = base->Of(key);
        if (known.id == 0 || known.order < 0) {  // not in the register, or gone from it
            newBefore = true;
            continue;
        }
        row.id = known.id;
        row.version = known.version;
        row.changed = hashes[size_t(r - 1)] != known.fields;
        reordered = reordered || known.order < lastOrder || newBefore;
        lastOrder = known.order;
    }
    const uint32_t keyCount = session.KeyCount();
    for (uint32_t key = 1; key <= keyCount; ++key)
        if (const RegisterKnown known = base->Of(key); !kept[key] && known.id != 0 && known.order >= 0)
            input->deleted.push_back({known.id, known.version, {}, false});

    const RegisterSaveResult saved =
        WithRegister<RegisterSaveResult>(file, &session, false, progress, [input, reordered](Register& reg, const RegisterProgress& told) {
            return reg.Save(input->rows, input->deleted, told, reordered);
        });

    // What the window knows from now on: each row's id, version, fields
    // and place as the register has them, others' new rows keyed afresh,
    // and the rows gone from the register marked so.
    auto next = std::make_shared<RegisterBase>();
    next->session = base->session;
    next->rows.resize(keyCount);
    for (uint32_t key = 1; key <= keyCount; ++key) {
        next->rows[key - 1] = base->Of(key);
        next->rows[key - 1].order = -1;  // unless the register still has it
    }
    // The key of each row the register holds: mostly the window's row in
    // the same place; the others through a map, made only when needed.
    std::unordered_map<int64_t, uint32_t> keyOf;
    const auto keyOfId = [&](int64_t id) {
        if (keyOf.empty()) {
            keyOf.reserve(size_t(keyCount) + saved.state.size());
            for (uint32_t key = 1; key <= keyCount; ++key)
                if (next->rows[key - 1].id != 0) keyOf[next->rows[key - 1].id] = key;
            for (int r = 1; r <= n; ++r) keyOf[saved.ids[size_t(r - 1)]] = applicants.Key(r);
        }
        auto [at, added] = keyOf.try_emplace(id, 0);
        if (added) at->second = session.NewKey();
        return at->second;
    };
    std::vector<uint32_t> stateKeys(saved.state.size());
    for (size_t j = 0; j < saved.state.size(); ++j) {
        const RegisterRow& there = saved.state[j];
        const uint32_t key = j < size_t(n) && saved.ids[j] == there.id ? applicants.Key(int(j) + 1) : keyOfId(there.id);
        if (next->rows.size() < key) next->rows.resize(key);
        next->rows[key - 1] = {there.id, there.version, FieldsHash(there.record), int64_t(j)};
        stateKeys[j] = key;
    }
    // The rows this Save added, for every table of the window's history.
    for (int r = 1; r <= n; ++r)
        if (input->rows[size_t(r - 1)].id == 0 && saved.ids[size_t(r - 1)] != 0)
            session.SetAdded(applicants.Key(r), next->rows[applicants.Key(r) - 1]);

    RegisterSaved result;
    std::vector<int> windowRowOf(saved.state.size(), 0);  // 0: the register's texts
    std::vector<char> deletedHere(saved.state.size(), 0);  // refused deletions: not shown
    std::vector<int> goneRows;  // changed here, gone from the register: kept, to be added again
    std::unordered_map<int64_t, size_t> stateAt;
    for (const RegisterConflict& c : saved.conflicts) stateAt.emplace(c.id, 0);
    for (size_t j = 0; j < saved.state.size(); ++j)
        if (auto found = stateAt.find(saved.state[j].id); found != stateAt.end()) found->second = j + 1;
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
            // Stays deleted here, knowing the register's newest version: a
            // second Save deletes it.
            if (const size_t j = stateAt[c.id]; j > 0) deletedHere[j - 1] = 1;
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
        if (const size_t j = stateAt[c.id]; j > 0) windowRowOf[j - 1] = row;
        if (!differences.empty())
            result.conflicts.push_back(Shown(applicants.CellView(1, row)) + " (строка " + std::to_string(row) +
                                       "): " + differences);
    }
    std::sort(goneRows.begin(), goneRows.end());

    // When the register now holds exactly the window's rows in the window's
    // order, the window already shows it: it only learns the new versions.
    bool same = saved.conflicts.empty() && saved.state.size() == size_t(n);
    for (size_t j = 0; same && j < saved.state.size(); ++j) {
        // Each row as this window left it: its id, and the version it wrote or read.
        const RegisterRow& mine = input->rows[j];
        const int64_t version = mine.id == 0 ? 1 : mine.version + (mine.changed ? 1 : 0);
        same = saved.state[j].id == saved.ids[j] && saved.state[j].version == version;
    }
    if (same) {
        applicants.SetKeyOwner(std::move(next));
        return result;
    }

    // Otherwise the register as it is now, but for the rows it did not take
    // from this window, which keep the window's texts: the next Save writes them.
    result.refreshed = true;
    std::vector<RowSource> sources;
    std::vector<uint32_t> keys(1, 0);
    sources.reserve(saved.state.size() + goneRows.size());
    keys.reserve(saved.state.size() + goneRows.size() + 1);
    size_t gone = 0;
    for (size_t j = 0; j <= saved.state.size(); ++j) {
        // A row the register lost keeps its place among the window's rows.
        while (gone < goneRows.size() && (j == saved.state.size() || int(sources.size()) + 1 >= goneRows[gone])) {
            keys.push_back(applicants.Key(goneRows[gone]));
            sources.push_back({nullptr, goneRows[gone++]});
        }
        if (j == saved.state.size()) break;
        if (deletedHere[j]) continue;
        sources.push_back(windowRowOf[j] ? RowSource{nullptr, windowRowOf[j]} : RowSource{&saved.state[j].record, 0});
        keys.push_back(stateKeys[j]);
    }
    result.asInRegister = goneRows.empty() && std::find(deletedHere.begin(), deletedHere.end(), 1) == deletedHere.end() &&
                          std::all_of(sources.begin(), sources.end(), [](const RowSource& s) { return s.record; });
    next->rows.resize(session.KeyCount());
    result.table = MakeTable(sources, &applicants, std::move(keys), std::move(next));
    return result;
}

