// RCIo: value encodings, open modes, buffered seeks, end of file and lost
// writes, checked against the bytes on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "korlib.h"
#include "stream_window.h"
#include "test_support.h"

namespace {

using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ReadBytes;
using xrbtest::TempDir;
using xrbtest::WriteBytes;

constexpr size_t kWindow = kor::StreamWindow::kBytes;                              // the stream's buffer window
constexpr size_t kFillAlign = static_cast<size_t>(kor::StreamWindow::kFillAlign);  // where a fill starts
constexpr size_t kFirstFill = kor::StreamWindow::kFirstFillBytes;                  // a fill after a seek

struct OpenStream {
    explicit OpenStream(const std::string& path, int mode) {
        io.SetFilename(path.c_str());
        ok = io.open(mode) != 0;
    }
    RCIo io;
    bool ok = false;
};

// ---- encodings --------------------------------------------------------------

struct CodeCase {
    int code;
    bool bigEndian;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code " << c.code; }

class StreamCodeTest : public ::testing::TestWithParam<CodeCase> {};

// Every width goes out in the code's byte order and comes back unchanged.
TEST_P(StreamCodeTest, EveryWidthRoundTripsInItsByteOrder) {
    const CodeCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("values.bin");
    const int16_t i16 = static_cast<int16_t>(0x8102);
    const int32_t i32 = static_cast<int32_t>(0x81020304u);
    const int64_t i64 = static_cast<int64_t>(0x8102030405060708ull);
    const uint64_t u64 = 0xF1E2D3C4B5A69788ull;
    const float f32 = -1.5f;       // 0xBFC00000
    const double f64 = 1.0 / 3.0;  // 0x3FD5555555555555
    {
        OpenStream s(path, 3);
        ASSERT_TRUE(s.ok) << xrbtest::LastError();
        ASSERT_KOR_OK(s.io.StartWriteStream(c.code));
        ASSERT_KOR_OK(s.io.Put(i16));
        ASSERT_KOR_OK(s.io.Put(i32));
        ASSERT_KOR_OK(s.io.Put(i64));
        ASSERT_KOR_OK(s.io.Put(u64));
        ASSERT_KOR_OK(s.io.Put(f32));
        ASSERT_KOR_OK(s.io.Put(f64));
        int64_t count = -1;
        ASSERT_KOR_OK(s.io.FinishWriteStream(&count));
        EXPECT_EQ(2 + 4 + 8 + 8 + 4 + 8, count);
        ASSERT_KOR_OK(s.io.close());
    }
    std::vector<uint8_t> expected = {0x81, 0x02, 0x81, 0x02, 0x03, 0x04, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06,
                                     0x07, 0x08, 0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88, 0xBF, 0xC0,
                                     0x00, 0x00, 0x3F, 0xD5, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    if (!c.bigEndian) {
        // Reverse each value's bytes: widths 2, 4, 8, 8, 4, 8.
        size_t at = 0;
        for (size_t width : {2, 4, 8, 8, 4, 8}) {
            std::reverse(expected.begin() + static_cast<long>(at), expected.begin() + static_cast<long>(at + width));
            at += width;
        }
    }
    EXPECT_EQ(expected, ReadBytes(path));

    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok) << xrbtest::LastError();
    ASSERT_KOR_OK(s.io.StartReadStream(c.code));
    int16_t r16 = 0;
    int32_t r32 = 0;
    int64_t r64 = 0;
    uint64_t ru64 = 0;
    float rf32 = 0;
    double rf64 = 0;
    ASSERT_KOR_OK(s.io.Get(&r16));
    ASSERT_KOR_OK(s.io.Get(&r32));
    ASSERT_KOR_OK(s.io.Get(&r64));
    ASSERT_KOR_OK(s.io.Get(&ru64));
    ASSERT_KOR_OK(s.io.Get(&rf32));
    ASSERT_KOR_OK(s.io.Get(&rf64));
    EXPECT_EQ(i16, r16);
    EXPECT_EQ(i32, r32);
    EXPECT_EQ(i64, r64);
    EXPECT_EQ(u64, ru64);
    EXPECT_EQ(f32, rf32);
    EXPECT_EQ(f64, rf64);
    EXPECT_KOR_OK(s.io.FinishReadStream());
}

INSTANTIATE_TEST_SUITE_P(Codes, StreamCodeTest,
                         ::testing::Values(CodeCase{KOR_STREAM_LITTLE_ENDIAN, false},
                                           CodeCase{KOR_STREAM_BIG_ENDIAN, true}));

// NaN payloads and signed zeros travel as bits, not as values.
TEST(StreamTest, RealsTravelAsBits) {
    TempDir dir;
    const std::string path = dir.File("reals.bin");
    const uint64_t nanBits = 0x7FF0000000000123ull;
    double nan;
    std::memcpy(&nan, &nanBits, 8);
    {
        OpenStream s(path, 3);
        ASSERT_TRUE(s.ok);
        ASSERT_KOR_OK(s.io.StartWriteStream(KOR_STREAM_BIG_ENDIAN));
        ASSERT_KOR_OK(s.io.Put(nan));
        ASSERT_KOR_OK(s.io.Put(-0.0f));
        ASSERT_KOR_OK(s.io.close());
    }
    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok);
    ASSERT_KOR_OK(s.io.StartReadStream(KOR_STREAM_BIG_ENDIAN));
    double d = 0;
    float f = 0;
    ASSERT_KOR_OK(s.io.Get(&d));
    ASSERT_KOR_OK(s.io.Get(&f));
    uint64_t dBits;
    uint32_t fBits;
    std::memcpy(&dBits, &d, 8);
    std::memcpy(&fBits, &f, 4);
    EXPECT_EQ(nanBits, dBits);
    EXPECT_EQ(0x80000000u, fBits);
}

// A code that is not a stream code fails and blocks the following Put and
// Get calls until a valid code is started again.
TEST(StreamTest, InvalidCodeBlocksValuesUntilAValidCode) {
    TempDir dir;
    const std::string path = dir.File("codes.bin");
    OpenStream s(path, 3);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(0, s.io.StartWriteStream(7));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, s.io.Put(int32_t{1}));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    EXPECT_EQ(0, s.io.Size());
    ASSERT_KOR_OK(s.io.StartWriteStream(KOR_STREAM_LITTLE_ENDIAN));
    ASSERT_KOR_OK(s.io.Put(int32_t{5}));

