// Files that say something the library does not read as written (a
// byte-order code it does not know, a block without the set it reads from
// it): the open fails with 0 and a message that names the check, and the
// file is left as it was.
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
    // Damages the file and gives the message its open must fail with.
    std::function<std::string(const std::string& path)> damage;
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
    for (size_t i = 0; i < 4; ++i)
        bytes[kCodeOffset + i] = static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i));
    const uint32_t crc = Crc32c(bytes.data(), kChecksumOffset);
    for (size_t i = 0; i < 4; ++i) bytes[kChecksumOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
    xrbtest::WriteBytes(path, bytes);
}

std::string ByteOrderMessage(int code) {
    return "header record gives byte-order code " + std::to_string(code) + ", not 101 or 102";
}

// A data set named `name` holding one set `set` with one long key.
SetRef SetHolding(const char* name, const char* set, const char* key, int value) {
    SetRef h(RFMultiSetDataCreate(name));
    EXPECT_KOR_OK(RFMultiSetDataCreateSet(h, set, "a set"));
    EXPECT_KOR_OK(RFMultiSetDataCreateKey(h, set, key, "a key"));
    EXPECT_KOR_OK(RFMultiSetDataSetType(h, set, key, KOR_TYPE_LONG));
    EXPECT_KOR_OK(RFMultiSetDataSetLong(h, set, key, value));
    return h;
}

// The blocks of the file: 0 the parameter set, then the load-case sets, then
// the material sets, as the library reads them.
enum Block { kParameter = 0, kLoad0 = 1, kLoad1 = 2, kMaterial0 = 3 };

// Writes the block area of `path` anew: for each entry of `blocks` the set
// `replacement` gives, from the file's own set of that block. Gives the
// offset of entry `of` in the new area.
int64_t RewriteBlockArea(const std::string& path, const std::vector<Block>& blocks,
                         const std::function<int(size_t entry, int own)>& replacement, size_t of) {
    Lib lib;
    EXPECT_KOR_OK(RFXRBLibOpen(lib, path.c_str(), XRB_MODE_READ));
    std::vector<int> own = {lib->description.parameterSet()};
    for (int i = 0; i < lib->description.loadSetCount(); ++i) own.push_back(lib->description.loadSets()[i]);
    for (int i = 0; i < lib->description.materialSetCount(); ++i) own.push_back(lib->description.materialSets()[i]);
    std::vector<int> sets;
    for (size_t i = 0; i < blocks.size(); ++i) sets.push_back(replacement(i, own.at(blocks[i])));
    int64_t offset = -1;
    const int64_t dataEnd = ReadHeaderValues(path).dataEnd;
    RCIo io;
    io.SetFilename(path.c_str());
    EXPECT_KOR_OK(io.open(XRB_MODE_UPDATE));
    EXPECT_KOR_OK(io.seek(dataEnd, 0));
    int64_t end = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        if (i == of) {
            EXPECT_KOR_OK(io.tell(&offset));
        }
        int64_t count = 0;
        EXPECT_KOR_OK(RFMultiSetDataSerialise(sets[i], &io, 0, &count));
    }
    EXPECT_KOR_OK(io.tell(&end));
    EXPECT_KOR_OK(io.close());
    EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    xrbtest::ShrinkTo(path, end);
    return offset;
}

std::string NoSetMessage(const std::string& block, int64_t offset, const std::string& set) {
    return block + " at offset " + std::to_string(offset) + " holds no set \"" + set + "\"";
}

const std::vector<Block> kAllBlocks = {kParameter, kLoad0, kLoad1, kMaterial0};

