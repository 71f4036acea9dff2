#pragma once
// City search and Exam-average search, which copy applicant rows
// into the selection table. The handlers read and empty the fields and set
// the count label; these functions work on the two tables only.

#include <string_view>

#include "CellTable.h"

// Selection reset: the selection table down to the header row and row 1,
// with every cell of row 1 emptied.
void ResetSelection(CellTable& selection);

// Name ordering: the selection's data rows by full name (column 1),
// ascending byte by byte on the Windows-1251 codes, a prefix before the
// longer text; rows with equal names keep their order.
void SortSelectionByName(CellTable& selection);

// City search: the applicant rows whose address (column 2) holds `city`
// (Windows-1251, compared byte by byte; an empty city selects nothing), in
// applicant-table order. Returns the number of rows copied.
int SelectByCity(CellTable& applicants, CellTable& selection, std::string_view city);

// Exam-average search: the applicant rows whose exam average (column 7, as a
// 32-bit float) is at least `threshold`, then ordered by name. Returns the
// number of rows copied. A column-7 text that does not convert raises
// EConvertError at its row; the rows copied so far stay, not yet ordered.
int SelectByExamAverage(CellTable& applicants, CellTable& selection, float threshold);
