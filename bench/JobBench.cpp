// The whole job as a user does it, on one table: Open a file of applicants
// whose averages are not yet computed, Compute, Ranking sort, City search,
// Exam-average search, Save, each through its menu item on the real window,
// the view update and the paint included. In the same run, round after round
// with the job, the blocks the same work cannot go below on this machine,
// each split over as many threads as the run has cores (a floor measured on
// that many cores, not a one-core time divided): reading the file from the
// page cache, copying it into fresh memory, finding the City search's text
// in it, formatting and parsing its numbers the fastest exact way known here
// (integer digits, the reals as integer hundredths), a radix sort of
// (key, index) pairs, gathering the records into fresh memory in that
// order, the name keys of the selected rows sorted by name bytes and
// merged, and writing the file with one fdatasync. Prints one JSON object
// of medians, in ms.
//
//   kvorlin_bench_job ROWS [ROUNDS]

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "Applicants.h"
#include "CodePage.h"
#include "Grids.h"
#include "Parallel.h"
#include "Program.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Action>
double Ms(Action&& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int32_t Int32At(const char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

float FloatAt(const char* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The numbers of every record: number and three marks, then certificate
// and both averages as Compute gives them.
struct Numbers {
    std::vector<int32_t> ints;  // 4 a record
    std::vector<float> reals;   // 3 a record
};

Numbers NumbersOf(const std::vector<char>& file) {
    Numbers n;
    const size_t records = file.size() / 80;
    n.ints.reserve(records * 4);
    n.reals.reserve(records * 3);
    for (size_t r = 0; r < records; ++r) {
        const char* rec = file.data() + r * 80;
        const int32_t marks[3] = {Int32At(rec + 56), Int32At(rec + 60), Int32At(rec + 64)};
        n.ints.insert(n.ints.end(), {Int32At(rec), marks[0], marks[1], marks[2]});
        const float certificate = FloatAt(rec + 68);
        const float exam = static_cast<float>((marks[0] + marks[1] + marks[2]) / 3);
        n.reals.insert(n.reals.end(), {certificate, exam, (certificate + exam) * 0.5f});
    }
    return n;
}

// Two digits at a time from the last one back, for the hundredths.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* FormatUnsigned(char* to, uint64_t v, int minDigits = 1) {
    int n = 1;
    for (uint64_t p = 10; n < 20 && v >= p; p *= 10) ++n;
    n = std::max(n, minDigits);
    char* at = to + n;
    while (v >= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        at -= 2;
        std::memcpy(at, kDigitPairs + 2 * v, 2);
    } else {
        *--at = static_cast<char>('0' + v);
    }
    while (at > to) *--at = '0';
    return to + n;
}

// std::to_chars is the fastest of the two for the integer fields here.
char* FormatInt(char* to, int32_t v) { return std::to_chars(to, to + 12, v).ptr; }

// A float below 10^6 with two decimals: |v| * 100 is exact in double, so
// rounding it to an integer is the one rounding; a half goes up.
char* FormatHundredths(char* to, float v) {
    const double scaled = std::fabs(static_cast<double>(v)) * 100;
    const auto whole = static_cast<uint64_t>(scaled);
    const uint64_t hundredths = whole + (scaled - static_cast<double>(whole) >= 0.5);
    if (v < 0 && hundredths) *to++ = '-';
    to = FormatUnsigned(to, hundredths / 100);
    *to = ',';
    std::memcpy(to + 1, kDigitPairs + 2 * (hundredths % 100), 2);
    return to + 3;
}

int32_t ParseInt(const char* at, size_t n) {
    size_t i = 0;
    const bool minus = n > 0 && at[0] == '-';
    i += minus;
    uint32_t v = 0;
    for (; i < n; ++i) v = v * 10 + static_cast<uint32_t>(at[i] - '0');
    return static_cast<int32_t>(minus ? 0u - v : v);
}

// An integer n < 2^24 and k decimals: n and 10^k are exact floats, so one
// division is the correctly rounded value.
float ParseHundredths(const char* at, size_t n) {
    static constexpr float kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    size_t i = 0;
    const bool minus = n > 0 && at[0] == '-';
    i += minus;
    uint32_t v = 0;
    int decimals = 0, afterComma = 0;
    for (; i < n; ++i) {
        if (at[i] == ',') {
            afterComma = 1;
            continue;
        }
        v = v * 10 + static_cast<uint32_t>(at[i] - '0');
        decimals += afterComma;
    }
    const float f = static_cast<float>(v) / kPow10[decimals];
    return minus ? -f : f;
}

// Runs body(part, first, last) for `parts` parts of 0 .. n - 1, each on a
// thread of its own: on the splitter's kept threads, each on a core of its
// own, as the program's parts run. A thread started for each part is put on
// the caller's core, where it may stay behind the caller for the whole
// block, which then measured the system's placement of threads instead of
// the work on `parts` cores.
template <class Body>
void Split(int parts, size_t n, Body&& body) {
    if (parts == 1) return body(0, size_t{0}, n);
    RunParts(parts, [&](int k) { body(k, n * k / parts, n * (k + 1) / parts); });
}

// Texts one after another, each behind a length byte, one buffer a part.
struct Texts {
    std::vector<std::vector<char>> parts;
    std::vector<size_t> counts;
};

template <class T, class Format>
double FormatAll(const std::vector<T>& values, int parts, Texts& texts, Format format) {
    texts.parts.assign(parts, {});
    texts.counts.assign(parts, 0);
    for (int k = 0; k < parts; ++k) {
        texts.counts[k] = values.size() * (k + 1) / parts - values.size() * k / parts;
        texts.parts[k].resize(texts.counts[k] * 24);
    }
    return Ms([&] {
        Split(parts, values.size(), [&](int k, size_t first, size_t last) {
            char* to = texts.parts[k].data();
            for (size_t i = first; i < last; ++i) {
                char* end = format(to + 1, values[i]);
                *to = static_cast<char>(end - to - 1);
                to = end;
            }
            texts.parts[k].resize(to - texts.parts[k].data());
        });
    });
}

template <class Parse>
double ParseAll(const Texts& texts, double& checksum, Parse parse) {
    const int parts = static_cast<int>(texts.parts.size());
    std::vector<double> sums(parts);
    const double ms = Ms([&] {
        Split(parts, parts, [&](int k, size_t, size_t) {
            double sum = 0;
            const char* at = texts.parts[k].data();
            for (size_t i = 0; i < texts.counts[k]; ++i) {
                const size_t n = static_cast<unsigned char>(*at++);
                sum += parse(at, n);
                at += n;
            }
            sums[k] = sum;
        });
    });
    for (double sum : sums) checksum += sum;
    return ms;
}

// Ascending unsigned order of the float's bits, higher averages first.
uint32_t DescendingKey(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return ~((bits & 0x80000000u) ? ~bits : bits | 0x80000000u);
}

// Least significant digit first, 11 bits a pass, stable; a digit that every
// key shares costs one count and no pass. Each part counts its own digits
// and scatters its own items, to offsets that keep the parts in order.
void RadixSort(std::vector<uint64_t>& items, std::vector<uint64_t>& spare, int parts) {
    constexpr int kBits = 11;
    constexpr uint32_t kDigits = 1u << kBits;
    std::vector<std::vector<size_t>> counts(parts, std::vector<size_t>(kDigits));
    for (int shift = 32; shift < 64; shift += kBits) {
        Split(parts, items.size(), [&](int k, size_t first, size_t last) {
            std::fill(counts[k].begin(), counts[k].end(), 0);
            for (size_t i = first; i < last; ++i) ++counts[k][(items[i] >> shift) & (kDigits - 1)];
        });
        bool oneDigit = false;
        size_t at = 0;
        for (uint32_t d = 0; d < kDigits; ++d) {
            size_t total = 0;
            for (int k = 0; k < parts; ++k) {
                const size_t c = counts[k][d];
                counts[k][d] = at;
                at += c;
                total += c;
            }
            oneDigit |= total == items.size();
        }
        if (oneDigit) continue;
        Split(parts, items.size(), [&](int k, size_t first, size_t last) {
            std::vector<size_t>& to = counts[k];
            for (size_t i = first; i < last; ++i) spare[to[(items[i] >> shift) & (kDigits - 1)]++] = items[i];
        });
        items.swap(spare);
    }
}

// A name to sort by: its bytes big-endian in three words (names are at most
// 19 bytes), its length, and its row, which keeps equal names in row order.
struct NameKey {
    uint64_t words[3];
    uint32_t length;
    uint32_t row;
    unsigned Byte(size_t depth) const { return (words[depth / 8] >> (56 - 8 * (depth % 8))) & 0xFF; }
};

bool Before(const NameKey& a, const NameKey& b) {
    for (int w = 0; w < 3; ++w)
        if (a.words[w] != b.words[w]) return a.words[w] < b.words[w];
    return a.length != b.length ? a.length < b.length : a.row < b.row;
}

NameKey KeyOf(const char* record, uint32_t row) {
    char bytes[24] = {};
    const char* name = record + 4;
    const size_t length = strnlen(name, 20);
    std::memcpy(bytes, name, length);
    NameKey key{{}, static_cast<uint32_t>(length), row};
    for (int w = 0; w < 3; ++w) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * w, 8);
        key.words[w] = __builtin_bswap64(word);
    }
    return key;
}

