#pragma once
// Tables written as rows of UTF-8 texts, for before/after checks. A row
// lists its cells from column 0; cells it leaves out are empty.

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