    ASSERT_KOR_OK(s.io.seek(0, 0));
    EXPECT_EQ(0, s.io.StartReadStream(0));
    int32_t value = 99;
    EXPECT_EQ(0, s.io.Get(&value));
    EXPECT_EQ(99, value);
    int64_t position = -1;
    ASSERT_KOR_OK(s.io.tell(&position));
    EXPECT_EQ(0, position);
    ASSERT_KOR_OK(s.io.StartReadStream(KOR_STREAM_LITTLE_ENDIAN));
    ASSERT_KOR_OK(s.io.Get(&value));
    EXPECT_EQ(5, value);
}

// ---- modes -------------------------------------------------------------------

struct ModeCase {
    const char* name;
    int mode;
    bool fileExists;
    bool opens;
    bool canPut;
    bool keepsContent;  // the old bytes are still there after opening
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StreamModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StreamModeTest, OpensWritesAndKeepsAsTheModeSays) {
    const ModeCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("mode.bin");
    const std::vector<uint8_t> old = {1, 2, 3, 4, 5, 6, 7, 8};
    if (c.fileExists) WriteBytes(path, old);

    OpenStream s(path, c.mode);
    ASSERT_EQ(c.opens, s.ok) << xrbtest::LastError();
    if (!c.opens) {
        EXPECT_EQ(0, s.io.IsOpen());
        EXPECT_EQ(0, s.io.Mode());
        if (c.fileExists) {
            EXPECT_EQ(old, ReadBytes(path));
        }
        return;
    }
    EXPECT_EQ(c.mode, s.io.Mode());
    EXPECT_EQ(c.keepsContent ? static_cast<int64_t>(old.size()) : 0, s.io.Size());
    const int put = s.io.Put(int32_t{0x11223344});
    EXPECT_EQ(c.canPut ? 1 : 0, put);
    if (!c.canPut) {
        EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
        EXPECT_EQ("stream is open for reading only", LastErrorMessage());
    }
    EXPECT_KOR_OK(s.io.close());

    std::vector<uint8_t> expected = c.keepsContent ? old : std::vector<uint8_t>{};
    if (c.canPut) {
        const std::vector<uint8_t> value = {0x44, 0x33, 0x22, 0x11};
        if (expected.size() < value.size()) expected.resize(value.size());
        std::copy(value.begin(), value.end(), expected.begin());
    }
    EXPECT_EQ(expected, ReadBytes(path));
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamModeTest,
                         ::testing::Values(ModeCase{"ReadExisting", 1, true, true, false, true},
                                           ModeCase{"ReadMissing", 1, false, false, false, false},
                                           ModeCase{"UpdateExisting", 2, true, true, true, true},
                                           ModeCase{"UpdateMissing", 2, false, false, false, false},
                                           ModeCase{"CreateTruncates", 3, true, true, true, false},
                                           ModeCase{"CreateNew", 3, false, true, true, false},
                                           ModeCase{"CreateOnlyRefusesExisting", 4, true, false, false, true},
                                           ModeCase{"CreateOnlyNew", 4, false, true, true, false},
                                           ModeCase{"ModeZero", 0, true, false, false, true},
                                           ModeCase{"ModeFive", 5, true, false, false, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(StreamTest, ModeOneNeverWritesEvenAtClose) {
    TempDir dir;
    const std::string path = dir.File("read.bin");
    WriteBytes(path, std::vector<uint8_t>(100, 0xAB));
    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok);
    ASSERT_KOR_OK(s.io.seek(50, 0));
    EXPECT_EQ(0, s.io.PutBytes("xyz", 3));
    EXPECT_EQ(0, s.io.Put(1.0));
    EXPECT_KOR_OK(s.io.Flush());
    EXPECT_KOR_OK(s.io.close());
    EXPECT_EQ(std::vector<uint8_t>(100, 0xAB), ReadBytes(path));
}

TEST(StreamTest, ClosedStreamRefusesEverything) {
    TempDir dir;
    RCIo io;
    int32_t value = 3;
    int64_t position = 0;
    EXPECT_EQ(0, io.Put(value));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    EXPECT_EQ(0, io.Get(&value));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    EXPECT_EQ(0, io.seek(0, 0));
    EXPECT_EQ(0, io.tell(&position));
    EXPECT_EQ(0, io.close());
    EXPECT_EQ(0, io.open(3));  // no file name
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());

    io.SetFilename(dir.File("missing/deeper.bin").c_str());
    EXPECT_EQ(0, io.open(3));
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
    EXPECT_EQ(0, io.IsOpen());
}

// What is not a regular file is refused in every mode, at once: a FIFO
// without a writer would hold a blocking open forever, and a device or a
// directory is no file to read or write.
TEST(StreamTest, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string path;
        const char* kind;
    };
    const Case cases[] = {{fifo, "a FIFO"}, {"/dev/null", "a character device"}, {dir.path(), "a directory"}};
    for (const Case& c : cases) {
        for (const int mode : {1, 2, 3}) {
            RCIo io;
            io.SetFilename(c.path.c_str());
            EXPECT_EQ(0, io.open(mode)) << c.path << " mode " << mode;
            EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
            EXPECT_EQ("cannot open '" + c.path + "': it is " + c.kind + ", not a regular file", LastErrorMessage())
                << "mode " << mode;
            EXPECT_EQ(0, io.IsOpen());
        }
    }
}

