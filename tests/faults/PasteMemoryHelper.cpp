// The real main window, offscreen, for a test that makes memory tight for a
// paste: it joins the memory cgroup DIR first thing, opens FILE, copies all
// of its rows with Ctrl+A Ctrl+C, starts a new table and shows three rows.
// It prints "ready" and waits for a line on its standard input; then it
// pastes with Ctrl+V at the first cell and prints "rows N", "kept 1" if the
// three rows are still there as they were (else "kept 0"), "pasted 1" if
// the table holds FILE's rows (else "pasted 0"), and "error TEXT" for each
// message shown.
//
//   paste_memory_helper FILE DIR

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

#include "DataFile.h"
#include "KeptRows.h"
#include "MainWindow.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE DIR\n", argv[0]);
        return 2;
    }
    QFile procs(QString::fromLocal8Bit(argv[2]) + "/cgroup.procs");
    if (!procs.open(QIODevice::WriteOnly) || procs.write(QByteArray::number(getpid())) < 0 || !procs.flush()) {
        std::fprintf(stderr, "cannot join %s\n", argv[2]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindow window;
    Form1->show();
    window.nextFile = QString::fromLocal8Bit(argv[1]);
    MainWindow::Choose(Form1->N4);
    TStringGrid* grid = Form1->StringGrid1;
    CellTable opened = grid->Table();  // what the paste must give back
    grid->setFocus();
    grid->selectAll();
    grid->CopySelection();
    MainWindow::Choose(Form1->N6);
    MainWindow::Fill(kShown);
    grid->SetCurrentCell(1, 1);
    window.messages.clear();
    QCoreApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    grid->OnPaste();
    QCoreApplication::processEvents();
    bool pasted = grid->RowCount() == opened.RowCount();
    for (int r = 1; pasted && r < opened.RowCount(); ++r)
        for (int c = 1; pasted && c < opened.ColCount(); ++c) pasted = grid->Table().CellView(c, r) == opened.CellView(c, r);
    std::printf("rows %d\nkept %d\npasted %d\n", grid->RowCount() - 1, int(Kept()), int(pasted));
    for (const ShownMessage& m : window.messages) std::printf("error %s\n", m.text.toUtf8().constData());
    return 0;
}
