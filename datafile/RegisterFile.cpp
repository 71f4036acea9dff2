/*
 * Turns the text of a register's connection file into a RegisterFile, or raises ERegisterError
 * with a message ready to show. Reading from a path only fetches the bytes and hands them to the
 * text parser, which goes line by line and checks the connection string last, once both settings
 * are present. Nothing here connects to a server, and no state is kept between calls.
 */
#include "RegisterFile.h"

#include <libpq-fe.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

// The result is a view into `s`, so it lives no longer than that text. Dropping '\r' lets files
// with CRLF line ends parse alike.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// libpq's own parse, so that the program takes exactly what libpq takes.
// Its message on a malformed string may quote a piece of it, which may be a
// password, so that message is not shown.
void CheckConnection(const std::string& connection) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(connection.c_str(), &error), PQconninfoFree);
    // libpq allocates the message, so its own function must free it, before the throw below.
    if (error) PQfreemem(error);
    if (!options)
        throw ERegisterError("Строка подключения в файле реестра не разбирается: проверьте её запись "
                             "(пары «ключ=значение», service=ИМЯ или адрес postgresql://).");
    // The array ends at a null keyword. Only options written in the string have values here, so a
    // password from PGPASSWORD doesn't trip this, while one inside a URI does.
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val && *o->val)
            throw ERegisterError(
                "Файл реестра содержит пароль. Пароль не хранится в файле реестра, который могут "
                "прочесть другие: уберите его из строки подключения и запишите в файл ~/.pgpass "
                "(или в файл, названный переменной PGPASSFILE), либо в файл служб pg_service.conf.");
}

}  // namespace

RegisterFile ParseRegisterFile(std::string_view text) {
    RegisterFile file;
    bool haveConnection = false, haveTable = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // A last line without '\n' leaves the text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blanks and comments are skipped, so messages give the line's true place
        // in the file.
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' splits: "connection = host=a dbname=b" gives the value "host=a
        // dbname=b".
        const auto equals = line.find('=');
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : Trim(line.substr(equals + 1));
        const std::string where = "Файл реестра, строка " + std::to_string(lineNumber) + ": ";
        if (equals == std::string_view::npos || (key != "connection" && key != "table"))
            throw ERegisterError(where + "ожидается «connection = ...» или «table = ...».");
        if (value.empty()) throw ERegisterError(where + "после «=» нет значения.");
        bool& seen = key == "connection" ? haveConnection : haveTable;
        if (seen) throw ERegisterError(where + "«" + std::string(key) + "» уже задан выше.");
        seen = true;
        (key == "connection" ? file.connection : file.table) = std::string(value);
    }
    if (!haveConnection) throw ERegisterError("В файле реестра нет строки «connection = ...».");
    if (!haveTable) throw ERegisterError("В файле реестра нет строки «table = ...».");
    CheckConnection(file.connection);
    return file;
}

RegisterFile ReadRegisterFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file leaves `in` good, so it is reported as lacking its connection line, not as
    // unreadable.
    if (in) text << in.rdbuf();
    if (!in || in.bad()) throw ERegisterError("Не удалось прочитать файл реестра " + path + ".");
    return ParseRegisterFile(text.str());
}
