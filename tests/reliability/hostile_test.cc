// Hostile counts: header records that claim 2^31-1 points or a dataEnd near
// 2^63, parameter blocks that claim 2^31-1 load cases or materials, and
// histogram and data-set forms that claim 2^40 bins or 2^32-1 sets, keys or
// text bytes. Each open or read must fail with an error, make few reads and
// allocations, and hold no more heap than the file's size justifies.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_meter.h"
#include "crc32c.h"
#include "fault.h"
#include "korlib.h"
#include "report.h"
#include "sample.h"
#include "test_support.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace {

namespace fault = kor::fault;
using Bytes = std::vector<uint8_t>;

void PutLe(Bytes* b, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) b->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutF64(Bytes* b, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutLe(b, bits, 8);
}

void PutCrc(Bytes* b) { PutLe(b, kor::Crc32c(0, b->data(), b->size()), 4); }

void PutText(Bytes* b, const std::string& text) {
    PutLe(b, text.size(), 4);
    b->insert(b->end(), text.begin(), text.end());
}

// A histogram form (form code 3) claiming a shape and a number of entries,
// with `entries` actual entries and a valid checksum.
Bytes HistogramForm(uint32_t rangeBins, uint32_t meanBins, uint32_t claimed, uint32_t entries) {
    Bytes b = {'K', 'H', 'S', 'T', 1, 3, 0, 0};
    PutLe(&b, rangeBins, 4);
    PutLe(&b, meanBins, 4);
    PutF64(&b, 1.0);
    PutF64(&b, meanBins == 1 ? 0.0 : -1.0);
    PutF64(&b, 1.0);
    PutLe(&b, claimed, 4);
    for (uint32_t i = 0; i < entries; ++i) {
        PutLe(&b, i, 4);
        PutF64(&b, 1.0);
    }
    PutCrc(&b);
    return b;
}

// A data-set form around `body`, claiming `length` body bytes (the true
// length when -1), with a valid checksum.
Bytes DataSetForm(const Bytes& body, int64_t length = -1) {
    Bytes b = {'K', 'M', 'S', 'D'};
    PutLe(&b, 1, 2);
    PutLe(&b, 0, 2);
    PutLe(&b, length < 0 ? body.size() : static_cast<uint64_t>(length), 4);
    b.insert(b.end(), body.begin(), body.end());
    PutCrc(&b);
    return b;
}

// Rewrites the header record of `path` as the library writes it, with the
// given point count and dataEnd.
bool WriteHeader(const std::string& path, int32_t pointCount, int64_t dataEnd) {
    RCIo io;
    io.SetFilename(path.c_str());
    if (io.open(2) == 0) return false;
    int32_t count = pointCount;
    int64_t end = dataEnd;
    uint16_t partial = 0, dataSource = 7;
    RCString heading("hostile");
    int32_t worst = 1;
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    bool ok = header.AddVar(&count, XRB_POS_POINT_COUNT, RT_INT32, 0) != 0 &&
              header.AddVar(&end, XRB_POS_DATA_END, RT_INT64, 0) != 0 &&
              header.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) != 0 &&
              header.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) != 0 &&
              header.AddVar(&heading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) != 0 &&
              header.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0) != 0 &&
              header.Create(XRB_MAJOR_REVISION, XRB_SUB_VERSION, XRB_STREAM_CODE) != 0 &&
              header.WriteToFile(&io, 1) != 0;
    return (io.close() != 0) && ok;
}

struct Cost {
    xrbtest::HeapUse heap;
    long reads = 0;
    long allocations = 0;  // RFRealloc calls
};

Cost Measure(const std::function<void()>& body) {
    fault::Disarm();
    xrbtest::HeapMeterStart();
    body();
    Cost c;
    c.heap = xrbtest::HeapMeterStop();
    c.reads = fault::Count(fault::kRead);
    c.allocations = fault::Count(fault::kAllocation);
    return c;
}