TEST(StreamTest, CHostsCreateAndClose) {
    TempDir dir;
    const std::string path = dir.File("c.bin");
    RCIo* stream = RFIoCreate(path.c_str(), 4);
    ASSERT_NE(nullptr, stream) << xrbtest::LastError();
    ASSERT_KOR_OK(stream->Put(int16_t{0x0102}));
    EXPECT_KOR_OK(RFIoClose(stream));
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x01}), ReadBytes(path));
    EXPECT_EQ(nullptr, RFIoCreate(path.c_str(), 4));  // exists now
    EXPECT_EQ(nullptr, RFIoCreate(nullptr, 3));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

// ---- positions ---------------------------------------------------------------

TEST(StreamTest, SeekOriginsAndLimits) {
    TempDir dir;
    OpenStream s(dir.File("seek.bin"), 3);
    ASSERT_TRUE(s.ok);
    ASSERT_KOR_OK(s.io.PutBytes("0123456789", 10));
    int64_t position = -1;
    ASSERT_KOR_OK(s.io.seek(-3, 2));
    ASSERT_KOR_OK(s.io.tell(&position));
    EXPECT_EQ(7, position);
    ASSERT_KOR_OK(s.io.seek(-2, 1));
    ASSERT_KOR_OK(s.io.tell(&position));
    EXPECT_EQ(5, position);
    EXPECT_EQ(5, s.io.Remaining());

    EXPECT_EQ(0, s.io.seek(-6, 1));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, s.io.seek(-1, 0));
    EXPECT_EQ(0, s.io.seek(1, 3));
    EXPECT_EQ(0, s.io.seek(std::numeric_limits<int64_t>::max(), 2));
    ASSERT_KOR_OK(s.io.tell(&position));
    EXPECT_EQ(5, position);  // failed seeks leave the position

    // Beyond the end is a valid position; writing there leaves a zero gap.
    ASSERT_KOR_OK(s.io.seek(20, 0));
    EXPECT_EQ(0, s.io.Remaining());
    ASSERT_KOR_OK(s.io.PutBytes("ab", 2));
    EXPECT_EQ(22, s.io.Size());
    ASSERT_KOR_OK(s.io.seek(8, 0));
    char got[14];
    ASSERT_KOR_OK(s.io.GetBytes(got, sizeof got));
    EXPECT_EQ(0, std::memcmp("89\0\0\0\0\0\0\0\0\0\0ab", got, sizeof got));
}

