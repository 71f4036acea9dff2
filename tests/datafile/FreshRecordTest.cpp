// Its own executable, so that no earlier test has left bytes in the buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApplicantRecord.h"
#include "Utf8Tables.h"

// Fixes the file format in literal offsets and bytes, so a change of the layout constants cannot
// pass unnoticed.
TEST(FreshRecord, ExampleRowGivesTheListedBytes) {
    // The bytes after each text are expected to be zero below, which holds only for a buffer no
    // row has used.
    ASSERT_THAT(CurrentRecord().bytes, testing::Each(0));

    const CellTable table = MakeTable({{"1", "Абв", "Лида", "5", "4", "3", "4,5", "4,00", "4,25"}});
    RowToRecord(table, 1);

    std::array<unsigned char, 80> expected{};
    const auto put = [&](size_t at, std::initializer_list<unsigned char> bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
    };
    put(0, {0x01, 0x00, 0x00, 0x00});
    put(4, {0xC0, 0xE1, 0xE2, 0x00});
    put(24, {0xCB, 0xE8, 0xE4, 0xE0, 0x00});
    put(56, {0x05, 0x00, 0x00, 0x00});
    put(60, {0x04, 0x00, 0x00, 0x00});
    put(64, {0x03, 0x00, 0x00, 0x00});
    // 4,5 is the float 40900000, stored with its low byte first.
    put(68, {0x00, 0x00, 0x90, 0x40});
    put(72, {0x00, 0x00, 0x80, 0x40});
    put(76, {0x00, 0x00, 0x88, 0x40});
    EXPECT_EQ(CurrentRecord().bytes, expected);
}
