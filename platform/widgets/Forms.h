#pragma once
// The application object, windows and menus of the program's class library.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <vector>

#include "SysUtils.h"

class QAction;
class QMenu;
class QMenuBar;

using TObject = QObject;
using TComponent = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TPosition { poDesigned, poDesktopCenter };
enum TModalResult { mrNone = 0, mrCancel = 2 };

class TForm : public QMainWindow {
public:
    explicit TForm(TComponent* Owner);

    void Close() { close(); }
    // Shows the window modally and returns once it has been closed.
    int ShowModal();

    // Settings of the window description.
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    // The outer size, frame and title bar included.
    void SetOuterSize(int width, int height);
    void SetPosition(TPosition position) { position_ = position; }
    // Where the window's controls are placed, in client coordinates.
    QWidget* Client() const { return client_; }
    TNotifyEvent OnCreate;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Place();

    QWidget* client_;
    QSize outerSize_;
    TPosition position_ = poDesigned;
    QMargins placedWith_{-1, -1, -1, -1};
    std::function<void()> onClosed_;
};

class TApplication;
extern TApplication* Application;

class TApplication : public QObject {
public:
    TApplication() { Application = this; }
    // Russian texts for Qt's own dialogs, the locale's decimal separator, the icon.
    void Initialize();

    // Builds a window of class T from its window description (the
    // LoadWindowDescription function that stands beside the class), runs its
    // creation handler and stores it in `reference`. The first window created
    // is the main window.
    template <class T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>(this);
        T* raw = form.get();
        forms_.push_back(std::move(form));
        LoadWindowDescription(*raw);
        if (!mainForm_) mainForm_ = raw;
        reference = raw;
        if (raw->OnCreate) raw->OnCreate(raw);
    }

    // Shows the main window and runs the message loop until it is closed.
    void Run();
    // The default exception report: a modal box with the message.
    void ShowException(const Exception* E);

    TForm* MainForm() const { return mainForm_; }
    ~TApplication() override;

private:
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

class TMenuItem : public QObject {
public:
    // A list of items under `caption`; on the menu bar it opens on a click.
    TMenuItem* AddSubmenu(const QString& caption);
    // An item that runs `onClick`; the caption "-" makes a separator line.
    TMenuItem* Add(const QString& caption, TNotifyEvent onClick = {});

    QString Caption() const;
    QAction* Action() const { return action_; }
    TNotifyEvent OnClick;

private:
    friend class TMainMenu;
    TMenuItem(QObject* parent, QAction* action, QMenu* menu);

    QAction* action_;
    QMenu* menu_;
};

class TMainMenu : public QObject {
public:
    explicit TMainMenu(TForm* owner);
    TMenuItem* AddSubmenu(const QString& caption);
    // A menu bar item with no list of its own: one click runs it.
    TMenuItem* Add(const QString& caption, TNotifyEvent onClick);
    QMenuBar* Bar() const { return bar_; }

private:
    QMenuBar* bar_;
};

// A handler of a form as a TNotifyEvent, for the window descriptions.
template <class Form>
TNotifyEvent Handler(Form& form, void (Form::*method)(TObject*)) {
    return [&form, method](TObject* sender) { (form.*method)(sender); };
}
