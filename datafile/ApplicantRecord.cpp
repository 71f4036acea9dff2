/*
 * Converts an applicant row between cell texts, the 80-byte record and the packed bytes of a table
 * row. RowToRecord parses the nine cells in column order into fixed fields, and ForEachText turns
 * the fields back into texts for AppendRecordTexts and, through it, RecordToRow. PackRecord makes
 * the same texts directly in packed form, so its order and number formats must change together
 * with ForEachText. The overloads without a record argument share CurrentRecord, whose bytes carry
 * over from one row to the next.
 */
#include "ApplicantRecord.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

#include "CellTable.h"
#include "CodePage.h"
#include "SysUtils.h"

// Real and SetReal store the bits of a float as they are, which is the file's format only where
// float is IEEE 754.
static_assert(std::numeric_limits<float>::is_iec559);

namespace {

// Built by shifts, so the result does not depend on the byte order of the machine. Each byte is
// widened first, as a shift by 24 could overflow a signed int.
uint32_t GetLittleEndian(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of GetLittleEndian: -2, which is 0xFFFFFFFE, is stored as FE FF FF FF.
void PutLittleEndian(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// `fieldName` and `limit` are only for the message.
void PutText(ApplicantRecord& record, std::size_t offset, std::size_t width, std::string_view text,
             const char* fieldName, const char* limit) {
    // SetText refuses before it writes, so the field still holds its former text when this throws.
    // The cell's text is in the ANSI code page and is converted for the message.
    if (!record.SetText(offset, width, text))
        throw EConvertError(std::string(fieldName) + " «" + AnsiToUtf8(text) + "» длиннее " + limit +
                            " и не помещается в запись.");
}

}  // namespace

int32_t ApplicantRecord::Int(std::size_t offset) const {
    return static_cast<int32_t>(GetLittleEndian(&bytes[offset]));
}

void ApplicantRecord::SetInt(std::size_t offset, int32_t value) {
    PutLittleEndian(&bytes[offset], static_cast<uint32_t>(value));
}

float ApplicantRecord::Real(std::size_t offset) const {
    return std::bit_cast<float>(GetLittleEndian(&bytes[offset]));
}

void ApplicantRecord::SetReal(std::size_t offset, float value) {
    PutLittleEndian(&bytes[offset], std::bit_cast<uint32_t>(value));
}

// The view points into the record itself: it changes with the field and must not outlive the
// record. The search stops at the field's width, so a field without a terminator does not run into
// the next one.
std::string_view ApplicantRecord::Text(std::size_t offset, std::size_t width) const {
    const auto* field = reinterpret_cast<const char*>(&bytes[offset]);
    const void* end = std::memchr(field, 0, width);
    return {field, end ? static_cast<const char*>(end) - field : width};
}

bool ApplicantRecord::SetText(std::size_t offset, std::size_t width, std::string_view text) {
    // Equal length is refused too, since the terminator needs a byte: a field of 20 takes 19 bytes
    // of text.
    if (text.size() >= width) return false;
    std::memcpy(&bytes[offset], text.data(), text.size());
    bytes[offset + text.size()] = 0;
    return true;
}

ApplicantRecord& CurrentRecord() {
    // One buffer for all threads, with no lock around its use. Conversions that run at the same
    // time need the overloads that take a record.
    static ApplicantRecord record;
    return record;
}

void RowToRecord(const CellTable& table, int row) { RowToRecord(table, row, CurrentRecord()); }

void RowToRecord(const CellTable& table, int row, ApplicantRecord& r) {
    assert(table.ColCount() == 9);
    RowToRecord(table.Row(row), r);
}

void RowToRecord(CellTable::RowReader cells, ApplicantRecord& r) {
    using R = ApplicantRecord;
    // Each call moves the reader to the next cell, so the statements below must stay in column
    // order, with one call in each.
    const auto next = [&] { return cells.Next(); };
    // Fetched once for the three reals of the row.
    const char separator = DecimalSeparator();
    r.SetInt(R::NumberOffset, StrToIntQuick(next()));
    PutText(r, R::NameOffset, R::NameWidth, next(), "ФИО", "19 байт");
    PutText(r, R::AddressOffset, R::AddressWidth, next(), "Адрес", "31 байта");
    r.SetInt(R::MathOffset, StrToIntQuick(next()));
    r.SetInt(R::PhysicsOffset, StrToIntQuick(next()));
    r.SetInt(R::LanguageOffset, StrToIntQuick(next()));
    r.SetReal(R::CertificateOffset, StrToFloatQuick(next(), separator));
    r.SetReal(R::ExamAverageOffset, StrToFloatQuick(next(), separator));
    r.SetReal(R::OverallAverageOffset, StrToFloatQuick(next(), separator));
}

namespace {

// The nine cells' texts of a record, in column order, each through `put`.
template <class Put>
void ForEachText(const ApplicantRecord& r, Put put) {
    using R = ApplicantRecord;
    // The text is a temporary that lasts only for the call, so put must copy what it wants to
    // keep.
    const auto real = [&](float v) { put(FloatToStrF(v, ffFixed, 8, 2)); };
    const auto integer = [&](int32_t v) { put(IntToStr(v)); };
    integer(r.Int(R::NumberOffset));
    put(r.Text(R::NameOffset, R::NameWidth));
    put(r.Text(R::AddressOffset, R::AddressWidth));
    integer(r.Int(R::MathOffset));
    integer(r.Int(R::PhysicsOffset));
    integer(r.Int(R::LanguageOffset));
    real(r.Real(R::CertificateOffset));
    real(r.Real(R::ExamAverageOffset));
    real(r.Real(R::OverallAverageOffset));
}

}  // namespace

void AppendRecordTexts(const ApplicantRecord& r, std::string& texts, std::size_t ends[9]) {
    int c = 0;
    ForEachText(r, [&](std::string_view text) {
        texts += text;
        // The end is counted from the start of the string, including what it held before the call.
        // Texts of 1 and 5 bytes appended to an empty string give 1 and 6.
        ends[c++] = texts.size();
    });
}

char* PackRecord(const unsigned char* record, char* to) {
    using R = ApplicantRecord;
    static_assert(R::AddressWidth < 0x80, "every length takes one byte");
    // Each text goes behind a byte kept for its length, written once the
    // text's end is known.
    const auto integer = [&](std::size_t offset) {
        // The number is written one byte on, and its length then goes into the byte left free. For
        // 125 the length byte is 3 and `to` moves on by 4.
        char* const end = IntToText(to + 1, static_cast<int32_t>(GetLittleEndian(record + offset)));
        CellCoding::WriteShortLength(to, end - to - 1);
        to = end;
    };
    const auto real = [&](std::size_t offset) {
        char* const end = FloatToText(to + 1, std::bit_cast<float>(GetLittleEndian(record + offset)), ffFixed, 8, 2);
        CellCoding::WriteShortLength(to, end - to - 1);
        to = end;
    };
    // The whole field is copied, a copy of fixed size; what lies past the
    // text's end is written over by the next cell.
    const auto text = [&](std::size_t offset, std::size_t width) {
        const void* zero = std::memchr(record + offset, 0, width);
        const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - (record + offset)) : width;
        // A name of 5 bytes still writes all 20 but moves `to` by only 6. The room at `to` must
        // therefore cover the full width, not just the text.
        std::memcpy(to + 1, record + offset, width);
        CellCoding::WriteShortLength(to, n);
        to += 1 + n;
    };
    integer(R::NumberOffset);
    text(R::NameOffset, R::NameWidth);
    text(R::AddressOffset, R::AddressWidth);
    integer(R::MathOffset);
    integer(R::PhysicsOffset);
    integer(R::LanguageOffset);
    real(R::CertificateOffset);
    real(R::ExamAverageOffset);
    real(R::OverallAverageOffset);
    return to;
}

void RecordToRow(CellTable& table, int row) {
    // Kept for each thread so that its memory is reused from row to row. The cells below are views
    // into it.
    thread_local std::string texts;
    texts.clear();
    std::size_t ends[9];
    AppendRecordTexts(CurrentRecord(), texts, ends);
    // The nine cells in column order, written as one row.
    std::string_view cells[9];
    // The step reads the end of cell c as the next start before c is raised, so each cell begins
    // where the last one ended.
    for (std::size_t c = 0, from = 0; c < 9; from = ends[c++]) cells[c] = std::string_view(texts).substr(from, ends[c] - from);
    table.SetRow(row, cells);
}
