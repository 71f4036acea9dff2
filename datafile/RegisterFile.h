#pragma once
// The connection file of a register, NAME.kvorlin-register: which database
// server holds the applicant table and which table it is. The format is in
// docs/register-file-format.md.

#include <string>
#include <string_view>

#include "SysUtils.h"

// The extension that tells a register's connection file from a data file.
inline constexpr std::string_view kRegisterFileSuffix = ".kvorlin-register";

// A connection file that cannot be read or that the program will not use;
// the message is ready to be shown.
class ERegisterError : public Exception {
public:
    using Exception::Exception;
};

struct RegisterFile {
    // A libpq connection string: key=value pairs, a service= name or a
    // postgresql:// URI. It never holds a password.
    std::string connection;
    // The table's name, one SQL identifier, taken as it is written (it is
    // always quoted when it goes into a statement).
    std::string table;
};

// Reads `text`: `connection = ...` and `table = ...` lines, blank lines and
// `#` comments. Raises ERegisterError for anything else, a missing line, a
// connection string that libpq does not take, and one that holds a password.
RegisterFile ParseRegisterFile(std::string_view text);

// The same from the file at `path` (UTF-8 bytes of the name).
RegisterFile ReadRegisterFile(const std::string& path);