TEST(StreamTest, ReadPastTheEndFailsAndReadsNothing) {
    TempDir dir;
    const std::string path = dir.File("short.bin");
    WriteBytes(path, {1, 2, 3, 4, 5, 6});
    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok);
    ASSERT_KOR_OK(s.io.seek(3, 0));
    int32_t value = 77;
    EXPECT_EQ(0, s.io.Get(&value));
    EXPECT_EQ(KOR_ERR_FORMAT, LastErrorCode());
    EXPECT_EQ("unexpected end of file at offset 3", LastErrorMessage());
    EXPECT_EQ(77, value);
    uint8_t bytes[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, s.io.GetBytes(bytes, 4));
    EXPECT_EQ(9, bytes[0]);
    int64_t position = -1;
    ASSERT_KOR_OK(s.io.tell(&position));
    EXPECT_EQ(3, position);
    int16_t small = 0;
    ASSERT_KOR_OK(s.io.Get(&small));  // what is there is still readable
    EXPECT_EQ(0x0504, small);
    ASSERT_KOR_OK(s.io.seek(100, 0));
    EXPECT_EQ(0, s.io.Get(&small));
    EXPECT_EQ("unexpected end of file at offset 100", LastErrorMessage());
}

// The data-point pattern: a 62-byte record with its link at byte 8, H
// histogram bytes, a seek back to patch the link, a seek to the end. Run
// long enough to cross the window many times, with reads in between, and
// compare with a model of the file.
TEST(StreamTest, LinkPatchPatternMatchesTheBytesOnDisk) {
    TempDir dir;
    const std::string path = dir.File("chain.bin");
    constexpr int64_t kRecord = 62;
    constexpr int64_t kStart = 512;
    std::vector<uint8_t> model(kStart, 0);
    std::mt19937 random(12345);
    std::vector<int64_t> starts;
    {
        OpenStream s(path, 3);
        ASSERT_TRUE(s.ok);
        ASSERT_KOR_OK(s.io.seek(kStart, 0));
        int64_t at = kStart;
        for (int point = 0; point < 20000; ++point) {
            starts.push_back(at);
            ASSERT_KOR_OK(s.io.StartWriteStream(KOR_STREAM_LITTLE_ENDIAN));
            ASSERT_KOR_OK(s.io.Put(int32_t{point}));
            ASSERT_KOR_OK(s.io.Put(int32_t{-point}));
            ASSERT_KOR_OK(s.io.Put(int64_t{0}));
            std::vector<uint8_t> rest(kRecord - 16);
            for (auto& b : rest) b = static_cast<uint8_t>(random());
            ASSERT_KOR_OK(s.io.PutBytes(rest.data(), rest.size()));
            int64_t length = 0;
            ASSERT_KOR_OK(s.io.FinishWriteStream(&length));
            ASSERT_EQ(kRecord, length);
            // Some histograms are larger than the window.
            const size_t h = point % 997 == 0 ? kWindow + 1234 : 48 + 12 * (random() % 40);
            std::vector<uint8_t> hist(h);
            for (auto& b : hist) b = static_cast<uint8_t>(random());
            ASSERT_KOR_OK(s.io.PutBytes(hist.data(), hist.size()));
            int64_t end = 0;
            ASSERT_KOR_OK(s.io.tell(&end));
            ASSERT_EQ(at + kRecord + static_cast<int64_t>(h), end);
            ASSERT_KOR_OK(s.io.seek(8 - static_cast<int64_t>(h) - kRecord, 1));
            ASSERT_KOR_OK(s.io.StartWriteStream(KOR_STREAM_LITTLE_ENDIAN));
            ASSERT_KOR_OK(s.io.Put(static_cast<uint64_t>(end)));
            ASSERT_KOR_OK(s.io.FinishWriteStream(nullptr));
            ASSERT_KOR_OK(s.io.seek(end, 0));

            std::vector<uint8_t> record(kRecord);
            for (int i = 0; i < 4; ++i) {
                record[i] = static_cast<uint8_t>(static_cast<uint32_t>(point) >> (8 * i));
                record[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(-point) >> (8 * i));
            }
            for (int i = 0; i < 8; ++i) record[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(end) >> (8 * i));
            std::copy(rest.begin(), rest.end(), record.begin() + 16);
            model.insert(model.end(), record.begin(), record.end());
            model.insert(model.end(), hist.begin(), hist.end());

            // Now and then read back an earlier record's link through the
            // stream, then carry on writing at the end.
            if (point % 101 == 0) {
                const int64_t earlier = starts[random() % starts.size()];
                ASSERT_KOR_OK(s.io.seek(earlier + 8, 0));
                int64_t link = 0;
                ASSERT_KOR_OK(s.io.Get(&link));
                ASSERT_EQ(xrbtest::I64At(model, static_cast<size_t>(earlier + 8)), link);
                ASSERT_KOR_OK(s.io.seek(0, 2));
            }
            at = end;
        }
        EXPECT_EQ(static_cast<int64_t>(model.size()), s.io.Size());
        ASSERT_KOR_OK(s.io.close());
    }
    ASSERT_EQ(model, ReadBytes(path));

    // Walk the chain in a read-only stream.
    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok);
    int64_t at = kStart;
    for (size_t k = 0; k < starts.size(); ++k) {
        ASSERT_EQ(starts[k], at);
        ASSERT_KOR_OK(s.io.seek(at, 0));
        int32_t node = -1, element = 1;
        int64_t link = 0;
        ASSERT_KOR_OK(s.io.Get(&node));
        ASSERT_KOR_OK(s.io.Get(&element));
        ASSERT_KOR_OK(s.io.Get(&link));
        ASSERT_EQ(static_cast<int32_t>(k), node);
        ASSERT_EQ(-static_cast<int32_t>(k), element);
        at = link;
    }
    EXPECT_EQ(s.io.Size(), at);
}

