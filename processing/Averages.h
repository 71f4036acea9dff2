#pragma once
// The Compute command: the exam and overall averages of every applicant.

#include "CellEdits.h"
#include "CellTable.h"

// Writes the exam average (column 7) and the overall average (column 8) of
// every data row of the applicant table, from row 1 down. A mark (columns 3
// to 5) or certificate (column 6) that does not convert raises EConvertError
// there: the rows above keep their new averages, that row and the rows below
// their old texts.
// `oldTexts`, when given, takes the old texts of both averages of every
// row whose averages changed: an undo step of a few bytes a row, which
// leaves the rows where they are, written in place.
void ComputeAverages(CellTable& applicants, CellEdits* oldTexts = nullptr);