// One byte at a time from the first, a stable counting sort into the other
// array at each step; small buckets by comparison. The result is in `spare`
// when `intoSpare`, else in `keys`.
void SortNames(NameKey* keys, NameKey* spare, size_t n, size_t depth, bool intoSpare) {
    for (; n >= 64 && depth < 24; ++depth) {
        size_t counts[256] = {};
        for (size_t i = 0; i < n; ++i) ++counts[keys[i].Byte(depth)];
        // Every name ended before this byte: all are one name, in row order.
        if (counts[0] == n) break;
        if (counts[keys[0].Byte(depth)] == n) continue;
        size_t starts[256];
        size_t sum = 0;
        for (int b = 0; b < 256; ++b) starts[b] = sum, sum += counts[b];
        for (size_t i = 0; i < n; ++i) spare[starts[keys[i].Byte(depth)]++] = keys[i];
        size_t begin = 0;
        for (int b = 0; b < 256; ++b) {
            if (counts[b]) SortNames(spare + begin, keys + begin, counts[b], depth + 1, !intoSpare);
            begin += counts[b];
        }
        return;
    }
    if (n < 64 && depth < 24) std::sort(keys, keys + n, Before);
    if (intoSpare) std::copy(keys, keys + n, spare);
}

// The rows whose exam average reaches `threshold`, in name order: each part
// makes and sorts its rows' keys, and the calling thread merges the parts.
std::vector<uint32_t> RowsByName(const std::vector<char>& file, const std::vector<float>& reals, float threshold,
                                 int parts) {
    const size_t records = file.size() / 80;
    std::vector<std::vector<NameKey>> keys(parts);
    Split(parts, records, [&](int k, size_t first, size_t last) {
        std::vector<NameKey>& mine = keys[k];
        mine.reserve(last - first);
        for (size_t r = first; r < last; ++r)
            if (reals[3 * r + 1] >= threshold) mine.push_back(KeyOf(file.data() + r * 80, static_cast<uint32_t>(r)));
        std::vector<NameKey> spare(mine.size());
        SortNames(mine.data(), spare.data(), mine.size(), 0, false);
    });
    size_t total = 0;
    for (const auto& part : keys) total += part.size();
    std::vector<uint32_t> rows;
    rows.reserve(total);
    std::vector<size_t> at(parts);
    while (rows.size() < total) {
        int least = -1;
        for (int k = 0; k < parts; ++k)
            if (at[k] < keys[k].size() && (least < 0 || Before(keys[k][at[k]], keys[least][at[least]]))) least = k;
        rows.push_back(keys[least][at[least]++].row);
    }
    return rows;
}

