// korlib's CRC-32C gives the bitwise reference's checksum for every length
// around the sizes where its hardware form changes how it works (blocks of
// three streams, then eight bytes, then single bytes), at every alignment,
// and when a checksum is extended piece by piece.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crc32c.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 2463534242u;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state);
    }
    return bytes;
}

TEST(Crc32c, KnownValue) {
    const std::string text = "123456789";
    EXPECT_EQ(0xE3069283u, kor::Crc32c(0, text.data(), text.size()));
    EXPECT_EQ(0u, kor::Crc32c(0, text.data(), 0));
}

TEST(Crc32c, EveryLengthAndAlignmentMatchesTheBitwiseReference) {
    const std::vector<uint8_t> bytes = Pattern(5000);
    for (size_t align = 0; align < 8; ++align) {
        for (size_t size = 0; size <= 700; ++size) {
            ASSERT_EQ(xrbtest::Crc32c(0, bytes.data() + align, size), kor::Crc32c(0, bytes.data() + align, size))
                << "size " << size << ", alignment " << align;
        }
    }
    for (size_t size : {size_t{1023}, size_t{1024}, size_t{3 * 64 * 7 + 5}, size_t{4096}, size_t{4991}}) {
        EXPECT_EQ(xrbtest::Crc32c(0, bytes.data() + 3, size), kor::Crc32c(0, bytes.data() + 3, size)) << size;
    }
}

TEST(Crc32c, ExtendingPieceByPieceGivesTheWholeChecksum) {
    const std::vector<uint8_t> bytes = Pattern(2000);
    const uint32_t whole = kor::Crc32c(0, bytes.data(), bytes.size());
    for (size_t cut : {size_t{1}, size_t{7}, size_t{191}, size_t{192}, size_t{193}, size_t{1000}, size_t{1999}}) {
        const uint32_t first = kor::Crc32c(0, bytes.data(), cut);
        EXPECT_EQ(whole, kor::Crc32c(first, bytes.data() + cut, bytes.size() - cut)) << cut;
    }
    // A start other than 0 is carried through the joined streams.
    EXPECT_EQ(xrbtest::Crc32c(0x12345678u, bytes.data(), 600), kor::Crc32c(0x12345678u, bytes.data(), 600));
}

}  // namespace
