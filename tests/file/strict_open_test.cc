// Files that say something the library does not read as written: the open
// fails with 0 and a message that names the check, and nothing of the file
// is taken for the object.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xrb_fixture.h"

namespace {

using namespace xrbfix;

struct StrictCase {
    const char* name;
    int points;  // of the good file the damage starts from
    std::function<void(const std::string& path)> damage;
    const char* message;
};

// CRC32C (reflected polynomial 0x82F63B78), bit by bit.
uint32_t Crc32c(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Puts `code` at the header record's operating-system code and seals the
// record again: korlib writes no record with a code it does not know.
void SetByteOrderCode(const std::string& path, int code) {
    constexpr size_t kCodeOffset = 24;
    constexpr size_t kChecksumOffset = XRB_HEADER_SIZE - 4;
    std::vector<uint8_t> bytes = xrbtest::ReadBytes(path);
    ASSERT_GE(bytes.size(), size_t{XRB_HEADER_SIZE});
    for (size_t i = 0; i < 4; ++i) bytes[kCodeOffset + i] = static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i));
    const uint32_t crc = Crc32c(bytes.data(), kChecksumOffset);
    for (size_t i = 0; i < 4; ++i) bytes[kChecksumOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
    xrbtest::WriteBytes(path, bytes);
}

std::vector<StrictCase> Cases() {
    return {
        {"byte-order code 0, no data points", 0, [](const std::string& p) { SetByteOrderCode(p, 0); },
         "header record gives byte-order code 0, not 101 or 102"},
        {"byte-order code 103, no data points", 0, [](const std::string& p) { SetByteOrderCode(p, 103); },
         "header record gives byte-order code 103, not 101 or 102"},
        {"byte-order code 100, data points", 3, [](const std::string& p) { SetByteOrderCode(p, 100); },
         "header record gives byte-order code 100, not 101 or 102"},
        {"byte-order code 103, data points", 3, [](const std::string& p) { SetByteOrderCode(p, 103); },
         "header record gives byte-order code 103, not 101 or 102"},
    };
}

TEST(StrictOpen, WhatTheLibraryDoesNotReadFailsTheOpenAndSaysWhy) {
    xrbtest::TempDir dir;
    int n = 0;
    for (const StrictCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("strict" + std::to_string(n++) + ".xrb");
        CreateFile(path, 2, 1, c.points);
        c.damage(path);
        const std::vector<uint8_t> damaged = xrbtest::ReadBytes(path);
        for (int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            Lib lib;
            RFErrorClear();
            EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), mode));
            EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
            EXPECT_EQ(c.message, xrbtest::LastErrorMessage());
            EXPECT_EQ("XRBBase::XRBOpen", xrbtest::LastErrorFunction());
            EXPECT_EQ(0, lib->openFlag);
            EXPECT_EQ(0, lib->pointCount);
            EXPECT_EQ(XRB_DATA_START, lib->dataEnd);
            EXPECT_EQ(0, RFXRBLibClose(lib, 0));
        }
        EXPECT_EQ(damaged, xrbtest::ReadBytes(path));
    }
}

// Both byte orders the format names are read.
TEST(StrictOpen, BothByteOrderCodesOpen) {
    xrbtest::TempDir dir;
    for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
        SCOPED_TRACE(code);
        const std::string path = dir.File("order" + std::to_string(code) + ".xrb");
        CreateFile(path, 1, 1, 0);
        SetByteOrderCode(path, code);
        Lib lib;
        EXPECT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
        EXPECT_EQ(code, lib->fileOpSys);
        EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    }
}

}  // namespace