class HostileCounts : public ::testing::Test {
protected:
    void SetUp() override {
        plan_.points = 2;
        plan_.loadCases = 1;
        plan_.materials = 1;
        base_ = dir_.File("base.xrb");
        ASSERT_TRUE(xrbfuzz::WriteSample(base_, plan_));
        bytes_ = xrbfuzz::FileBytes(base_);
        for (const auto& e : xrbfuzz::FileLayout(base_))
            if (e.part == "parameter block") dataEnd_ = e.begin;
        ASSERT_GT(dataEnd_, XRB_DATA_START);
        // What reading the whole valid file costs.
        normal_ = Measure([&] { EXPECT_TRUE(xrbfuzz::ReadSnapshot(base_).Complete()); });
        rows_.push_back(
            {"input", "bytes", "outcome", "peak heap (bytes)", "largest request (bytes)", "reads", "RFRealloc calls"});
        rows_.push_back({"valid file, read whole", std::to_string(bytes_.size()), "reads whole",
                         std::to_string(normal_.heap.peak), std::to_string(normal_.heap.largestRequest),
                         std::to_string(normal_.reads), std::to_string(normal_.allocations)});
    }

    void TearDown() override {
        xrbtest::WriteReportTable(
            "hostile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()), rows_);
    }

    // The heap that reading `size` bytes may take: what the valid file takes
    // (buffers and sets of the schemas), twice, plus 16 bytes per byte of
    // input.
    int64_t Budget(size_t size) const {
        return 2 * std::max<int64_t>(normal_.heap.peak, 1 << 20) + 16 * static_cast<int64_t>(size);
    }

    void CheckCost(const std::string& what, size_t size, const Cost& c, const std::string& outcome) {
        rows_.push_back({what, std::to_string(size), outcome, std::to_string(c.heap.peak),
                         std::to_string(c.heap.largestRequest), std::to_string(c.reads),
                         std::to_string(c.allocations)});
        EXPECT_LE(c.heap.peak, Budget(size)) << what;
        EXPECT_LE(static_cast<int64_t>(c.heap.largestRequest), Budget(size)) << what;
        EXPECT_LE(c.reads, normal_.reads + 16) << what << ": reads";
        EXPECT_LE(c.allocations, 2 * normal_.allocations + 64) << what << ": allocations";
    }

    // Opens `path` in mode 1 and reads it whole; it must fail somewhere with
    // an error that has a code.
    void ExpectFileFails(const std::string& what, const std::string& path) {
        xrbfuzz::FileSnapshot s;
        const Cost c = Measure([&] { s = xrbfuzz::ReadSnapshot(path); });
        ASSERT_FALSE(s.failures.empty()) << what << ": read whole without an error";
        EXPECT_NE(s.failures[0].code, 0) << what << ": " << s.failures[0].Describe();
        const std::string outcome = (s.opened ? "opens; " : "") + s.failures[0].message;
        CheckCost(what, xrbfuzz::FileBytes(path).size(), c, outcome);
    }

    // Reads `form` with a deserialiser; it must fail with KOR_ERR_FORMAT.
    void ExpectFormFails(const std::string& what, const Bytes& form, bool histogram) {
        const std::string path = dir_.File("form.bin");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(path, form));
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_NE(io.open(1), 0);
        const int h = histogram ? RFHistCreate() : RFMultiSetDataCreate("hostile");
        ASSERT_NE(h, 0);
        int result = 1;
        RFErrorClear();
        const Cost c = Measure([&] {
            int64_t length = 0;
            result = histogram ? RFHistSerialise(h, &io, 1, &length, 0) : RFMultiSetDataSerialise(h, &io, 1, &length);
        });
        const std::string error = xrbtest::LastError();
        EXPECT_EQ(result, 0) << what;
        EXPECT_EQ(xrbtest::LastErrorCode(), KOR_ERR_FORMAT) << what << ": " << error;
        CheckCost(what, form.size(), c, xrbtest::LastErrorMessage());
        histogram ? RFHistRelease(h) : RFMultiSetDataRelease(h);
        io.close();
    }

