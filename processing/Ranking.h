#pragma once
// The Ranking sort of the applicant table.

#include <vector>

#include "CellTable.h"

// Orders the data rows of the applicant table by overall average (column 8,
// as 32-bit floats), highest first; rows with equal averages keep their
// order. The result is that of the stable bubble sort the command has always
// been, found in linear time. A column-8 text that does not convert raises
// EConvertError naming the first such text from the top, and leaves the table
// as that bubble sort leaves it when it meets the text: after one pass over
// the rows above it. With one data row or none nothing is converted.
// `applied`, when given, gets the reordering done, also when the sort stops
// at a bad text: row 1 + i took the row that was at (*applied)[i], as
// CellTable::PermuteRows(1, *applied) takes it; empty when none was done.
void RankByOverallAverage(CellTable& applicants, std::vector<int>* applied = nullptr);