// Random writes, reads and seeks over a file of several windows, in mode 2,
// against a model.
TEST(StreamTest, RandomAccessAcrossWindowsMatchesAModel) {
    TempDir dir;
    const std::string path = dir.File("random.bin");
    std::vector<uint8_t> model(3 * kWindow + 777);
    std::mt19937 random(99);
    for (auto& b : model) b = static_cast<uint8_t>(random());
    WriteBytes(path, model);

    OpenStream s(path, 2);
    ASSERT_TRUE(s.ok);
    for (int step = 0; step < 5000; ++step) {
        const size_t length = step % 50 == 0 ? kWindow + random() % 1000 : 1 + random() % 64;
        const size_t at = random() % (model.size() + 16);
        ASSERT_KOR_OK(s.io.seek(static_cast<int64_t>(at), 0));
        if (random() % 2 == 0) {
            std::vector<uint8_t> data(length);
            for (auto& b : data) b = static_cast<uint8_t>(random());
            ASSERT_KOR_OK(s.io.PutBytes(data.data(), data.size()));
            if (model.size() < at + length) model.resize(at + length);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(at));
        } else {
            std::vector<uint8_t> got(length);
            const bool fits = at + length <= model.size();
            ASSERT_EQ(fits ? 1 : 0, s.io.GetBytes(got.data(), got.size())) << "step " << step;
            if (fits) {
                ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + static_cast<long>(at)))
                    << "step " << step;
            }
        }
        ASSERT_EQ(static_cast<int64_t>(model.size()), s.io.Size());
    }
    ASSERT_KOR_OK(s.io.close());
    EXPECT_EQ(model, ReadBytes(path));
}

