#pragma once
// What a table read from a register knows of the register's rows: for each
// row the table's key names (key k: rows[k - 1]), its id there, the version
// read and a hash of its nine fields as read, so that a Save tells the rows
// changed in the window from those left alone without keeping a second copy
// of the texts. The owner of a table's keys is always one of these.

#include <cstdint>
#include <string>
#include <vector>

#include "ApplicantRecord.h"

struct RegisterBase {
    // Which register: its connection string and table name.
    std::string source;
    struct Row {
        int64_t id = 0;
        int64_t version = 0;
        uint64_t fields = 0;  // FieldsHash of the row as read
    };
    std::vector<Row> rows;
};

// A hash of the nine fields as a register keeps them: the texts up to their
// terminators, the numbers as their bits; whatever a field holds past its
// terminator is not part of the row.
uint64_t FieldsHash(const ApplicantRecord& record);
