// RCHeader: the record's bytes, registered variables, and the rejection of
// records that are short, foreign or damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "crc32c.h"
#include "korlib.h"
#include "test_support.h"

namespace {

using xrbtest::I16At;
using xrbtest::I32At;
using xrbtest::I64At;
using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ReadBytes;
using xrbtest::TempDir;
using xrbtest::WriteBytes;

constexpr int kFileId = 88;
// The last 4 of these bytes hold the checksum, so fields end at byte 507 at the latest.
constexpr int kRecordSize = 512;

// The variables xrblib registers, at its positions.
struct Values {
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0;
    uint16_t dataSource = 0;
    RCString userHead;
    int32_t worst = 0;
};

class Record {
public:
    explicit Record(int revision = -1) : header(kFileId, revision, kRecordSize) {
        // A position counts units of two bytes: 114 is byte 228 and 184 is byte 368. The text at
        // 131 takes a length byte at 262 and up to 40 characters at 263..302. The chain stops at
        // the first refusal and leaves ok false. The header reads and writes v through these
        // addresses, so v has to stay in place while the header is in use.
        ok = header.AddVar(&v.pointCount, 114, RT_INT32, 0) && header.AddVar(&v.dataEnd, 120, RT_INT64, 0) &&
             header.AddVar(&v.partial, 128, RT_INT16, 0) && header.AddVar(&v.dataSource, 129, RT_INT16, 0) &&
             header.AddVar(&v.userHead, 131, RT_STRING, 40) && header.AddVar(&v.worst, 184, RT_INT32, 0);
    }
    RCHeader header;
    Values v;
    bool ok = false;
};

// Writes a record with known values to `path`, behind which 100 bytes of
// other content stand.
void WriteSample(const std::string& path, int opSys = KOR_STREAM_BIG_ENDIAN) {
    // The ASSERT macros leave this helper but not the test that called it, so a failure here is
    // reported while the caller runs on.
    Record r;
    ASSERT_TRUE(r.ok) << xrbtest::LastError();
    ASSERT_KOR_OK(r.header.Create(4, 1, opSys));
    r.v.pointCount = -7;
    r.v.dataEnd = 0x0123456789ABCDEFll;
    // This value and the next have their top bit set, so reading them back through a signed 16-bit
    // type would give negative numbers instead of 65535 and 32769.
    r.v.partial = 0xFFFF;
    r.v.dataSource = 0x8001;
    r.v.userHead = "heading";
    r.v.worst = 123456;
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(3));
    // The other content goes in first, at bytes 512..611, and leaves the stream at 612. The header
    // write that follows therefore has to find offset 0 by itself and must not spill over its 512
    // bytes.
    ASSERT_KOR_OK(io.seek(kRecordSize, 0));
    ASSERT_KOR_OK(io.PutBytes(std::string(100, 'z').data(), 100));
    ASSERT_KOR_OK(r.header.WriteToFile(&io, 0));
    ASSERT_KOR_OK(io.close());
}