// Bytes this process has passed to read calls so far (rchar), or -1 when
// the system does not tell.
long long BytesReadByProcess() {
    const std::vector<uint8_t> io = ReadBytes("/proc/self/io");
    const std::string text(io.begin(), io.end());
    const size_t at = text.find("rchar: ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + 7));
}

// After a seek away from the window the stream reads a small fill, and a
// scan from there grows its fills; every byte read is the file's, across
// fills of every size, reads that straddle a fill's end, a read nearly as
// large as the window from an unaligned position, and the end of the file.
TEST(StreamTest, ReadsAfterASeekMatchTheFileAcrossGrowingFills) {
    TempDir dir;
    const std::string path = dir.File("fills.bin");
    std::vector<uint8_t> model(2 * kWindow + 12345);
    std::mt19937 random(7);
    for (auto& b : model) b = static_cast<uint8_t>(random());
    WriteBytes(path, model);

    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok);
    for (const size_t start : {size_t{5003}, size_t{0}, kWindow - 3, model.size() - 100}) {
        ASSERT_KOR_OK(s.io.seek(static_cast<int64_t>(start), 0));
        size_t at = start;
        while (at < model.size()) {
            const size_t want = std::min<size_t>(model.size() - at, 1 + random() % 700);
            std::vector<uint8_t> got(want);
            ASSERT_KOR_OK(s.io.GetBytes(got.data(), got.size()));
            ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + static_cast<long>(at))) << "at " << at;
            at += want;
        }
        uint8_t beyond = 0;
        EXPECT_EQ(0, s.io.GetBytes(&beyond, 1));
    }
    // Larger than what remains of an aligned window behind the position.
    const size_t far = kFillAlign + 4000;
    std::vector<uint8_t> big(kWindow - 10);
    ASSERT_KOR_OK(s.io.seek(static_cast<int64_t>(far), 0));
    ASSERT_KOR_OK(s.io.GetBytes(big.data(), big.size()));
    EXPECT_TRUE(std::equal(big.begin(), big.end(), model.begin() + static_cast<long>(far)));
    // A value that straddles the end of the first fill after a seek, read
    // through the slow path.
    ASSERT_KOR_OK(s.io.seek(static_cast<int64_t>(kWindow + kFirstFill - 2), 0));
    int32_t value = 0;
    uint32_t expected = 0;
    std::memcpy(&expected, model.data() + kWindow + kFirstFill - 2, 4);
    ASSERT_KOR_OK(s.io.Get(&value));
    EXPECT_EQ(expected, static_cast<uint32_t>(value));
}