    // The base file with the totals of its parameter block changed in place
    // (a long keeps its width), checksum and all.
    Bytes WithTotals(int loads, int materials) {
        RCIo in;
        in.SetFilename(base_.c_str());
        EXPECT_NE(in.open(1), 0);
        EXPECT_NE(in.seek(dataEnd_, 0), 0);
        // The form's body begins with the data set's name (uint32 length,
        // bytes); a set of that name writes the same form back.
        const size_t at = static_cast<size_t>(dataEnd_) + 12;
        const uint32_t nameLength = static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
                                    static_cast<uint32_t>(bytes_[at + 2]) << 16 |
                                    static_cast<uint32_t>(bytes_[at + 3]) << 24;
        EXPECT_LT(nameLength, 256u);
        const std::string name(bytes_.begin() + static_cast<int64_t>(at) + 4,
                               bytes_.begin() + static_cast<int64_t>(at) + 4 + nameLength);
        const int h = RFMultiSetDataCreate(name.c_str());
        int64_t length = 0;
        EXPECT_NE(RFMultiSetDataSerialise(h, &in, 1, &length), 0) << xrbtest::LastError();
        in.close();
        EXPECT_NE(RFMultiSetDataSetLong(h, "XRBParameter", "LoadCaseTotal", loads), 0);
        EXPECT_NE(RFMultiSetDataSetLong(h, "XRBParameter", "MaterialTotal", materials), 0);
        const std::string path = dir_.File("totals.bin");
        EXPECT_TRUE(xrbfuzz::PutFileBytes(path, bytes_));
        RCIo out;
        out.SetFilename(path.c_str());
        EXPECT_NE(out.open(2), 0);
        EXPECT_NE(out.seek(dataEnd_, 0), 0);
        int64_t written = 0;
        EXPECT_NE(RFMultiSetDataSerialise(h, &out, 0, &written), 0) << xrbtest::LastError();
        EXPECT_NE(out.close(), 0);
        EXPECT_EQ(written, length);
        RFMultiSetDataRelease(h);
        return xrbfuzz::FileBytes(path);
    }

    // The base file with the header record rewritten.
    std::string WithHeader(int32_t pointCount, int64_t dataEnd) {
        const std::string path = dir_.File("hostile.xrb");
        EXPECT_TRUE(xrbfuzz::PutFileBytes(path, bytes_));
        EXPECT_TRUE(WriteHeader(path, pointCount, dataEnd));
        return path;
    }

    xrbtest::TempDir dir_;
    xrbfuzz::SamplePlan plan_;
    std::string base_;
    Bytes bytes_;
    int64_t dataEnd_ = 0;
    Cost normal_;
    xrbtest::ReportRows rows_;
};

TEST_F(HostileCounts, HeaderRecordsClaimingHugePointCountsOrDataEndsFailQuickly) {
    constexpr int64_t kKeep = INT64_MIN + 1;  // the file's own dataEnd
    const struct {
        const char* what;
        int32_t pointCount;
        int64_t dataEnd;
    } cases[] = {
        {"pointCount 2^31-1", INT32_MAX, kKeep},
        {"pointCount 2^31-1, dataEnd to match", INT32_MAX, XRB_DATA_START + int64_t{XRB_RECORD_SIZE} * INT32_MAX},
        {"dataEnd 2^63-512", 2, INT64_MAX - 511},
        {"dataEnd 2^63-1", 2, INT64_MAX},
        {"pointCount 2^31-1, dataEnd 2^63-1", INT32_MAX, INT64_MAX},
        {"pointCount -1", -1, kKeep},
        {"pointCount -2^31", INT32_MIN, kKeep},
        {"pointCount 3, one more than stored", 3, kKeep},
        {"dataEnd -1", 2, -1},
        {"dataEnd -2^63", 2, INT64_MIN},
        {"dataEnd 0", 0, 0},
    };
    for (const auto& c : cases)
        ExpectFileFails(c.what, WithHeader(c.pointCount, c.dataEnd == kKeep ? dataEnd_ : c.dataEnd));
}

