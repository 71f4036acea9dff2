// The whole job as a user does it, on one table: Open a file of applicants
// whose averages are not yet computed, Compute, Ranking sort, City search,
// Exam-average search, Save, each through its menu item on the real window,
// the view update and the paint included. In the same run, round after round
// with the job, the blocks the same work cannot go below on this machine:
// reading the file from the page cache, copying it into fresh memory,
// finding the City search's text in it, formatting and parsing its numbers
// with std::to_chars / std::from_chars,
// a stable sort of (float, index) pairs, and writing the file with one
// fdatasync. Prints one JSON object of medians, in ms.
//
//   kvorlin_bench_job ROWS [ROUNDS]

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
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

// Texts one after another, each behind a length byte.
template <class T, class Format>
double FormatAll(const std::vector<T>& values, std::vector<char>& texts, Format format) {
    texts.resize(values.size() * 24);
    return Ms([&] {
        char* to = texts.data();
        for (T v : values) {
            char* end = format(to + 1, to + 24, v);
            *to = static_cast<char>(end - to - 1);
            to = end;
        }
        texts.resize(to - texts.data());
    });
}

template <class T>
double ParseAll(const std::vector<char>& texts, size_t count, double& checksum) {
    double sum = 0;
    const double ms = Ms([&] {
        const char* at = texts.data();
        for (size_t i = 0; i < count; ++i) {
            const size_t n = static_cast<unsigned char>(*at++);
            T v{};
            std::from_chars(at, at + n, v);
            sum += v;
            at += n;
        }
    });
    checksum += sum;
    return ms;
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
    std::vector<char> readBuffer(file.size()), intTexts, realTexts;
    const AnsiString city = Ansi(kSearchCity);
    double checksum = 0;

    const char* const stepNames[] = {"Open", "Compute", "RankingSort", "CitySearch", "ExamAverageSearch", "Save"};
    std::map<std::string, std::vector<double>> steps, blocks;
    std::vector<double> jobs;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        // The blocks.
        blocks["read"].push_back(Ms([&] {
            const int fd = ::open(data.toLocal8Bit().constData(), O_RDONLY);
            size_t got = 0;
            while (got < readBuffer.size()) {
                const ssize_t n = ::read(fd, readBuffer.data() + got, readBuffer.size() - got);
                if (n <= 0) break;
                got += n;
            }
            ::close(fd);
        }));
        char* fresh = nullptr;
        blocks["copy"].push_back(Ms([&] {
            fresh = static_cast<char*>(std::malloc(file.size()));
            std::memcpy(fresh, readBuffer.data(), file.size());
        }));
        checksum += fresh[file.size() / 2];
        std::free(fresh);
        blocks["find"].push_back(Ms([&] {
            const std::string_view bytes(readBuffer.data(), readBuffer.size());
            for (size_t at = bytes.find(city); at != std::string_view::npos; at = bytes.find(city, at + 1)) ++checksum;
        }));
        blocks["formatInts"].push_back(FormatAll(numbers.ints, intTexts, [](char* a, char* b, int32_t v) {
            return std::to_chars(a, b, v).ptr;
        }));
        blocks["formatReals"].push_back(FormatAll(numbers.reals, realTexts, [](char* a, char* b, float v) {
            return std::to_chars(a, b, v, std::chars_format::fixed, 2).ptr;
        }));
        blocks["parseInts"].push_back(ParseAll<int32_t>(intTexts, numbers.ints.size(), checksum));
        blocks["parseReals"].push_back(ParseAll<float>(realTexts, numbers.reals.size(), checksum));
        std::vector<std::pair<float, int>> keys(rows);
        for (int r = 0; r < rows; ++r) keys[r] = {numbers.reals[3 * r + 2], r};
        blocks["sort"].push_back(Ms([&] {
            std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first > b.first; });
        }));
        QFile::remove(written);
        ::sync();
        blocks["writeSync"].push_back(Ms([&] {
            const int fd = ::open(written.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            size_t put = 0;
            while (put < file.size()) {
                const ssize_t n = ::write(fd, file.data() + put, file.size() - put);
                if (n <= 0) break;
                put += n;
            }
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

    std::printf("{\n  \"rows\": %d,\n  \"cores\": %d,\n  \"rounds\": %d,\n  \"failures\": %d,\n", rows, Cores(),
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
