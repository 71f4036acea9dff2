// Fills a table of ROWS rows (10^6 unless told) and saves it onto PATH: a
// Save for the fault tests to kill part way, or to run beside another. It
// writes "saving" on its standard output just before the Save starts. With
// CANCEL_MS, the Save is cancelled as the progress dialog's Cancel would be,
// at its first progress report that many milliseconds in, and the helper
// ends with status 3 ("cancelled": nothing to say, as the window says nothing).
//   save_kill_helper PATH [ROWS [CANCEL_MS]]
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "DataFile.h"
#include "Faults.h"
#include "FileNames.h"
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
    FileProgress progress;
    if (argc > 3) {
        const auto cancelAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
        progress = [cancelAt](qint64, qint64) { return std::chrono::steady_clock::now() < cancelAt; };
    }
    try {
        SaveTable(table, FileNameFromBytes(argv[1]), progress);
    } catch (const ECancelled&) {
        return 3;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