int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("applicants.dat"));
    const QString saved = dir.filePath(QStringLiteral("saved.dat"));
    const QString written = dir.filePath(QStringLiteral("limit-write.dat"));
    const ApplicantMix mix = WriteApplicantsFile(data.toStdString(), rows, false);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Program program(qtArgc, qtArgv);

    std::vector<char> file;
    {
        QFile f(data);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        file.assign(bytes.begin(), bytes.end());
    }
    const Numbers numbers = NumbersOf(file);
    // The limit's formatting writes the texts the program writes.
    int failures = 0;
    for (size_t i = 0; i < std::min<size_t>(numbers.reals.size(), 30000); ++i) {
        char text[24];
        const char* end = FormatHundredths(text, numbers.reals[i]);
        if (std::string_view(text, end - text) != FloatToStrF(numbers.reals[i], ffFixed, 8, 2)) ++failures;
    }
    std::vector<char> readBuffer(file.size());
    Texts intTexts, realTexts;
    const AnsiString city = Ansi(kSearchCity);
    const int parts = Cores();
    const size_t bytes = file.size();
    const float threshold = 6.0f;
    double checksum = 0;

    const char* const stepNames[] = {"Open", "Compute", "RankingSort", "CitySearch", "ExamAverageSearch", "Save"};
    std::map<std::string, std::vector<double>> steps, blocks;
    std::vector<double> jobs;
    for (int round = 0; round < rounds; ++round) {
        // The blocks, each on `parts` threads.
        blocks["read"].push_back(Ms([&] {
            const int fd = ::open(data.toLocal8Bit().constData(), O_RDONLY);
            Split(parts, bytes, [&](int, size_t first, size_t last) {
                while (first < last) {
                    const ssize_t n = ::pread(fd, readBuffer.data() + first, last - first, off_t(first));
                    if (n <= 0) break;
                    first += size_t(n);
                }
            });
            ::close(fd);
        }));
        char* fresh = nullptr;
        blocks["copy"].push_back(Ms([&] {
            fresh = static_cast<char*>(std::malloc(bytes));
            Split(parts, bytes, [&](int, size_t first, size_t last) {
                std::memcpy(fresh + first, readBuffer.data() + first, last - first);
            });
        }));
        checksum += fresh[bytes / 2];
        std::free(fresh);
        std::vector<double> found(parts);
        blocks["find"].push_back(Ms([&] {
            Split(parts, bytes, [&](int k, size_t first, size_t last) {
                // A match that starts in this part may end in the next.
                const std::string_view part(readBuffer.data() + first,
                                            std::min(bytes, last + city.size() - 1) - first);
                for (size_t at = part.find(city); at != std::string_view::npos && first + at < last;
                     at = part.find(city, at + 1))
                    ++found[k];
            });
        }));
        for (double f : found) checksum += f;
        blocks["formatInts"].push_back(FormatAll(numbers.ints, parts, intTexts, [](char* to, int32_t v) { return FormatInt(to, v); }));
        blocks["formatReals"].push_back(FormatAll(numbers.reals, parts, realTexts, [](char* to, float v) { return FormatHundredths(to, v); }));
        blocks["parseInts"].push_back(ParseAll(intTexts, checksum, [](const char* at, size_t n) { return ParseInt(at, n); }));
        blocks["parseReals"].push_back(ParseAll(realTexts, checksum, [](const char* at, size_t n) { return ParseHundredths(at, n); }));
        std::vector<uint64_t> keys(rows), spare(rows);
        for (int r = 0; r < rows; ++r) keys[r] = uint64_t{DescendingKey(numbers.reals[3 * r + 2])} << 32 | r;
        blocks["sort"].push_back(Ms([&] { RadixSort(keys, spare, parts); }));
        char* gathered = nullptr;
        blocks["gather"].push_back(Ms([&] {
            gathered = static_cast<char*>(std::malloc(bytes));
            Split(parts, size_t(rows), [&](int, size_t first, size_t last) {
                for (size_t r = first; r < last; ++r) {
                    if (r + 16 < last) __builtin_prefetch(file.data() + (keys[r + 16] & 0xFFFFFFFFu) * 80);
                    std::memcpy(gathered + r * 80, file.data() + (keys[r] & 0xFFFFFFFFu) * 80, 80);
                }
            });
        }));
        checksum += gathered[bytes / 3];
        std::free(gathered);
        std::vector<uint32_t> byName;
        blocks["nameSort"].push_back(Ms([&] { byName = RowsByName(file, numbers.reals, threshold, parts); }));
        if (byName.size() != size_t(std::lround(mix.examAtLeastShare * rows))) ++failures;
        if (!byName.empty()) checksum += byName[byName.size() / 2];
        QFile::remove(written);
        ::sync();
        blocks["writeSync"].push_back(Ms([&] {
            const int fd = ::open(written.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            Split(parts, bytes, [&](int, size_t first, size_t last) {
                while (first < last) {
                    const ssize_t n = ::pwrite(fd, file.data() + first, last - first, off_t(first));
                    if (n <= 0) break;
                    first += size_t(n);
                }
            });
            ::fdatasync(fd);
            ::close(fd);
        }));

        // The job, from a program with nothing loaded.
        program.Choose(Form1->N6);
        QFile::remove(saved);
        ::sync();
        double job = 0;
        for (const char* name : stepNames) {
            const std::string step = name;
            TMenuItem* item = step == "Open"                ? Form1->N4
                              : step == "Compute"           ? Form1->N8
                              : step == "RankingSort"       ? Form1->N2
                              : step == "CitySearch"        ? Form1->N16
                              : step == "ExamAverageSearch" ? Form1->N11
                                                            : Form1->N5;
            // Not timed: what the user types or chooses before the command.
            if (step == "Open") program.nextFile = data;
            if (step == "CitySearch") Form1->Edit1->SetText(Ansi(kSearchCity));
            if (step == "ExamAverageSearch") Form1->Edit2->SetText(Ansi(kExamThreshold));
            if (step == "Save") program.nextFile = saved;
            const double ms = Ms([&] {
                item->Action()->trigger();
                Program::Settle();
            });
            steps[step].push_back(ms);
            job += ms;
            const int selected = Form1->StringGrid2->RowCount() - 1;
            if (step == "Open" && Form1->StringGrid1->RowCount() != rows + 1) ++failures;
            if (step == "CitySearch" && selected != std::lround(mix.cityShare * rows)) ++failures;
            if (step == "ExamAverageSearch" && selected != std::lround(mix.examAtLeastShare * rows)) ++failures;
        }
        if (QFile(saved).size() != static_cast<qint64>(file.size())) ++failures;
        jobs.push_back(job);
    }
    failures += static_cast<int>(program.TakeErrors().size());

    std::printf("{\n  \"rows\": %d,\n  \"cores\": %d,\n  \"rounds\": %d,\n  \"failures\": %d,\n", rows, parts,
                rounds, failures);
    std::printf("  \"city_share\": %.6f,\n  \"exam_share\": %.6f,\n", mix.cityShare, mix.examAtLeastShare);
    std::printf("  \"job_ms\": %.3f,\n  \"steps_ms\": {", Median(jobs));
    const char* sep = "";
    for (const char* name : stepNames) {
        std::printf("%s\"%s\": %.3f", sep, name, Median(steps[name]));
        sep = ", ";
    }
    std::printf("},\n  \"blocks_ms\": {");
    sep = "";
    for (const auto& [name, times] : blocks) {
        std::printf("%s\"%s\": %.3f", sep, name.c_str(), Median(times));
        sep = ", ";
    }
    std::printf("},\n  \"checksum\": %.1f\n}\n", checksum);
    return failures == 0 ? 0 : 1;
}
