#pragma once
// Applicant tables for before/after checks, written as rows of UTF-8 texts
// and stored as the program stores them, in Windows-1251; read back as UTF-8
// texts (TextsOf) or as the bytes the table holds (RowsOf). Also the
// messages with which the conversions refuse a text, and the decimal
// separator set for one test.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "CellTable.h"
#include "CodePage.h"
#include "SysUtils.h"

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

inline constexpr int kColumns = 9;

inline const Row kHeader = {"   № п/п", "ФИО",  "Адрес",       "Математика", "Физика",
                            "Язык",     "Аттестат", "Средн. экз.", "Общ. средн."};

// A nine-column table holding `rows` (the header row first, if wanted).
inline CellTable TableOf(const Rows& rows) {
    CellTable table(kColumns, static_cast<int>(rows.size()));
    for (int r = 0; r < table.RowCount(); ++r)
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) table.SetCells(c, r, Ansi(rows[r][c]));
    return table;
}

// The row as TextsOf gives it: trailing empty cells left out.
inline Row Trimmed(Row row) {
    while (!row.empty() && row.back().empty()) row.pop_back();
    return row;
}

// Every row of the table as UTF-8 texts, trailing empty cells left out.
inline Rows TextsOf(const CellTable& table) {
    Rows rows(table.RowCount());
    for (int r = 0; r < table.RowCount(); ++r) {
        for (int c = 0; c < table.ColCount(); ++c) rows[r].push_back(AnsiToUtf8(table.CellView(c, r)));
        rows[r] = Trimmed(std::move(rows[r]));
    }
    return rows;
}

// The message of the EConvertError that `action` raises, or nothing.
template <typename Action>
std::optional<std::string> ConvertErrorOf(Action action) {
    try {
        action();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return std::nullopt;
}

// The messages with which the number functions refuse a UTF-8 text.
inline std::optional<std::string> IntRefusal(const std::string& text) {
    return ConvertErrorOf([&] { StrToInt(Ansi(text)); });
}
inline std::optional<std::string> FloatRefusal(const std::string& text) {
    return ConvertErrorOf([&] { StrToFloat(Ansi(text)); });
}

// Sets the decimal separator for one test and puts the comma back after it.
class DecimalSeparatorScope {
public:
    explicit DecimalSeparatorScope(char separator) { SetDecimalSeparator(separator); }
    ~DecimalSeparatorScope() { SetDecimalSeparator(','); }
    DecimalSeparatorScope(const DecimalSeparatorScope&) = delete;
    DecimalSeparatorScope& operator=(const DecimalSeparatorScope&) = delete;
};

// ---- Tables of nine cells a row, under a header of placeholders

using RowTexts = std::array<std::string, 9>;

// A header row, then one data row per entry.
inline CellTable MakeTable(const std::vector<RowTexts>& rows) {
    CellTable table(9, static_cast<int>(rows.size()) + 1);
    for (int col = 0; col < 9; ++col) table.SetCells(col, 0, "H" + std::to_string(col));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int col = 0; col < 9; ++col) table.SetCells(col, static_cast<int>(r) + 1, Ansi(rows[r][col]));
    return table;
}

// Every cell, row by row, as the table holds it.
inline std::vector<std::vector<std::string>> RowsOf(const CellTable& table) {
    std::vector<std::vector<std::string>> rows(table.RowCount());
    for (int row = 0; row < table.RowCount(); ++row)
        for (int col = 0; col < table.ColCount(); ++col) rows[row].push_back(table.Cells(col, row));
    return rows;
}
