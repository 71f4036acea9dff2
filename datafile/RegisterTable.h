#pragma once
// The window's applicant table and a register (Register.h): Open fills the
// table from the register, each row keyed (CellTable::Key) by the register
// row it was read as; Save writes the rows back and gives the table that the
// window takes afterwards, what the register then holds.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "CellTable.h"
#include "DataFile.h"

// Whether `fileName` names a register's connection file, not a data file.
bool IsRegisterFileName(const QString& fileName);

// Replaces the data rows of `applicants` by every row of the register that
// `fileName` names, in position order; row 0 stays. Returns the row count.
// ERegisterError (the file, the server, a table that is not the program's,
// a register too big for the memory) and ECancelled leave the table as it
// was. `replaced`, when given, takes the table as it was.
int OpenRegister(CellTable& applicants, const QString& fileName, const FileProgress& progress = {},
                 std::optional<CellTable>* replaced = nullptr);

struct RegisterSaved {
    // Whether the window is to take `table`: the register after the Save,
    // its rows in position order from row 1 on (row 0 empty), but for the
    // rows that were not written, which keep the window's texts, so that a
    // second Save writes them. Not when the register holds just what the
    // window shows, in its order.
    bool refreshed = false;
    CellTable table{9, 0};
    // One line for each row not written, in UTF-8, ready to be shown.
    std::vector<std::string> conflicts;
    // Whether the window then shows what the register holds: no row kept
    // the window's texts.
    bool asInRegister = true;
};

// Writes data rows 1 .. RowCount() - 1 of `applicants`, each converted as
// Save converts it to a record (EConvertError for a row that does not
// convert: nothing is written), into the register that `fileName` names, in
// one transaction: rows new here are added, rows changed or deleted here
// are written where nobody else has written them since they were read.
// ERegisterError and ECancelled: the register is as it was. The rows new
// here get keys of their own, the only change to `applicants`.
RegisterSaved SaveRegister(CellTable& applicants, const QString& fileName, const FileProgress& progress = {});
