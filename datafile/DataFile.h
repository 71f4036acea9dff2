#pragma once
// Data files: a run of 80-byte applicant records, one per data row, with
// nothing before, between or after them.

#include <QString>

#include <functional>
#include <optional>

#include "SysUtils.h"

class CellTable;

// The name last confirmed in the save or the open dialog; empty at start.
QString& CurrentFileName();

// Told how many of `total` records are done, now and then, on the thread
// that called Save or Open; false cancels the command.
using FileProgress = std::function<bool(qint64 done, qint64 total)>;

// Raised when the progress callback cancelled Save or Open: nothing changed.
class ECancelled : public Exception {
public:
    ECancelled() : Exception("") {}
};

// Writes data rows 1 .. RowCount() - 1 of `applicants` to `fileName`, each
// through the current-record buffer, converting each row once. The file
// replaces the old one only once it is complete: EConvertError (a row that
// does not convert), EInOutError and ECancelled leave any file of that name
// as it was and nothing else in its folder.
void SaveTable(const CellTable& applicants, const QString& fileName, const FileProgress& progress = {});

// Replaces the data rows of `applicants` by the records of `fileName`, its
// length divided by 80 (the rest is ignored); row 0 stays. Returns the
// record count. The table changes only once the whole file has been read;
// EInOutError (also for a file that would not fit in the memory the process
// may use) and ECancelled leave it as it was. `replaced`, when given, takes
// the table as it was once it has changed (for an undo step).
int OpenTable(CellTable& applicants, const QString& fileName, const FileProgress& progress = {},
              std::optional<CellTable>* replaced = nullptr);
