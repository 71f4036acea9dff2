// Fills a table of ROWS rows (10^6 unless told) and saves it onto PATH: a
// Save for the fault tests to kill part way. It writes "saving" on its
// standard output just before the Save starts.
//   save_kill_helper PATH [ROWS]
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "AtomicFile.h"  // FileNameFromBytes
#include "DataFile.h"
#include "Faults.h"
#include "SysUtils.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [ROWS]\n", argv[0]);
        return 2;
    }
    SetDecimalSeparator(',');
    CellTable table(9, 1);
    FillValidRows(table, argc > 2 ? std::atoi(argv[2]) : 1000000);
    std::puts("saving");
    std::fflush(stdout);
    try {
        SaveTable(table, FileNameFromBytes(argv[1]));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
