#pragma once
// Part 2.3: the Ranking sort.

#include "CellTable.h"

// Orders the data rows of the applicant table by overall average (column 8,
// as 32-bit floats), highest first; rows with equal averages keep their
// order. The result is that of the spec's bubble sort. A column-8 text that
// does not convert raises EConvertError naming the first such text from the
// top, and leaves the table as the bubble sort leaves it when it meets that
// text: after one pass over the rows above it. With one data row or none
// nothing is converted.
void RankByOverallAverage(CellTable& applicants);
