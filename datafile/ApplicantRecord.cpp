#include "ApplicantRecord.h"

#include <bit>
#include <cstring>
#include <limits>

#include "CellTable.h"
#include "CodePage.h"
#include "SysUtils.h"

static_assert(std::numeric_limits<float>::is_iec559);

namespace {

uint32_t GetLittleEndian(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLittleEndian(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// `fieldName` and `limit` are only for the message.
void PutText(ApplicantRecord& record, std::size_t offset, std::size_t width, std::string_view text,
             const char* fieldName, const char* limit) {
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

std::string_view ApplicantRecord::Text(std::size_t offset, std::size_t width) const {
    const auto* field = reinterpret_cast<const char*>(&bytes[offset]);
    const void* end = std::memchr(field, 0, width);
    return {field, end ? static_cast<const char*>(end) - field : width};
}

bool ApplicantRecord::SetText(std::size_t offset, std::size_t width, std::string_view text) {
    if (text.size() >= width) return false;
    std::memcpy(&bytes[offset], text.data(), text.size());
    bytes[offset + text.size()] = 0;
    return true;
}

ApplicantRecord& CurrentRecord() {
    static ApplicantRecord record;
    return record;
}

void RowToRecord(const CellTable& table, int row) { RowToRecord(table, row, CurrentRecord()); }

void RowToRecord(const CellTable& table, int row, ApplicantRecord& r) {
    using R = ApplicantRecord;
    std::string_view cells[9];
    table.RowCells(row, cells);
    r.SetInt(R::NumberOffset, StrToInt(cells[0]));
    PutText(r, R::NameOffset, R::NameWidth, cells[1], "ФИО", "19 байт");
    PutText(r, R::AddressOffset, R::AddressWidth, cells[2], "Адрес", "31 байта");
    r.SetInt(R::MathOffset, StrToInt(cells[3]));
    r.SetInt(R::PhysicsOffset, StrToInt(cells[4]));
    r.SetInt(R::LanguageOffset, StrToInt(cells[5]));
    r.SetReal(R::CertificateOffset, StrToFloat(cells[6]));
    r.SetReal(R::ExamAverageOffset, StrToFloat(cells[7]));
    r.SetReal(R::OverallAverageOffset, StrToFloat(cells[8]));
}

namespace {

// The nine cells' texts of a record, in column order, each through `put`.
template <class Put>
void ForEachText(const ApplicantRecord& r, Put put) {
    using R = ApplicantRecord;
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
        ends[c++] = texts.size();
    });
}

void AppendPackedRecord(const ApplicantRecord& r, std::string& packed) {
    // Room for the longest texts a record gives (a 20-byte name, a 32-byte
    // address, four integers, three reals even in their longest form) and
    // their lengths: the row is packed here and appended at once.
    char row[256];
    char* to = row;
    ForEachText(r, [&](std::string_view text) { to = CellTable::PackCell(to, text); });
    packed.append(row, to);
}

void RecordToRow(CellTable& table, int row) {
    thread_local std::string texts;
    texts.clear();
    std::size_t ends[9];
    AppendRecordTexts(CurrentRecord(), texts, ends);
    // The nine cells in column order, written as one row.
    std::string_view cells[9];
    for (std::size_t c = 0, from = 0; c < 9; from = ends[c++]) cells[c] = std::string_view(texts).substr(from, ends[c] - from);
    table.SetRow(row, cells);
}