// A positioned read of a few hundred bytes in a large file reads a small
// fill, not a whole window; a scan of the whole file reads it about once.
TEST(StreamTest, PositionedReadLoadsLittleAndAScanReadsTheFileOnce) {
    if (BytesReadByProcess() < 0) GTEST_SKIP() << "no /proc/self/io";
    TempDir dir;
    const std::string path = dir.File("little.bin");
    const std::vector<uint8_t> model(4 * kWindow, 0x5a);
    WriteBytes(path, model);

    OpenStream s(path, 1);
    ASSERT_TRUE(s.ok);
    uint8_t record[700];
    for (const size_t at : {size_t{3 * kWindow + 777}, size_t{kWindow / 2}, size_t{12}}) {
        const long long before = BytesReadByProcess();
        ASSERT_KOR_OK(s.io.seek(static_cast<int64_t>(at), 0));
        ASSERT_KOR_OK(s.io.GetBytes(record, sizeof record));
        const long long read = BytesReadByProcess() - before;
        EXPECT_GE(read, static_cast<long long>(sizeof record));
        EXPECT_LE(read, 16 * 1024) << "at " << at;
    }
    const long long before = BytesReadByProcess();
    ASSERT_KOR_OK(s.io.seek(0, 0));
    for (size_t at = 0; at < model.size(); at += sizeof record / 2) {
        ASSERT_KOR_OK(s.io.GetBytes(record, std::min(sizeof record / 2, model.size() - at)));
    }
    const long long read = BytesReadByProcess() - before;
    EXPECT_GE(read, static_cast<long long>(model.size()));
    EXPECT_LE(read, static_cast<long long>(model.size() + kWindow));
}

TEST(StreamTest, FlushPutsBufferedBytesOnDisk) {
    TempDir dir;
    const std::string path = dir.File("flush.bin");
    OpenStream s(path, 3);
    ASSERT_TRUE(s.ok);
    ASSERT_KOR_OK(s.io.Put(int32_t{-1}));
    EXPECT_TRUE(ReadBytes(path).empty());  // still in the window
    ASSERT_KOR_OK(s.io.Flush());
    EXPECT_EQ(std::vector<uint8_t>(4, 0xFF), ReadBytes(path));
}

// ---- lost writes -------------------------------------------------------------

// A file may not grow past kLimit: a flush that needs more fails with EFBIG,
// the way a write to a full disk fails with ENOSPC.
constexpr int64_t kLimit = 4096;

// Puts int64 values 0, 1, ... until one fails; gives how many succeeded.
int PutUntilFailure(RCIo& io, int most) {
    for (int i = 0; i < most; ++i) {
        if (io.Put(int64_t{i}) == 0) return i;
    }
    return most;
}

// The loss surfaces when the window flushes, and stays until a Retry.
TEST(StreamTest, WriteErrorIsStickyAndReported) {
    TempDir dir;
    const std::string path = dir.File("full.bin");
    xrbtest::FileSizeLimit limit(kLimit);
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(3));
    const int puts = static_cast<int>(kWindow / 8) + 8;
    ASSERT_EQ(static_cast<int>(kWindow / 8), PutUntilFailure(io, puts));  // the Put that needed the flush
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
    EXPECT_NE(std::string::npos, LastErrorMessage().find(std::strerror(EFBIG))) << LastErrorMessage();
    EXPECT_EQ(1, io.Failed());

    EXPECT_EQ(0, io.Put(int16_t{1}));
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
    EXPECT_EQ(0, io.PutBytes("x", 1));
    EXPECT_EQ(0, io.FinishWriteStream(nullptr));
    EXPECT_EQ(0, io.Flush());
    EXPECT_EQ(0, io.Sync());
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
    EXPECT_EQ(0, io.Retry());  // still no room
    EXPECT_NE(std::string::npos, LastErrorMessage().find(std::strerror(EFBIG))) << LastErrorMessage();
    RFErrorClear();
    EXPECT_EQ(0, io.close());
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
    EXPECT_EQ(0, io.IsOpen());
}

// Once there is room again, Retry writes the buffered bytes and the stream
// goes on: every value put before the failure reaches the file.
TEST(StreamTest, RetryWritesTheBufferedBytesOnceThereIsRoom) {
    TempDir dir;
    const std::string path = dir.File("room.bin");
    xrbtest::FileSizeLimit limit(kLimit);
    RCIo io;
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(3));
    const int stored = PutUntilFailure(io, static_cast<int>(kWindow / 8) + 8);
    ASSERT_EQ(static_cast<int>(kWindow / 8), stored);
    limit.Lift();
    ASSERT_KOR_OK(io.Retry());
    EXPECT_EQ(0, io.Failed());
    // The failed Put is the caller's to repeat.
    ASSERT_KOR_OK(io.Put(int64_t{stored}));
    ASSERT_KOR_OK(io.close());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(kWindow + 8, bytes.size());
    for (int i = 0; i <= stored; ++i) ASSERT_EQ(i, xrbtest::I64At(bytes, static_cast<size_t>(i) * 8)) << i;
}

