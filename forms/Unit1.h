#pragma once
// The main window: the applicant table, the selection table, the two query
// fields and the menu through which every command runs.

#include "Controls.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Grids.h"
#include "TableHistory.h"

#include <QTimer>
#include <memory>

class RecoveryKeeper;
struct RecoveryCopy;

class TForm1 : public TForm {
public:  // components, set by the window description
    TMainMenu* MainMenu1 = nullptr;
    TMenuItem* N1 = nullptr;
    TMenuItem* N3 = nullptr;
    TMenuItem* N4 = nullptr;
    TMenuItem* N5 = nullptr;
    TMenuItem* N6 = nullptr;
    TMenuItem* N9 = nullptr;
    TMenuItem* N10 = nullptr;
    TMenuItem* N13 = nullptr;
    TMenuItem* N14 = nullptr;
    TMenuItem* N16 = nullptr;
    TStringGrid* StringGrid1 = nullptr;
    TLabel* Label1 = nullptr;
    TStringGrid* StringGrid2 = nullptr;
    TLabel* Label3 = nullptr;
    TEdit* Edit1 = nullptr;
    TLabel* Label6 = nullptr;
    TEdit* Edit2 = nullptr;
    TMenuItem* N7 = nullptr;
    TMenuItem* N2 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TMenuItem* N8 = nullptr;
    TMenuItem* N11 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label4 = nullptr;
    TMenuItem* N12 = nullptr;

public:  // handlers
    void N10Click(TObject* Sender);
    void FormCreate(TObject* Sender);
    void N5Click(TObject* Sender);
    void N14Click(TObject* Sender);
    void N13Click(TObject* Sender);
    void N4Click(TObject* Sender);
    void N6Click(TObject* Sender);
    void N16Click(TObject* Sender);
    void N8Click(TObject* Sender);
    void N11Click(TObject* Sender);
    void N2Click(TObject* Sender);
    void N12Click(TObject* Sender);

    // Open once its dialog has named the file; also a file named on the
    // command line.
    void OpenFile(const QString& fileName);

    // The keys of the applicant table: paste, undo and redo.
    void PasteClick();
    void UndoClick();
    void RedoClick();

    explicit TForm1(TComponent* Owner);
    // The applicant table's undo history, for the benchmarks' figures.
    const TableHistory& History() const { return history_; }
    // An editor still open would write through the history once it is gone.
    ~TForm1() override;

    // At start: offers the recovery copies of programs that ended with an
    // unsaved table, newest first, until one is taken.
    void OfferRecovery();
    // On SIGTERM or SIGHUP, as the program is about to end: the copy of an
    // unsaved table written now, with no question; the copy removed otherwise.
    void KeepCopyAtEnd();

protected:
    // One file dragged from a file manager is opened as Open opens it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // An unsaved table's copy is written first; when it cannot be, the user chooses.
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs `change` of the applicant table as one step of its history, which
    // `begin` starts; the step is kept when the table has changed.
    void AsStep(const std::function<void(TableHistory&, CellTable&, TableHistory::Cell)>& begin,
                const std::function<void()>& change);
    TableHistory::Cell CurrentCell() const;
    // After anything that may have changed the table or made it saved.
    void TableChanged();
    // The copy of the table as it is, its rows shared with the window's.
    RecoveryCopy TakeCopy(bool shareRows) const;
    void StartCopy();
    void Restore(RecoveryCopy&& copy);
    // Save when the name chosen is a register's.
    void SaveIntoRegister();

    TableHistory history_;
    std::unique_ptr<RecoveryKeeper> recovery_;
    QTimer pause_;  // a copy once the user has paused
    QTimer limit_;  // and at least this often while changes keep coming
    QTimer collect_;  // until the copy being written is done
    bool copyKept_ = false;
    bool fileBusy_ = false;  // Save or Open reads the table on other threads
};

extern TForm1* Form1;

// Builds the window's controls, menu and dialogs (Unit1Description.cpp).
void LoadWindowDescription(TForm1& form);
