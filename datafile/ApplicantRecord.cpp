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
void PutText(std::size_t offset, std::size_t width, std::string_view text,
             const char* fieldName, const char* limit) {
    if (!CurrentRecord().SetText(offset, width, text))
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

void RowToRecord(const CellTable& table, int row) {
    using R = ApplicantRecord;
    R& r = CurrentRecord();
    r.SetInt(R::NumberOffset, StrToInt(table.CellView(0, row)));
    PutText(R::NameOffset, R::NameWidth, table.CellView(1, row), "ФИО", "19 байт");
    PutText(R::AddressOffset, R::AddressWidth, table.CellView(2, row), "Адрес", "31 байта");
    r.SetInt(R::MathOffset, StrToInt(table.CellView(3, row)));
    r.SetInt(R::PhysicsOffset, StrToInt(table.CellView(4, row)));
    r.SetInt(R::LanguageOffset, StrToInt(table.CellView(5, row)));
    r.SetReal(R::CertificateOffset, StrToFloat(table.CellView(6, row)));
    r.SetReal(R::ExamAverageOffset, StrToFloat(table.CellView(7, row)));
    r.SetReal(R::OverallAverageOffset, StrToFloat(table.CellView(8, row)));
}

void RecordToRow(CellTable& table, int row) {
    using R = ApplicantRecord;
    const R& r = CurrentRecord();
    const auto real = [](float v) { return FloatToStrF(v, ffFixed, 8, 2); };
    table.SetCells(0, row, IntToStr(r.Int(R::NumberOffset)));
    table.SetCells(1, row, r.Text(R::NameOffset, R::NameWidth));
    table.SetCells(2, row, r.Text(R::AddressOffset, R::AddressWidth));
    table.SetCells(3, row, IntToStr(r.Int(R::MathOffset)));
    table.SetCells(4, row, IntToStr(r.Int(R::PhysicsOffset)));
    table.SetCells(5, row, IntToStr(r.Int(R::LanguageOffset)));
    table.SetCells(6, row, real(r.Real(R::CertificateOffset)));
    table.SetCells(7, row, real(r.Real(R::ExamAverageOffset)));
    table.SetCells(8, row, real(r.Real(R::OverallAverageOffset)));
}