TEST_F(HostileCounts, ParameterBlocksClaimingHugeTotalsFailQuickly) {
    const struct {
        const char* what;
        int loads;
        int materials;
    } cases[] = {
        {"LoadCaseTotal 2^31-1", INT32_MAX, 1},
        {"MaterialTotal 2^31-1", 1, INT32_MAX},
        {"LoadCaseTotal and MaterialTotal 2^31-1", INT32_MAX, INT32_MAX},
        {"LoadCaseTotal 2^30, MaterialTotal 2^30", 1 << 30, 1 << 30},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.File("totals.xrb");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(path, WithTotals(c.loads, c.materials)));
        ASSERT_EQ(xrbfuzz::FileBytes(path).size(), bytes_.size());
        ExpectFileFails(c.what, path);
    }
}

// A file of 16 MB whose parameter block claims about a million load cases
// or materials passes the bound of the smallest blocks; the sets are built
// as the blocks are read, so the open fails at the first block that is not
// there, having taken memory in proportion to the blocks it read.
TEST_F(HostileCounts, HugeTotalsInASixteenMegabyteFileCostWhatTheFileHolds) {
    constexpr size_t kFileBytes = size_t{16} << 20;
    constexpr int kMillion = 1000000;
    int64_t loadBegin = 0, loadEnd = 0, materialBegin = 0, materialEnd = 0;
    for (const auto& e : xrbfuzz::FileLayout(base_)) {
        if (e.part == "load-case block") loadBegin = e.begin, loadEnd = e.end;
        if (e.part == "material block") materialBegin = e.begin, materialEnd = e.end;
    }
    ASSERT_GT(loadEnd, loadBegin);
    ASSERT_EQ(materialBegin, loadEnd);
    ASSERT_EQ(static_cast<size_t>(materialEnd), bytes_.size());
    // The bytes of `b` from `begin` to `end`, repeated behind `out` until it
    // holds about kFileBytes.
    auto fill = [](Bytes* out, const Bytes& b, int64_t begin, int64_t end) {
        while (out->size() + static_cast<size_t>(end - begin) <= kFileBytes)
            out->insert(out->end(), b.begin() + begin, b.begin() + end);
    };
    const struct {
        const char* what;
        int loads;
        int materials;
        int filler;  // 0: zero bytes behind the blocks; 1: copies of the load-case block; 2: of the material block
        const char* message;  // a part of the first failure's message
    } cases[] = {
        {"LoadCaseTotal 10^6, 16 MB of zero bytes behind the blocks", kMillion, 1, 0, "load-case block 1 at offset"},
        {"MaterialTotal 10^6, 16 MB of zero bytes behind the blocks", 1, kMillion, 0, "not a data set"},
        {"LoadCaseTotal 10^6, 16 MB of load-case blocks", kMillion, 1, 1, "holds no set \"XRBLoad\""},
        {"MaterialTotal 10^6, 16 MB of material blocks", 1, kMillion, 2, "data set is truncated"},
        {"LoadCaseTotal and MaterialTotal 5 x 10^5, 16 MB of load-case blocks", kMillion / 2, kMillion / 2, 1,
         "holds no set \"XRBLoad\""},
    };
    for (const auto& c : cases) {
        const Bytes totals = WithTotals(c.loads, c.materials);
        Bytes b;
        if (c.filler == 1) {
            b.assign(totals.begin(), totals.begin() + loadEnd);
            fill(&b, totals, loadBegin, loadEnd);
            b.insert(b.end(), totals.begin() + materialBegin, totals.end());
        } else {
            b = totals;
            if (c.filler == 2) fill(&b, totals, materialBegin, materialEnd);
            if (c.filler == 0) b.resize(kFileBytes, 0);
        }
        ASSERT_GE(b.size(), kFileBytes - static_cast<size_t>(loadEnd - loadBegin + materialEnd - materialBegin));
        const std::string path = dir_.File("sixteen.xrb");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(path, b));
        xrbfuzz::FileSnapshot snap;
        const Cost cost = Measure([&] { snap = xrbfuzz::ReadSnapshot(path); });
        ASSERT_FALSE(snap.failures.empty()) << c.what << ": read whole without an error";
        EXPECT_NE(std::string::npos, snap.failures[0].message.find(c.message))
            << c.what << ": " << snap.failures[0].Describe();
        rows_.push_back({c.what, std::to_string(b.size()), snap.failures[0].message, std::to_string(cost.heap.peak),
                         std::to_string(cost.heap.largestRequest), std::to_string(cost.reads),
                         std::to_string(cost.allocations)});
        // Behind zero bytes the open reads no more than the base file's
        // blocks, and may take no more than for those.
        const size_t read = c.filler == 0 ? bytes_.size() : b.size();
        EXPECT_LE(cost.heap.peak, Budget(read)) << c.what;
        EXPECT_LE(static_cast<int64_t>(cost.heap.largestRequest), Budget(read)) << c.what;
    }
}

