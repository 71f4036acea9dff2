#pragma once
// What the window knows of the register its tables were read from. The
// rows of such a table carry keys (CellTable::Key), and its key owner is a
// RegisterBase: for key k, the register row it stands for as this table
// knows it, its id there, the version, a hash of its nine fields and its
// place in the register's order. Each table of the window's history keeps
// the base it was made with, so that a table given back by Undo saves as
// it would have then. Keys belong to a RegisterSession, one for each Open of
// a register, and are never given twice; the rows a Save added are the
// session's, so that a table from before that Save knows them too and never
// adds them again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicantRecord.h"

struct RegisterKnown {
    int64_t id = 0;  // 0: not in the register
    int64_t version = 0;
    uint64_t fields = 0;  // FieldsHash of the row then
    int64_t order = -1;   // its index in the register's order then; -1: gone from it
};

class RegisterSession {
public:
    RegisterSession(std::string source, uint32_t keys) : source_(std::move(source)), keys_(keys) {}
    // Which register: its connection string and table name.
    const std::string& Source() const { return source_; }
    uint32_t KeyCount() const {
        const std::lock_guard lock(mutex_);
        return keys_;
    }
    // Keys 1 .. count, for the rows an Open read.
    void TakeKeys(uint32_t count) {
        const std::lock_guard lock(mutex_);
        keys_ = count;
    }
    uint32_t NewKey() {
        const std::lock_guard lock(mutex_);
        return ++keys_;
    }
    // What a Save wrote of a row it added under `key` (id 0: none).
    RegisterKnown Added(uint32_t key) const {
        const std::lock_guard lock(mutex_);
        return key <= added_.size() ? added_[key - 1] : RegisterKnown{};
    }
    void SetAdded(uint32_t key, const RegisterKnown& row) {
        const std::lock_guard lock(mutex_);
        if (added_.size() < key) added_.resize(key);
        added_[key - 1] = row;
    }

private:
    const std::string source_;
    mutable std::mutex mutex_;
    uint32_t keys_;
    std::vector<RegisterKnown> added_;
};

struct RegisterBase {
    std::shared_ptr<RegisterSession> session;
    std::vector<RegisterKnown> rows;  // key k: rows[k - 1]
    // The row key `key` stands for, as this table knows it.
    RegisterKnown Of(uint32_t key) const {
        if (key == 0) return {};
        if (key <= rows.size() && rows[key - 1].id != 0) return rows[key - 1];
        return session->Added(key);
    }
};

// A hash of the nine fields as a register keeps them: the texts up to their
// terminators, the numbers as their bits; whatever a field holds past its
// terminator is not part of the row.
uint64_t FieldsHash(const ApplicantRecord& record);