TEST(StreamTest, WriteErrorSurfacesAtExplicitFlushAndClose) {
    TempDir dir;
    const std::string path = dir.File("flush.bin");
    xrbtest::FileSizeLimit limit(0);
    {
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_KOR_OK(io.open(3));
        ASSERT_KOR_OK(io.Put(int32_t{1}));  // buffered: no error yet
        EXPECT_EQ(0, io.Flush());
        EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
        EXPECT_EQ(0, io.close());
    }
    RCIo* stream = RFIoCreate(path.c_str(), 2);
    ASSERT_NE(nullptr, stream);
    ASSERT_KOR_OK(stream->Put(2.5));
    RFErrorClear();
    EXPECT_EQ(0, RFIoClose(stream));
    EXPECT_EQ(KOR_ERR_IO, LastErrorCode());
}

// The destructor closes an open stream, flushing it; a loss it cannot
// report leaves the caller's last error alone.
TEST(StreamTest, DestructorFlushesAndKeepsTheLastError) {
    TempDir dir;
    const std::string path = dir.File("dtor.bin");
    {
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_KOR_OK(io.open(3));
        ASSERT_KOR_OK(io.Put(int32_t{0x0A0B0C0D}));
    }
    EXPECT_EQ((std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}), ReadBytes(path));
    xrbtest::FileSizeLimit limit(0);
    {
        RCIo io;
        io.SetFilename(dir.File("lost.bin").c_str());
        ASSERT_KOR_OK(io.open(3));
        ASSERT_KOR_OK(io.Put(int32_t{1}));
        RFErrorSet(-1234, "the caller's error", "Caller", 0);
    }
    EXPECT_EQ(-1234, LastErrorCode());
    EXPECT_EQ("the caller's error", LastErrorMessage());
}

// A stream can be opened again after a failure and starts clean.
TEST(StreamTest, ReopenAfterFailureStartsClean) {
    TempDir dir;
    RCIo io;
    {
        xrbtest::FileSizeLimit limit(0);
        io.SetFilename(dir.File("lost.bin").c_str());
        ASSERT_KOR_OK(io.open(3));
        ASSERT_KOR_OK(io.StartWriteStream(KOR_STREAM_BIG_ENDIAN));
        ASSERT_KOR_OK(io.Put(int32_t{1}));
        EXPECT_EQ(0, io.close());
    }
    const std::string path = dir.File("again.bin");
    io.SetFilename(path.c_str());
    ASSERT_KOR_OK(io.open(3));
    ASSERT_KOR_OK(io.Put(int32_t{1}));  // code 101 again after open
    ASSERT_KOR_OK(io.close());
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), ReadBytes(path));
}

// Truncate cuts the file behind buffered bytes it has flushed first.
TEST(StreamTest, TruncateFlushesAndCuts) {
    TempDir dir;
    const std::string path = dir.File("cut.bin");
    OpenStream s(path, 3);
    ASSERT_TRUE(s.ok);
    ASSERT_KOR_OK(s.io.PutBytes("abcdef", 6));
    ASSERT_KOR_OK(s.io.Truncate(4));
    EXPECT_EQ(4, s.io.Size());
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c', 'd'}), ReadBytes(path));
    EXPECT_EQ(0, s.io.Truncate(-1));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    ASSERT_KOR_OK(s.io.close());
}

TEST(StreamTest, RemoveTakesTheFileAndAcceptsAnAbsentOne) {
    TempDir dir;
    const std::string path = dir.File("gone.bin");
    WriteBytes(path, {1, 2, 3});
    ASSERT_KOR_OK(RFIoRemove(path.c_str()));
    EXPECT_FALSE(xrbtest::FileExists(path));
    EXPECT_KOR_OK(RFIoRemove(path.c_str()));
    EXPECT_EQ(0, RFIoRemove(nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
}

}  // namespace