TEST_F(HostileCounts, HistogramsClaimingHugeShapesFailQuickly) {
    // Directly through the deserialiser.
    ExpectFormFails("histogram of 2^20 x 2^20 = 2^40 bins", HistogramForm(1u << 20, 1u << 20, 0, 0), true);
    ExpectFormFails("histogram of 2^32-1 x 2^32-1 bins", HistogramForm(UINT32_MAX, UINT32_MAX, 0, 0), true);
    ExpectFormFails("histogram of 2^16 x 2^15 bins claiming 2^31 used", HistogramForm(1u << 16, 1u << 15, 1u << 31, 0),
                    true);
    ExpectFormFails("histogram of 2^32-1 bins claiming 2^32-1 used, 4 present",
                    HistogramForm(65537, 65535, UINT32_MAX, 4), true);

    // As the histogram of a data point: the base file's first point with
    // its histogram replaced by one claiming 2^40 bins.
    const auto layout = xrbfuzz::FileLayout(base_);
    int64_t histBegin = 0, histEnd = 0;
    for (const auto& e : layout)
        if (e.part == "histogram" && e.index == 0) histBegin = e.begin, histEnd = e.end;
    ASSERT_EQ(histBegin, XRB_DATA_START + XRB_RECORD_SIZE);
    const Bytes form = HistogramForm(1u << 20, 1u << 20, 0, 0);
    Bytes b(bytes_.begin(), bytes_.begin() + histBegin);
    b.insert(b.end(), form.begin(), form.end());
    const int64_t shift = static_cast<int64_t>(form.size()) - (histEnd - histBegin);
    // Point 1 and everything behind it move by `shift`; so do the links.
    b.insert(b.end(), bytes_.begin() + histEnd, bytes_.end());
    auto patchLink = [&](int64_t record, int64_t value) {
        for (int i = 0; i < 8; ++i)
            b[static_cast<size_t>(record + XRB_RECORD_LINK_OFFSET + i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    int64_t link0 = histEnd + shift;
    patchLink(XRB_DATA_START, link0);
    int64_t link1 = 0;
    for (int i = 7; i >= 0; --i) link1 = (link1 << 8) | b[static_cast<size_t>(link0 + XRB_RECORD_LINK_OFFSET + i)];
    patchLink(link0, link1 + shift);
    const std::string path = dir_.File("histogram.xrb");
    ASSERT_TRUE(xrbfuzz::PutFileBytes(path, b));
    ASSERT_TRUE(WriteHeader(path, 2, dataEnd_ + shift));
    ExpectFileFails("data point whose histogram claims 2^40 bins", path);
}

TEST_F(HostileCounts, DataSetFormsClaimingHugeCountsFailQuickly) {
    Bytes sets;  // name "d", 2^32-1 sets, nothing behind
    PutText(&sets, "d");
    PutLe(&sets, UINT32_MAX, 4);
    ExpectFormFails("data set claiming 2^32-1 sets", DataSetForm(sets), false);

    Bytes keys;  // one set claiming 2^32-1 keys
    PutText(&keys, "d");
    PutLe(&keys, 1, 4);
    PutText(&keys, "XRBParameter");
    PutText(&keys, "Parameters");
    PutLe(&keys, UINT32_MAX, 4);
    ExpectFormFails("data set whose set claims 2^32-1 keys", DataSetForm(keys), false);

    Bytes text;  // a name claiming 2^32-1 bytes
    PutLe(&text, UINT32_MAX, 4);
    text.push_back('x');
    ExpectFormFails("data set whose name claims 2^32-1 bytes", DataSetForm(text), false);

    ExpectFormFails("data set claiming a body of 2^32-1 bytes", DataSetForm(sets, UINT32_MAX), false);
}

// A host that sets LoadCaseTotal and MaterialTotal to a million and asks
// for one set of each: the sets that nobody has written share the schema's
// prototype, so the lists cost a handle and a few words a set.
TEST(UnwrittenSets, AMillionLoadCasesAndMaterialsThatNobodyWroteCostLittle) {
    constexpr int kMillion = 1000000;
    constexpr int64_t kBytesPerUnwrittenSet = 256;
    xrbtest::TempDir dir;
    const std::string path = dir.File("million.xrb");
    RCXRBBase* lib = RFXRBLibCreate();
    ASSERT_NE(nullptr, lib);
    ASSERT_NE(0, RFXRBLibOpen(lib, path.c_str(), XRB_MODE_CREATE)) << xrbtest::LastError();
    int parameters = 0;
    ASSERT_NE(0, RFXRBLibGetParameterMSD(lib, &parameters));
    ASSERT_NE(0, RFMultiSetDataSetLong(parameters, "XRBParameter", "LoadCaseTotal", kMillion));
    ASSERT_NE(0, RFMultiSetDataSetLong(parameters, "XRBParameter", "MaterialTotal", kMillion));
    int load = 0, material = 0;
    xrbtest::HeapMeterStart();
    ASSERT_NE(0, RFXRBLibGetLoadMSD(lib, &load, kMillion - 1)) << xrbtest::LastError();
    ASSERT_NE(0, RFXRBLibGetMaterialMSD(lib, &material, 0)) << xrbtest::LastError();
    // Writing one set gives it a copy of its own; the others stay shared.
    ASSERT_NE(0, RFMultiSetDataSetString(load, "XRBLoad", "LoadCaseName", "the last"));
    ASSERT_NE(0, RFMultiSetDataSetDouble(material, "XRBMaterial", "UTS", 410.0));
    const xrbtest::HeapUse heap = xrbtest::HeapMeterStop();
    EXPECT_LE(heap.peak, 2 * kMillion * kBytesPerUnwrittenSet) << "peak heap of two million sets";
    char* text = nullptr;
    int length = 0;
    ASSERT_NE(0, RFMultiSetDataGetString(load, "XRBLoad", "LoadCaseName", &text, &length));
    EXPECT_EQ("the last", std::string(text, static_cast<size_t>(length)));
    RFFree(text);
    int other = 0;
    ASSERT_NE(0, RFXRBLibGetLoadMSD(lib, &other, 0));
    ASSERT_NE(0, RFMultiSetDataGetString(other, "XRBLoad", "LoadCaseName", &text, &length));
    EXPECT_EQ("", std::string(text, static_cast<size_t>(length))) << "a set nobody wrote holds the defaults";
    RFFree(text);
    xrbtest::ReportRows rows = {{"sets asked for", "peak heap (bytes)", "bytes a set"},
                                {"2000000", std::to_string(heap.peak), std::to_string(heap.peak / (2 * kMillion))}};
    xrbtest::WriteReportTable("hostile_unwritten_sets", rows);
    RFMultiSetDataRelease(other);
    RFMultiSetDataRelease(load);
    RFMultiSetDataRelease(material);
    // A file of a million blocks is not what this test is for.
    ASSERT_NE(0, RFMultiSetDataSetLong(parameters, "XRBParameter", "LoadCaseTotal", 1));
    ASSERT_NE(0, RFMultiSetDataSetLong(parameters, "XRBParameter", "MaterialTotal", 1));
    RFMultiSetDataRelease(parameters);
    EXPECT_NE(0, RFXRBLibClose(lib, 0)) << xrbtest::LastError();
    RFXRBLibRelease(lib);
}

// Reading a form of many sets without keys, or one set of many keys: the
// heap the read holds at its peak, per byte of form, for the form's bytes,
// its parse and the sets and keys it adds. A set without keys costs its
// names and its place in the lists, nothing for keys it does not hold.
TEST(HostileDescriptions, SetsWithoutKeysAndKeysCostWhatTheyHold) {
    constexpr uint32_t kCount = 100000;
    struct Case {
        const char* what;
        bool keys;  // one set of kCount keys, else kCount sets without keys
        int64_t bytesPerByte;
    };
    const Case cases[] = {
        {"100,000 sets without keys", false, 12},
        {"one set of 100,000 long keys", true, 13},
    };
    xrbtest::ReportRows rows = {{"form", "bytes", "peak heap (bytes)", "bytes a byte"}};
    for (const Case& c : cases) {
        Bytes body;
        PutText(&body, "hostile");
        char name[16];
        if (c.keys) {
            PutLe(&body, 1, 4);
            PutText(&body, "XRBParameter");
            PutText(&body, "");
            PutLe(&body, kCount, 4);
            for (uint32_t k = 0; k < kCount; ++k) {
                std::snprintf(name, sizeof name, "k%07u", k);
                PutText(&body, name);
                PutText(&body, "");
                body.push_back(KOR_TYPE_LONG);
                PutLe(&body, k, 4);
            }
        } else {
            PutLe(&body, kCount, 4);
            for (uint32_t s = 0; s < kCount; ++s) {
                std::snprintf(name, sizeof name, "s%07u", s);
                PutText(&body, name);
                PutText(&body, "");
                PutLe(&body, 0, 4);
            }
        }
        const Bytes form = DataSetForm(body);
        xrbtest::TempDir dir;
        const std::string path = dir.File("form.bin");
        ASSERT_TRUE(xrbfuzz::PutFileBytes(path, form));
        RCIo io;
        io.SetFilename(path.c_str());
        ASSERT_NE(io.open(1), 0);
        const int h = RFMultiSetDataCreate("hostile");
        ASSERT_NE(h, 0);
        int result = 0;
        xrbtest::HeapMeterStart();
        int64_t length = 0;
        result = RFMultiSetDataSerialise(h, &io, 1, &length);
        const xrbtest::HeapUse heap = xrbtest::HeapMeterStop();
        ASSERT_NE(result, 0) << c.what << ": " << xrbtest::LastError();
        int sets = 0;
        ASSERT_NE(RFMultiSetDataGetSetCount(h, &sets), 0);
        EXPECT_EQ(c.keys ? 1 : static_cast<int>(kCount), sets) << c.what;
        const int64_t size = static_cast<int64_t>(form.size());
        rows.push_back({c.what, std::to_string(size), std::to_string(heap.peak), std::to_string(heap.peak / size)});
        EXPECT_LE(heap.peak, c.bytesPerByte * size)
            << c.what << ": reading " << size << " bytes held " << heap.peak << " bytes of heap at its peak";
        RFMultiSetDataRelease(h);
        io.close();
    }
    xrbtest::WriteReportTable("descriptions_heap", rows);
}

}  // namespace
