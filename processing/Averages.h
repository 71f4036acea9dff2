#pragma once
// The Compute command: the exam and overall averages of every applicant.

#include <functional>

#include "CellTable.h"

// Writes the exam average (column 7) and the overall average (column 8) of
// every data row of the applicant table, from row 1 down. A mark (columns 3
// to 5) or certificate (column 6) that does not convert raises EConvertError
// there: the rows above keep their new averages, that row and the rows below
// their old texts.
// The rows are first all read; `aroundWrites`, when given, is then called
// with the writing, only if some text changes: a command that keeps a
// history of the table begins its step there (sharing every row, so that
// none is written in place), and a Compute that changes nothing costs it
// nothing.
void ComputeAverages(CellTable& applicants,
                     const std::function<void(const std::function<void()>& write)>& aroundWrites = {});
