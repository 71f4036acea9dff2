#pragma once
// The 80-byte image of one applicant row, as a data file holds it, and the
// one record of the process through which every row goes to or from a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "CellTable.h"


struct ApplicantRecord {
    static constexpr std::size_t IntWidth = 4;
    static constexpr std::size_t RealWidth = 4;
    static constexpr std::size_t NameWidth = 20;
    static constexpr std::size_t AddressWidth = 32;

    static constexpr std::size_t NumberOffset = 0;
    static constexpr std::size_t NameOffset = NumberOffset + IntWidth;
    static constexpr std::size_t AddressOffset = NameOffset + NameWidth;
    static constexpr std::size_t MathOffset = AddressOffset + AddressWidth;
    static constexpr std::size_t PhysicsOffset = MathOffset + IntWidth;
    static constexpr std::size_t LanguageOffset = PhysicsOffset + IntWidth;
    static constexpr std::size_t CertificateOffset = LanguageOffset + IntWidth;
    static constexpr std::size_t ExamAverageOffset = CertificateOffset + RealWidth;
    static constexpr std::size_t OverallAverageOffset = ExamAverageOffset + RealWidth;
    // The record length, shared by the writer and the reader of data files.
    static constexpr std::size_t Size = OverallAverageOffset + RealWidth;

    // Signed 32-bit, two's complement, little-endian.
    int32_t Int(std::size_t offset) const;
    void SetInt(std::size_t offset, int32_t value);
    // IEEE 754 single precision, little-endian.
    float Real(std::size_t offset) const;
    void SetReal(std::size_t offset, float value);
    // The bytes up to the terminator, or the whole field when it has none.
    std::string_view Text(std::size_t offset, std::size_t width) const;
    // The bytes and one terminator; the rest of the field keeps what it held.
    // A text as long as the field or longer is not written: false.
    [[nodiscard]] bool SetText(std::size_t offset, std::size_t width, std::string_view text);

    std::array<unsigned char, Size> bytes{};
};
static_assert(ApplicantRecord::Size == 80);
static_assert(sizeof(ApplicantRecord) == ApplicantRecord::Size);

// The current-record buffer: 80 zero bytes at program start, never cleared.
ApplicantRecord& CurrentRecord();

// Fills the current-record buffer from the nine cells of `row`, one field at a
// time. A cell that does not convert, a name over 19 bytes or an address over
// 31 bytes raises EConvertError; the fields before it keep their new values.
void RowToRecord(const CellTable& table, int row);
// The same into another record, for a Save that converts rows on several
// threads, each through a record of its own that starts as the current
// record would at its first row.
void RowToRecord(const CellTable& table, int row, ApplicantRecord& record);

// The same from a reader of the row's nine cells, read in one walk.
void RowToRecord(CellTable::RowReader cells, ApplicantRecord& record);

// Writes the nine cells of `row` from the current-record buffer.
void RecordToRow(CellTable& table, int row);
// The nine cell texts of `record`, appended to `texts`; `ends` gets the
// offset in `texts` just past each.
void AppendRecordTexts(const ApplicantRecord& record, std::string& texts, std::size_t ends[9]);
// The same texts of the record in the 80 bytes at `record`, packed as a row
// of a CellTable keeps them (CellTable::PackCell), written at `to`, which
// has room for PackedRecordRoom bytes; returns the end, at most
// MaxPackedRecord bytes on.
char* PackRecord(const unsigned char* record, char* to);
// Every text a record gives is below 128 bytes, so each length takes one
// byte: nine of them, the two text fields whole, four integers of 11
// characters ("-2147483648") and three reals of 14 ("-1,2345679E+08").
constexpr std::size_t MaxPackedRecord = 9 + ApplicantRecord::NameWidth + ApplicantRecord::AddressWidth + 4 * 11 + 3 * 14;
// The number texts are written where FloatToText wants room for 64 bytes.
constexpr std::size_t PackedRecordRoom = MaxPackedRecord + 64;
