// Prints where the main window's menu items and table cells lie, measured on
// the real window description with the same fonts and style as the program,
// so that the end-to-end tests can click them in the real program like a
// person would. Output: one JSON object.
#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <cstdio>

#include "Forms.h"
#include "Startup.h"
#include "Unit1.h"

namespace {

QJsonArray Rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A control's rectangle in main-window client coordinates.
QJsonArray Place(const QWidget* control) { return Rect(QRect(control->mapTo(Form1, QPoint(0, 0)), control->size())); }

QJsonObject Grid(TStringGrid* grid) {
    // Cell rectangles of the first data rows, in main-window client coordinates.
    QJsonObject out;
    const QPoint origin = grid->viewport()->mapTo(Form1, QPoint(0, 0));
    QJsonArray columns;
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        const QRect cell = grid->visualRect(grid->model()->index(0, c)).translated(origin);
        columns.append(Rect(cell));
    }
    out["row1"] = columns;
    out["rowHeight"] = grid->verticalHeader()->defaultSectionSize();
    return out;
}

}  // namespace

int main(int, char** argv) {
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, args);
    TApplication application;
    Application->Initialize();
    CreateProgramForms();
    Form1->show();
    Form1->StringGrid1->Refresh();

    QJsonObject menus;
    QMenuBar* bar = Form1->MainMenu1->Bar();
    for (QAction* top : bar->actions()) {
        QJsonObject entry;
        entry["rect"] = Rect(bar->actionGeometry(top).translated(bar->mapTo(Form1, QPoint(0, 0))));
        if (QMenu* menu = top->menu()) {
            QJsonObject items;
            for (QAction* item : menu->actions())
                if (!item->isSeparator()) items[item->text()] = Rect(menu->actionGeometry(item));
            entry["items"] = items;
        }
        menus[top->text()] = entry;
    }
    QJsonObject layout;
    layout["menus"] = menus;
    layout["grid1"] = Grid(Form1->StringGrid1);
    layout["grid2"] = Grid(Form1->StringGrid2);
    layout["edit1"] = Place(Form1->Edit1);
    layout["edit2"] = Place(Form1->Edit2);
    // By member name, for finding the controls on the accessibility bus.
    QJsonObject controls;
    controls["Label1"] = Place(Form1->Label1);
    controls["Label2"] = Place(Form1->Label2);
    controls["Label3"] = Place(Form1->Label3);
    controls["Label4"] = Place(Form1->Label4);
    controls["Label6"] = Place(Form1->Label6);
    controls["Edit1"] = Place(Form1->Edit1);
    controls["Edit2"] = Place(Form1->Edit2);
    controls["StringGrid1"] = Place(Form1->StringGrid1);
    controls["StringGrid2"] = Place(Form1->StringGrid2);
    layout["controls"] = controls;
    std::fputs(QJsonDocument(layout).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
