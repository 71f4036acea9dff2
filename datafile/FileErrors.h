#pragma once
// The texts with which Save and Open fail.

#include <QString>

// "Не удалось <what> файл «<fileName>»: <reason>", as every Save and Open
// failure reads.
[[noreturn]] void FailOnFile(const char* what, const QString& fileName, const QString& reason);
// The reason a system call gave, in Russian.
QString ErrorText(int error);
