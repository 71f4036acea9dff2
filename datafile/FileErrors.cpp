/*
 * Builds the texts of file failures: ErrorText turns an errno value into a reason, and FailOnFile
 * puts the reason into one sentence with the file's name and throws it as EInOutError, so it does
 * not return to its caller.
 */
#include "FileErrors.h"

#include <cerrno>

#include "FileNames.h"
#include "SysUtils.h"

void FailOnFile(const char* what, const QString& fileName, const QString& reason) {
    // The three-argument arg() fills the places in one pass, so a "%3" inside a file name stays as
    // it is.
    throw EInOutError(QStringLiteral("Не удалось %1 файл «%2»: %3")
                          .arg(QString::fromUtf8(what), ShownFileName(fileName), reason)
                          .toStdString());
}

QString ErrorText(int error) {
    // Qt gives Russian texts for a few errors only.
    switch (error) {
    case EPERM: return QStringLiteral("Операция не позволена");
    case EDQUOT: return QStringLiteral("Превышена дисковая квота");
    case EROFS: return QStringLiteral("Файловая система только для чтения");
    case EFBIG: return QStringLiteral("Файл превысил предельный размер");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя");
    case ELOOP: return QStringLiteral("Символьные ссылки образуют петлю");
    case EISDIR: return QStringLiteral("Это папка");
    case ENOTDIR: return QStringLiteral("Часть пути не является папкой");
    case EIO: return QStringLiteral("Ошибка ввода-вывода");
    case ENOMEM: return QStringLiteral("Недостаточно памяти");
    case EAGAIN: return QStringLiteral("Ресурс временно недоступен");
    default: return qt_error_string(error);  // translated by Qt for the commonest errors
    }
}
