#include "Commands.h"

#include <QApplication>
#include <QList>
#include <QWidget>
#include <new>
#include <optional>

#include "Cursors.h"
#include "Dialogs.h"
#include "SysUtils.h"

namespace {

// Every CommandView of the application's windows.
QList<CommandView*> Views() {
    QList<CommandView*> views;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* widget : top->findChildren<QWidget*>())
            if (auto* view = dynamic_cast<CommandView*>(widget)) views += view;
    return views;
}

}  // namespace

void RunCommand(const std::function<void()>& command) {
    // While a modal window or box is open no other command may start, not
    // even through the accessibility interface, which modality does not stop.
    if (QApplication::activeModalWidget()) return;
    for (CommandView* view : Views()) view->CommitEdit();
    std::optional<Exception> failure;
    {
        BusyCursor busy;
        try {
            command();
        } catch (const Exception& e) {
            failure = e;
        } catch (const std::bad_alloc&) {
            failure = Exception("Недостаточно памяти: команда прервана. Закройте другие программы или "
                                "уменьшите таблицу и повторите.");
        } catch (const std::exception& e) {
            failure = Exception(e.what());
        } catch (...) {
            failure = Exception("");
        }
        for (CommandView* view : Views()) view->Refresh();
    }
    if (failure) ShowMessageBox(TMessageKind::Error, QString::fromStdString(failure->Message()));
}