// Recomputes the checksum over bytes 0..507 and stores it little-endian in 508..511. A test that
// alters a field calls this so that the read gets past the checksum and reaches the check of that
// field. The vector must hold at least 512 bytes.
void Reseal(std::vector<uint8_t>& bytes) {
    const uint32_t crc = kor::Crc32c(0, bytes.data(), kRecordSize - 4);
    for (int i = 0; i < 4; ++i) bytes[kRecordSize - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

TEST(HeaderTest, BaseAndRegisteredVariablesRoundTrip) {
    TempDir dir;
    const std::string path = dir.File("h.bin");
    // The clock is read before and after writing, so the stored creation time can be checked
    // against a range instead of an exact second.
    const int64_t before = std::time(nullptr);
    WriteSample(path);
    const int64_t after = std::time(nullptr);

    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(static_cast<size_t>(kRecordSize + 100), bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "KORHDR\r\n", 8));
    EXPECT_EQ(1, I16At(bytes, 8));
    EXPECT_EQ(kRecordSize, I16At(bytes, 10));
    EXPECT_EQ(kFileId, I32At(bytes, 12));
    EXPECT_EQ(4, I32At(bytes, 16));
    EXPECT_EQ(1, I32At(bytes, 20));
    EXPECT_EQ(KOR_STREAM_BIG_ENDIAN, I32At(bytes, 24));
    EXPECT_EQ(0, I32At(bytes, 28));
    EXPECT_LE(before, I64At(bytes, 32));
    EXPECT_GE(after, I64At(bytes, 32));
    EXPECT_EQ(I64At(bytes, 32), I64At(bytes, 40));
    // Each variable at 2 * position, little-endian, with bytes of its own.
    EXPECT_EQ(-7, I32At(bytes, 228));
    EXPECT_EQ(0x0123456789ABCDEFll, I64At(bytes, 240));
    // The cast turns 65535 into -1, the value these two bytes have as a signed 16-bit number.
    EXPECT_EQ(static_cast<int16_t>(0xFFFF), I16At(bytes, 256));
    EXPECT_EQ(static_cast<int16_t>(0x8001), I16At(bytes, 258));
    EXPECT_EQ(7, bytes[262]);
    EXPECT_EQ(0, std::memcmp(&bytes[263], "heading", 7));
    EXPECT_EQ(123456, I32At(bytes, 368));
    EXPECT_EQ(kor::Crc32c(0, bytes.data(), kRecordSize - 4), static_cast<uint32_t>(I32At(bytes, kRecordSize - 4)));
    // Nothing else is written between the fields.
    std::vector<uint8_t> rest(bytes.begin(), bytes.begin() + kRecordSize - 4);
    // The known spans are cleared in a copy, after which a byte that is not zero must have been
    // written outside them. The first span covers the base fields, bytes 0..47; 41 is the length
    // byte plus the 40 bytes of text. The checksum was left out when the copy was made.
    for (auto [at, width] :
         std::vector<std::pair<size_t, size_t>>{{0, 48}, {228, 4}, {240, 8}, {256, 2}, {258, 2}, {262, 41}, {368, 4}}) {
        std::fill(rest.begin() + static_cast<long>(at), rest.begin() + static_cast<long>(at + width), 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(kRecordSize - 4, 0), rest);
    EXPECT_EQ(std::string(100, 'z'), std::string(bytes.begin() + kRecordSize, bytes.end()));

    // Demands major revision 4, the one WriteSample stores.
    Record r(4);
    ASSERT_TRUE(r.ok);
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    // An offset inside the other content, away from the record. The read has to go to offset 0 and
    // then put the stream back here.
    ASSERT_KOR_OK(io.seek(555, 0));
    ASSERT_KOR_OK(r.header.ReadFromFile(&io));
    int64_t position = 0;
    ASSERT_KOR_OK(io.tell(&position));
    EXPECT_EQ(555, position);
    ASSERT_KOR_OK(r.header.ReadFromFile(&io));  // again, with no seek between
    EXPECT_EQ(4, r.header.GetMajorRevision());
    EXPECT_EQ(1, r.header.GetSubver());
    EXPECT_EQ(KOR_STREAM_BIG_ENDIAN, r.header.GetOpSys());
    EXPECT_EQ(I64At(bytes, 32), r.header.GetCreationTime());
    EXPECT_EQ(I64At(bytes, 40), r.header.GetUpdateTime());
    EXPECT_EQ(-7, r.v.pointCount);
    EXPECT_EQ(0x0123456789ABCDEFll, r.v.dataEnd);
    // The value must come back as 65535, so it may not be sign-extended on the way.
    EXPECT_EQ(0xFFFF, r.v.partial);
    EXPECT_EQ(0x8001, r.v.dataSource);
    EXPECT_STREQ("heading", r.v.userHead.Text());
    EXPECT_EQ(123456, r.v.worst);
}

TEST(HeaderTest, LongTextIsCutToItsField) {
    TempDir dir;
    const std::string path = dir.File("text.bin");
    const std::string sixty(60, 'T');
    {
        Record r;
        ASSERT_TRUE(r.ok);
        ASSERT_KOR_OK(r.header.Create(4, 1, KOR_STREAM_LITTLE_ENDIAN));
        // Twenty characters more than the 40 registered for this variable.
        r.v.userHead = sixty.c_str();
        r.v.worst = -1;  // the variable right behind must not be touched
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_KOR_OK(io.open(3));
        ASSERT_KOR_OK(r.header.WriteToFile(&io, 1));
        ASSERT_KOR_OK(io.close());
        EXPECT_STREQ(sixty.c_str(), r.v.userHead.Text());  // memory keeps the whole text
    }
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // The length byte holds the cut length, not 60; otherwise a reader would run past the field or
    // reject the record.
    EXPECT_EQ(40, bytes[262]);
    // The text field ends at byte 302, so this is the first byte behind it and would hold a 'T' if
    // the text had not been cut.
    EXPECT_EQ(0, bytes[303]);
    EXPECT_EQ(-1, I32At(bytes, 368));
    Record r;
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    ASSERT_KOR_OK(r.header.ReadFromFile(&io));
    EXPECT_EQ(sixty.substr(0, 40), std::string(r.v.userHead.Text()));
    EXPECT_EQ(-1, r.v.worst);
}

struct AddCase {
    const char* name;
    // In units of two bytes, as AddVar takes it; the length below counts bytes of text and is 0
    // for the numeric types.
    int position;
    int type;
    int length;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of AddCase.
// It prints the case name in place of a dump of the object's bytes.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class HeaderAddVarTest : public ::testing::TestWithParam<AddCase> {};

// Around one INT32 variable at position 100 (bytes 200..203) in a record
// whose variable bytes are 48..507.
TEST_P(HeaderAddVarTest, FitsTheRecordOrFails) {
    // An INT64 at 250 takes bytes 500..507 and just fits, while at 252 it would take 504..511 and
    // run into the checksum. A text at 90 starts at byte 180: with length 19 it ends at 199, right
    // before the fixed variable, and with length 20 it reaches 200 and overlaps. Doubling 1 << 30
    // overflows a 32-bit int, so the range check has to hold for such positions too.
    const AddCase c = GetParam();
    RCHeader header(kFileId, -1, kRecordSize);
    int32_t fixed = 0;
    ASSERT_KOR_OK(header.AddVar(&fixed, 100, RT_INT32, 0));
    RCString text;
    int64_t wide = 0;
    // Text needs an RCString behind the address. The 8-byte integer is large enough for each
    // numeric type in the table and also serves the unknown type.
    void* address = c.type == RT_STRING ? static_cast<void*>(&text) : static_cast<void*>(&wide);
    EXPECT_EQ(c.accepted ? 1 : 0, header.AddVar(address, c.position, c.type, c.length));
    if (!c.accepted) {
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderAddVarTest,
    ::testing::Values(
        AddCase{"FirstFreeByte", 24, RT_INT64, 0, true}, AddCase{"IntoBaseFields", 23, RT_INT16, 0, false},
        AddCase{"LastBytesBeforeCrc", 252, RT_INT64, 0, false}, AddCase{"EndsAtCrc", 250, RT_INT64, 0, true},
        AddCase{"Int16EndsAtCrc", 253, RT_INT16, 0, true}, AddCase{"FarOutside", 1 << 30, RT_INT16, 0, false},
        AddCase{"Negative", -4, RT_INT16, 0, false}, AddCase{"TouchesBefore", 98, RT_INT32, 0, true},
        AddCase{"OverlapsBefore", 99, RT_INT32, 0, false}, AddCase{"OverlapsInside", 101, RT_INT16, 0, false},
        AddCase{"TouchesAfter", 102, RT_INT64, 0, true}, AddCase{"TextOverlaps", 90, RT_STRING, 20, false},
        AddCase{"TextFits", 90, RT_STRING, 19, true}, AddCase{"TextTooLong", 24, RT_STRING, 256, false},
        AddCase{"TextNegative", 24, RT_STRING, -1, false}, AddCase{"UnknownType", 30, 7, 0, false}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST(HeaderTest, AddVarRefusesNullAddress) {
    RCHeader header(kFileId, -1, kRecordSize);
    EXPECT_EQ(0, header.AddVar(nullptr, 30, RT_INT32, 0));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

// ---- damaged input -----------------------------------------------------------

struct DamageCase {
    const char* name;
    // Changes the bytes of a good file in place; it may also shorten them.
    std::function<void(std::vector<uint8_t>&)> damage;
    // The full text expected, which shows that the intended check refused the record and not an
    // earlier one.
    const char* message;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class HeaderDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Each case damages a good file and reads it into a record that already holds other values. The
// signature cases are not resealed and still expect the signature message, so the signature has to
// be checked before the checksum.
TEST_P(HeaderDamageTest, IsRejectedAndChangesNothing) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("damaged.bin");
    WriteSample(path);
    std::vector<uint8_t> bytes = ReadBytes(path);
    c.damage(bytes);
    WriteBytes(path, bytes);

    Record r(4);
    // Differs from the -7 in the file, as "kept" differs from "heading", so a variable filled
    // before the refusal would be noticed.
    r.v.pointCount = 31;
    r.v.userHead = "kept";
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    EXPECT_EQ(0, r.header.ReadFromFile(&io));
    EXPECT_EQ(KOR_ERR_FORMAT, LastErrorCode());
    EXPECT_EQ(c.message, LastErrorMessage());
    // In the TextLength case the fault lies at position 131, behind pointCount at 114. Storing
    // variables one by one while decoding would already have changed this one, so the checks must
    // be finished before the first value is stored.
    EXPECT_EQ(31, r.v.pointCount);
    EXPECT_STREQ("kept", r.v.userHead.Text());
    // The file holds subversion 1; 0 means the header's own fields were left alone as well.
    EXPECT_EQ(0, r.header.GetSubver());
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderDamageTest,
                         ::testing::Values(DamageCase{"Empty", [](std::vector<uint8_t>& b) { b.clear(); },
                                                      "file is too short for a header record (0 bytes)"},
                                           DamageCase{"OneByteShort", [](std::vector<uint8_t>& b) { b.resize(511); },
                                                      "file is too short for a header record (511 bytes)"},
                                           DamageCase{"Signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; },
                                                      "not a korlib header record (bad signature)"},
                                           DamageCase{"TextModeLineEnd", [](std::vector<uint8_t>& b) { b[6] = '\n'; },
                                                      "not a korlib header record (bad signature)"},
                                           DamageCase{"FormatVersion",
                                                      [](std::vector<uint8_t>& b) {
                                                          // Byte 8 is the low byte of the format version,
                                                          // which is 1 in a good record.
                                                          b[8] = 2;
                                                          Reseal(b);
                                                      },
                                                      "header record format version 2 is not 1"},
                                           DamageCase{"SizeField",
                                                      [](std::vector<uint8_t>& b) {
                                                          // The size is little-endian: 512 is stored as 0, 2,
                                                          // and the bytes 0, 1 set here give 256.
                                                          b[10] = 0;
                                                          b[11] = 1;
                                                          Reseal(b);
                                                      },
                                                      "header record size 256 is not 512"},
                                           DamageCase{"Checksum", [](std::vector<uint8_t>& b) { b[300] ^= 0x10; },
                                                      "header record is damaged (checksum mismatch)"},
                                           DamageCase{"FileId",
                                                      [](std::vector<uint8_t>& b) {
                                                          // The checksum is valid again after resealing, so
                                                          // the wrong identifier is left as the reason to
                                                          // refuse.
                                                          b[12] = 77;
                                                          Reseal(b);
                                                      },
                                                      "file identifier 77 is not 88"},
                                           DamageCase{"MajorRevision",
                                                      [](std::vector<uint8_t>& b) {
                                                          // The reading record was built with revision 4, so 3
                                                          // is a mismatch; with -1 it would be accepted.
                                                          b[16] = 3;
                                                          Reseal(b);
                                                      },
                                                      "major revision 3 is not 4"},
                                           DamageCase{"TextLength",
                                                      [](std::vector<uint8_t>& b) {
                                                          // One more than the 40 registered for the text. The
                                                          // checksum cannot catch this because it is
                                                          // recomputed, so the length needs a check of its
                                                          // own.
                                                          b[262] = 41;
                                                          Reseal(b);
                                                      },
                                                      "header text at position 131 holds 41 bytes, more than its 40"}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Whatever single byte of the record is changed, the read fails with a
// format error and the variables keep their values.
TEST(HeaderTest, EveryFlippedByteIsRejected) {
    TempDir dir;
    const std::string path = dir.File("flip.bin");
    WriteSample(path);
    const std::vector<uint8_t> good = ReadBytes(path);
    // No revision is demanded here, so a flip in the revision at byte 16 has to be caught by the
    // checksum.
    Record r;
    ASSERT_TRUE(r.ok);
    for (int at = 0; at < kRecordSize; ++at) {
        // The lowest and the highest bit of the byte, one at a time. A CRC detects any single
        // changed bit, and a flip in the stored checksum itself makes it differ from the computed
        // one.
        for (uint8_t mask : {0x01, 0x80}) {
            // Starts from the good bytes again, so that flips do not add up.
            std::vector<uint8_t> bytes = good;
            bytes[at] ^= mask;
            WriteBytes(path, bytes);
            // The file holds -7, so a 5 after the failed read shows that the variable was not
            // stored.
            r.v.pointCount = 5;
            RCIo io;
            io.SetFilename(path.c_str());
            ASSERT_KOR_OK(io.open(1));
            ASSERT_EQ(0, r.header.ReadFromFile(&io)) << "byte " << at;
            ASSERT_EQ(KOR_ERR_FORMAT, LastErrorCode()) << "byte " << at;
            ASSERT_EQ(5, r.v.pointCount) << "byte " << at;
        }
    }
}

TEST(HeaderTest, AnyRevisionIsReadWhenNoneIsDemanded) {
    TempDir dir;
    const std::string path = dir.File("rev.bin");
    WriteSample(path);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // A revision WriteSample does not write; resealing keeps the checksum from refusing it first.
    bytes[16] = 9;
    Reseal(bytes);
    WriteBytes(path, bytes);
    Record r(-1);
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    ASSERT_KOR_OK(r.header.ReadFromFile(&io));
    EXPECT_EQ(9, r.header.GetMajorRevision());
}

// ---- writing -----------------------------------------------------------------

TEST(HeaderTest, WriteGoesToOffsetZeroAndRestoresThePosition) {
    TempDir dir;
    const std::string path = dir.File("pos.bin");
    Record r;
    ASSERT_KOR_OK(r.header.Create(4, 1, KOR_STREAM_LITTLE_ENDIAN));
    r.v.pointCount = 2;
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(3));
    ASSERT_KOR_OK(io.seek(700, 0));
    // Four bytes from 700 leave the stream at 704, the position expected after the header write.
    ASSERT_KOR_OK(io.Put(int32_t{0x01020304}));
    ASSERT_KOR_OK(r.header.WriteToFile(&io, 1));
    int64_t position = 0;
    ASSERT_KOR_OK(io.tell(&position));
    EXPECT_EQ(704, position);
    // Written without a seek, so the bytes at 704 show that the stream really continues there and
    // does not merely report that position.
    ASSERT_KOR_OK(io.Put(int32_t{0x05060708}));  // continues where it was
    EXPECT_LE(r.header.GetCreationTime(), r.header.GetUpdateTime());
    ASSERT_KOR_OK(io.close());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(708u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "KORHDR\r\n", 8));
    EXPECT_EQ(2, I32At(bytes, 228));
    EXPECT_EQ(0x01020304, I32At(bytes, 700));
    EXPECT_EQ(0x05060708, I32At(bytes, 704));
}

TEST(HeaderTest, WriteFailsOnAStreamThatCannotWrite) {
    TempDir dir;
    const std::string path = dir.File("ro.bin");
    WriteSample(path);
    const std::vector<uint8_t> before = ReadBytes(path);
    Record r;
    // Revision 5 differs from the 4 in the file, so even a partly written record could change the
    // bytes compared below.
    ASSERT_KOR_OK(r.header.Create(5, 0, KOR_STREAM_LITTLE_ENDIAN));
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(1));
    EXPECT_EQ(0, r.header.WriteToFile(&io, 1));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    // The stream is closed before the comparison so that buffered output, if there were some,
    // would have reached the file.
    ASSERT_KOR_OK(io.close());
    EXPECT_EQ(before, ReadBytes(path));
    // Never given a name or opened. Both directions must report failure with 0, and so must the
    // null stream below.
    RCIo closed;
    EXPECT_EQ(0, r.header.WriteToFile(&closed, 1));
    EXPECT_EQ(0, r.header.ReadFromFile(&closed));
    EXPECT_EQ(0, r.header.WriteToFile(nullptr, 1));
}

TEST(HeaderTest, CreateAcceptsOnlyStreamCodes) {
    RCHeader header(kFileId, -1, kRecordSize);
    EXPECT_EQ(0, header.Create(4, 1, 7));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    // Create has to check the code before it stores anything: the refused call passed revision 4,
    // and the header still has 0.
    EXPECT_EQ(0, header.GetMajorRevision());
    ASSERT_KOR_OK(header.Create(4, 1, KOR_STREAM_BIG_ENDIAN));
    EXPECT_EQ(KOR_STREAM_BIG_ENDIAN, header.GetOpSys());
    // Both times must come from one clock value; two separate readings could differ when a second
    // passes between them.
    EXPECT_EQ(header.GetCreationTime(), header.GetUpdateTime());
}

TEST(HeaderTest, AssignmentCopiesValuesNotRegistrations) {
    RCHeader source(kFileId, -1, kRecordSize);
    ASSERT_KOR_OK(source.Create(6, 2, KOR_STREAM_BIG_ENDIAN));
    int32_t a = 0;
    // Takes position 30 in the source, so the target's own AddVar at 30 would be refused as an
    // overlap if the assignment carried registrations along.
    ASSERT_KOR_OK(source.AddVar(&a, 30, RT_INT32, 0));
    RCHeader target(kFileId, -1, kRecordSize);
    target = source;
    EXPECT_EQ(6, target.GetMajorRevision());
    EXPECT_EQ(2, target.GetSubver());
    EXPECT_EQ(KOR_STREAM_BIG_ENDIAN, target.GetOpSys());
    EXPECT_EQ(source.GetCreationTime(), target.GetCreationTime());
    int32_t b = 0;
    EXPECT_KOR_OK(target.AddVar(&b, 30, RT_INT32, 0));  // the position is still free there
}

TEST(HeaderTest, SizeOutsideTheRangeRefusesEveryRecordOperation) {
    // 127 and 65536 lie just outside the range, and 65536 also does not fit the record's 16-bit
    // size field. The constructor returns no result, so the refusal has to come from each later
    // call.
    for (int size : {0, 127, 65536}) {
        RCHeader header(kFileId, -1, size);
        int32_t v = 0;
        EXPECT_EQ(0, header.AddVar(&v, 30, RT_INT32, 0)) << size;
        RCIo io;
        // The stream is not open either, but the error expected is that of a bad argument, so the
        // size has to be checked before the stream.
        EXPECT_EQ(0, header.ReadFromFile(&io)) << size;
        EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode()) << size;
    }
}

}  // namespace
