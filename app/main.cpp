#include <QApplication>

#include "Forms.h"
#include "Startup.h"

int main(int, char** argv) {
    // The program takes no arguments: Qt is given the program's name alone.
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    QApplication qt(argc, args);
    TApplication application;
    return StartUp(CreateProgramForms);
}
