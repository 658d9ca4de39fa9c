// The coding of fixed-width values: little-endian and the opposite order,
// against byte patterns written out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both helpers ask for an absolute byte order but pass on whether to reverse the host's own.
// `bigEndian == kHostIsLittleEndian` is true exactly when the two differ: big-endian asked on a
// little-endian host, or little-endian asked on a big-endian one. The patterns below therefore
// hold on either kind of host.
template <typename T>
Bytes Stored(T value, bool bigEndian) {
    // Sized by T, so the comparisons below check the width as well as the order.
    Bytes out(sizeof(T));
    kor::StoreOrdered(out.data(), value, bigEndian == kor::kHostIsLittleEndian);
    return out;
}

template <typename T>
T Loaded(const Bytes& bytes, bool bigEndian) {
    return kor::LoadOrdered<T>(bytes.data(), bigEndian == kor::kHostIsLittleEndian);
}

TEST(ValueCoding, IntegersInBothOrders) {
    EXPECT_EQ((Bytes{0x34, 0x12}), Stored<uint16_t>(0x1234, false));
    EXPECT_EQ((Bytes{0x12, 0x34}), Stored<uint16_t>(0x1234, true));
    EXPECT_EQ((Bytes{0x04, 0x03, 0x02, 0x01}), Stored<int32_t>(0x01020304, false));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03, 0x04}), Stored<int32_t>(0x01020304, true));
    // -2 is 0xfffffffe in two's complement, so the one byte that is not 0xff comes first.
    EXPECT_EQ((Bytes{0xfe, 0xff, 0xff, 0xff}), Stored<int32_t>(-2, false));
    EXPECT_EQ((Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}), Stored<int64_t>(0x0102030405060708, false));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}), Stored<uint64_t>(0x0102030405060708, true));
    EXPECT_EQ(-2, Loaded<int32_t>(Bytes{0xff, 0xff, 0xff, 0xfe}, true));
    EXPECT_EQ(int16_t{-32768}, Loaded<int16_t>(Bytes{0x00, 0x80}, false));
    EXPECT_EQ(0x0102030405060708, Loaded<int64_t>(Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, false));
}

TEST(ValueCoding, RealsInBothOrders) {
    // 1.0f has the bit pattern 0x3f800000, and 1.0 as a double has 0x3ff0000000000000.
    EXPECT_EQ((Bytes{0x00, 0x00, 0x80, 0x3f}), Stored<float>(1.0f, false));
    EXPECT_EQ((Bytes{0x3f, 0x80, 0x00, 0x00}), Stored<float>(1.0f, true));
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), Stored<double>(1.0, false));
    EXPECT_EQ((Bytes{0xc0, 0, 0, 0, 0, 0, 0, 0}), Stored<double>(-2.0, true));
    EXPECT_EQ(-2.0, Loaded<double>(Bytes{0, 0, 0, 0, 0, 0, 0, 0xc0}, false));
    EXPECT_EQ(0.5f, Loaded<float>(Bytes{0x3f, 0x00, 0x00, 0x00}, true));
}

TEST(ValueCoding, LittleEndianAtAnUnalignedAddress) {
    // Three bytes of offset and eight of value fill the array exactly, so the top byte 0x11 lands
    // in the last element, index 10.
    uint8_t buffer[11] = {};
    kor::StoreLittle<uint64_t>(buffer + 3, 0x1122334455667788u);
    EXPECT_EQ(0x88, buffer[3]);
    EXPECT_EQ(0x11, buffer[10]);
    EXPECT_EQ(0x1122334455667788u, kor::LoadLittle<uint64_t>(buffer + 3));
    // In little-endian order the low half comes first, so a narrower load at the same address
    // gives the low 32 bits.
    EXPECT_EQ(0x55667788u, kor::LoadLittle<uint32_t>(buffer + 3));
}

TEST(ValueCoding, TheByteBuffersUseLittleEndian) {
    kor::ByteWriter writer;
    writer.U16(0x0102);
    writer.I32(-2);
    writer.F64(1.0);
    // The U16 takes bytes 0 and 1, so offset 2 is where the -2 stands. The patch replaces it in
    // place and the size stays 2 + 4 + 8 = 14.
    writer.PatchU32(2, 0x0a0b0c0d);
    const Bytes written(writer.Data(), writer.Data() + writer.Size());
    EXPECT_EQ((Bytes{0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), written);
    kor::ByteReader reader(written.data(), written.size());
    EXPECT_EQ(0x0102, reader.U16());
    EXPECT_EQ(0x0a0b0c0du, reader.U32());
    EXPECT_EQ(1.0, reader.F64());
    EXPECT_TRUE(reader.Ok());
    // Reading past the end gives 0 and turns Ok() false, so a real zero can only be told from a
    // failed read by asking Ok().
    EXPECT_EQ(0u, reader.U8());
    EXPECT_FALSE(reader.Ok());
}

}  // namespace
