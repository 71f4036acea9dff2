#pragma once
// The three rows the memory helpers show before a command that may be
// refused, and whether the window still shows exactly them afterwards.

#include <vector>

#include "MainWindow.h"

inline const std::vector<std::vector<const char*>> kShown = {
    {"1", "Иванов", "г. Минск", "9", "8", "7", "8,50", "8,00", "8,25"},
    {"2", "Петрова", "г. Лида", "5", "6", "7", "6,00", "6,00", "6,00"},
    {"3", "Сидоров", "д. Минское", "10", "10", "10", "9,90", "10,00", "9,95"},
};

inline bool Kept() {
    if (Form1->StringGrid1->RowCount() != int(kShown.size()) + 1) return false;
    for (size_t r = 0; r < kShown.size(); ++r)
        for (size_t c = 0; c < kShown[r].size(); ++c)
            if (MainWindow::Cell(Form1->StringGrid1, int(c), int(r) + 1) != kShown[r][c]) return false;
    return true;
}
