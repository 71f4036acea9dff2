#pragma once
// Data files: a run of 80-byte applicant records, one per data row, with
// nothing before, between or after them.

#include <QString>

class CellTable;

// The name last confirmed in the save or the open dialog; empty at start.
QString& CurrentFileName();

// Writes data rows 1 .. RowCount() - 1 of `applicants` to `fileName`, each
// through the current-record buffer. Every row is converted before anything
// is written, and the file replaces the old one only once it is complete:
// EConvertError or EInOutError leaves any file of that name as it was.
void SaveTable(const CellTable& applicants, const QString& fileName);

// Replaces the data rows of `applicants` by the records of `fileName`, its
// length divided by 80 (the rest is ignored); row 0 stays. Returns the
// record count. The table changes only once the whole file has been read;
// EInOutError leaves it as it was.
int OpenTable(CellTable& applicants, const QString& fileName);