std::vector<StrictCase> Cases() {
    return {
        {"byte-order code 0, no data points", 0,
         [](const std::string& p) {
             SetByteOrderCode(p, 0);
             return ByteOrderMessage(0);
         }},
        {"byte-order code 103, no data points", 0,
         [](const std::string& p) {
             SetByteOrderCode(p, 103);
             return ByteOrderMessage(103);
         }},
        {"byte-order code 100, data points", 3,
         [](const std::string& p) {
             SetByteOrderCode(p, 100);
             return ByteOrderMessage(100);
         }},
        {"byte-order code 103, data points", 3,
         [](const std::string& p) {
             SetByteOrderCode(p, 103);
             return ByteOrderMessage(103);
         }},
        {"parameter block whose set has another name", 3,
         [](const std::string& p) {
             SetRef other = SetHolding("XRB File Parameter Block", "XRBParameters", "LoadCaseTotal", 2);
             const int64_t at = RewriteBlockArea(
                 p, kAllBlocks, [&](size_t i, int own) { return i == 0 ? other.get() : own; }, 0);
             return NoSetMessage("parameter block", at, "XRBParameter");
         }},
        {"parameter block of no set", 0,
         [](const std::string& p) {
             SetRef empty(RFMultiSetDataCreate("XRB File Parameter Block"));
             const int64_t at = RewriteBlockArea(
                 p, kAllBlocks, [&](size_t i, int own) { return i == 0 ? empty.get() : own; }, 0);
             return NoSetMessage("parameter block", at, "XRBParameter");
         }},
        {"a material block where load-case block 1 stands", 3,
         [](const std::string& p) {
             const int64_t at = RewriteBlockArea(
                 p, {kParameter, kLoad0, kMaterial0, kMaterial0}, [](size_t, int own) { return own; }, 2);
             return NoSetMessage("load-case block 1", at, "XRBLoad");
         }},
        {"load-case block 0 of no set", 0,
         [](const std::string& p) {
             SetRef empty(RFMultiSetDataCreate("Load 0"));
             const int64_t at = RewriteBlockArea(
                 p, kAllBlocks, [&](size_t i, int own) { return i == 1 ? empty.get() : own; }, 1);
             return NoSetMessage("load-case block 0", at, "XRBLoad");
         }},
        {"a load-case block where material block 0 stands", 0,
         [](const std::string& p) {
             const int64_t at = RewriteBlockArea(
                 p, {kParameter, kLoad0, kLoad1, kLoad1}, [](size_t, int own) { return own; }, 3);
             return NoSetMessage("material block 0", at, "XRBMaterial");
         }},
        {"material block whose set has another name", 3,
         [](const std::string& p) {
             SetRef other = SetHolding("Material 0", "XRBMaterials", "UTS", 400);
             const int64_t at = RewriteBlockArea(
                 p, kAllBlocks, [&](size_t i, int own) { return i == 3 ? other.get() : own; }, 3);
             return NoSetMessage("material block 0", at, "XRBMaterial");
         }},
    };
}

TEST(StrictOpen, WhatTheLibraryDoesNotReadFailsTheOpenAndSaysWhy) {
    xrbtest::TempDir dir;
    int n = 0;
    for (const StrictCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("strict" + std::to_string(n++) + ".xrb");
        CreateFile(path, 2, 1, c.points);
        const std::string message = c.damage(path);
        const std::vector<uint8_t> damaged = xrbtest::ReadBytes(path);
        for (int mode : {XRB_MODE_READ, XRB_MODE_UPDATE}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            Lib lib;
            RFErrorClear();
            EXPECT_EQ(0, RFXRBLibOpen(lib, path.c_str(), mode));
            EXPECT_EQ(KOR_ERR_FORMAT, xrbtest::LastErrorCode());
            EXPECT_EQ(message, xrbtest::LastErrorMessage());
            EXPECT_EQ("XRBBase::XRBOpen", xrbtest::LastErrorFunction());
            EXPECT_EQ(0, lib->openFlag);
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
        EXPECT_EQ(code, lib->points.streamCode());
        EXPECT_KOR_OK(RFXRBLibClose(lib, 0));
    }
}

}  // namespace
