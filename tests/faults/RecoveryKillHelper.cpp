// Writes recovery copies of 10^6 rows into the folder it is given, one after
// another, for the test that kills it at random moments. Copy g holds, in
// every row r, "g-r" as its name, and g as its time. Says "writing" once
// the first copy is whole.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "Recovery.h"

namespace {

RecoveryCopy Generation(int g, int rows) {
    RecoveryCopy copy;
    copy.table = CellTable(9, rows + 1);
    for (int r = 1; r <= rows; ++r) {
        const std::string number = std::to_string(r);
        const std::string name = std::to_string(g) + "-" + number;
        const std::string_view cells[9] = {number, name, "г. Минск", "7", "8", "9", "8,50", "8,00", "8,25"};
        copy.table.SetRow(r, cells);
    }
    copy.timeMs = g;
    return copy;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    if (argc < 2) return 2;
    const int rows = argc > 2 ? std::stoi(argv[2]) : 1000000;
    RecoveryKeeper keeper(QString::fromLocal8Bit(argv[1]));
    keeper.Write(Generation(1, rows));
    if (keeper.Wait()) return 1;
    std::fputs("writing", stdout);
    std::fflush(stdout);
    for (int g = 2;; ++g) {
        keeper.Write(Generation(g, rows));
        if (keeper.Wait()) return 1;
    }
}
