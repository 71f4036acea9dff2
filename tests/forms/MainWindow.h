#pragma once
// A fresh application object with the program's two windows, for tests that
// drive the real main window. Message boxes and file dialogs are answered
// through the dialog seam.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <memory>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "Dialogs.h"
#include "Forms.h"
#include "QtText.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"

struct ShownMessage {
    TMessageKind kind;
    QString text;
};

class MainWindow {
public:
    MainWindow() {
        application_ = std::make_unique<TApplication>();
        Application->Initialize();
        SetDecimalSeparator(',');
        CreateProgramForms();
        DialogSeam().message = [this](TMessageKind kind, const QString& text) { messages.push_back({kind, text}); };
        DialogSeam().chooseFile = [this](const TOpenDialog& dialog) {
            dialogsShown.push_back(dialog.IsSave() ? "save" : "open");
            return nextFile;
        };
    }
    ~MainWindow() {
        DialogSeam() = {};
        application_.reset();
    }

    // Chooses a menu command as the user does: through its menu item.
    static void Choose(TMenuItem* item) { item->Action()->trigger(); }

    // Fills data rows 1.. of the applicant table from UTF-8 rows of nine cells.
    static void Fill(const std::vector<std::vector<const char*>>& rows) {
        Form1->StringGrid1->SetRowCount(static_cast<int>(rows.size()) + 1);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                Form1->StringGrid1->SetCells(static_cast<int>(c), static_cast<int>(r) + 1, Ansi(rows[r][c]));
    }
    static std::string Cell(TStringGrid* grid, int col, int row) { return AnsiToUtf8(grid->Cells(col, row)); }

    std::vector<ShownMessage> messages;
    std::vector<std::string> dialogsShown;
    std::optional<QString> nextFile;  // what the next file dialog answers; nothing = Cancel

private:
    std::unique_ptr<TApplication> application_;
};
