/*
 * Runs fuzz input through the library's readers and aborts as soon as a stated rule does not hold.
 * Each public entry point passes its input to a matching Once function, first as given and then,
 * if that alters it, with its checksums set right. A Once function puts the bytes in a
 * memory-backed file, because the library opens its input by path, and lets the library read it.
 * The data set, histogram and header runs then write what was accepted and read it back for
 * comparison. The reader run instead walks one open file by several routes and checks that they
 * agree. Rejected input is a normal result, and the run then ends with 0.
 */
#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "crc32c.h"
#include "korlib.h"
#include "xrbbulk.h"
#include "xrblib.h"
#include "xrblib_format.h"

// A broken invariant is a finding: print it and abort, as a sanitizer would.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace xrbfuzz {

// The same four names that HarnessByName compares against, so a new harness has to be added in
// both places and the array size raised.
const char* const kHarnessNames[4] = {"reader", "dataset", "histogram", "header"};

// The match is exact and case-sensitive. An unknown name gives nullptr, so the result has to be
// tested before it is called.
Harness HarnessByName(const std::string& name) {
    if (name == "reader") return FuzzReader;
    if (name == "dataset") return FuzzDataSet;
    if (name == "histogram") return FuzzHistogram;
    if (name == "header") return FuzzHeader;
    return nullptr;
}

// Opening the /proc/self/fd path gives the library a descriptor of its own, with its own file
// position, on the same bytes. If memfd_create fails, fd_ stays negative and path_ empty, which
// Assign reports as false.
MemFile::MemFile() : fd_(::memfd_create("xrbfuzz", MFD_CLOEXEC)) {
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
}

// The kernel frees the file's memory when the last descriptor on it is closed, so an RCIo still
// open on the path would keep it alive.
MemFile::~MemFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Replaces the whole content. Truncating to 0 first keeps the tail of a longer earlier input from
// surviving behind a shorter one. A false result can leave part of the data in the file, and a
// size of 0 gives an empty file and true.
bool MemFile::Assign(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the loop goes on from `done`: after 4096 of
        // 10000 bytes the next call writes 5904 bytes at offset 4096.
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns what the file holds now, including what was written through other descriptors on it. An
// empty result stands for an empty file and for a failure alike.
std::vector<uint8_t> MemFile::Bytes() const {
    std::vector<uint8_t> bytes;
    if (fd_ < 0) return bytes;
    // This moves only the position of fd_ itself, which nothing else depends on, since pread and
    // pwrite are given their offsets.
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size <= 0) return bytes;
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Drops the zero bytes that resize put behind the last byte really read, in case a read failed
    // or the file shrank.
    bytes.resize(done);
    return bytes;
}

namespace {

// Caps loops whose length is governed by the input, so that a huge claimed count cannot hold up a
// run for long.
constexpr int kLoopLimit = 1 << 20;

// ---- Checksum repair ----------------------------------------------------------
// Most mutations of a checksummed form die at its checksum. Each harness
// therefore also runs the input with the checksums it can place set right,
// so that the parsers behind them are fuzzed too.

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian: the bytes 10 02 00 00 (hex) give 0x210, which is 528. Each byte is widened to
    // uint32_t before its shift, because a byte promoted to int could overflow into the sign at <<
    // 24. The caller must know that four bytes exist at `at`.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The inverse of U32At, lowest byte first, with the same demand that four bytes exist at `at`.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Sets the checksum of the form at `at` that is `length` bytes long (its
// last four bytes), when it lies inside the bytes.
void SealForm(std::vector<uint8_t>* b, size_t at, uint64_t length) {
    // The length often comes from the input, so it is compared with the room left rather than
    // added to `at`, where the sum could wrap. In 600 bytes, a form of 100 bytes at 512 has only
    // 88 left and is not touched.
    if (length < 4 || at > b->size() || length > b->size() - at) return;
    // The checksum does not cover its own four bytes: for a form of 100 bytes at 512 it is taken
    // over 512 to 607 and stored at 608 to 611.
    const size_t end = at + static_cast<size_t>(length) - 4;
    PutU32(b, end, kor::Crc32c(0, b->data() + at, end - at));
}

// A histogram form at `at`: its length from its entry count, sealed. 0 when
// no histogram form starts there.
uint64_t SealHistogram(std::vector<uint8_t>* b, size_t at) {
    // The size test has to come first, since both the memcmp and the read of the entry count rely
    // on the bytes of an empty form being there.
    if (at + RCHistForm::Size(0) > b->size() || std::memcmp(b->data() + at, "KHST", 4) != 0) return 0;
    const uint64_t length = RCHistForm::Size(U32At(*b, at + RCHistForm::kCountOffset));
    SealForm(b, at, length);
    // The length is returned even when SealForm found the form running past the end. SealFile then
    // steps beyond the bytes and its loop stops.
    return length;
}

// A data-set form at `at`: its length from its head, sealed.
uint64_t SealDataSet(std::vector<uint8_t>* b, size_t at) {
    if (at + 16 > b->size() || std::memcmp(b->data() + at, "KMSD", 4) != 0) return 0;
    // Added in 64 bits: a stored length of 0xFFFFFFFF gives 4294967311, which SealForm turns down,
    // where 32 bits would wrap to 15. The result is at least 16, so a caller stepping by it always
    // moves on.
    const uint64_t length = 16 + uint64_t{U32At(*b, at + 8)};
    SealForm(b, at, length);
    return length;
}

// A whole file: the header record, the histograms of the data points it
// finds from 512 on, and the blocks from dataEnd on.
void SealFile(std::vector<uint8_t>* b) {
    if (b->size() < static_cast<size_t>(XRB_HEADER_SIZE)) return;
    uint64_t dataEnd = 0;
    // Puts together a 64-bit little-endian value from its highest byte down. The position constant
    // counts two-byte units, hence the factor 2. The value is raw input and may point anywhere, so
    // both loops below also test against the size of the bytes.
    for (int i = 7; i >= 0; --i) dataEnd = dataEnd << 8 | (*b)[static_cast<size_t>(2 * XRB_POS_DATA_END + i)];
    uint64_t at = XRB_DATA_START;
    // A data point is a fixed-size record followed directly by its histogram form, so each step is
    // the record size plus the histogram's length. The walk ends at the first place where no
    // histogram starts, as nothing then tells where the next point would be.
    for (int i = 0; i < kLoopLimit && at + XRB_RECORD_SIZE < b->size() && at < dataEnd; ++i) {
        const uint64_t length = SealHistogram(b, static_cast<size_t>(at + XRB_RECORD_SIZE));
        if (length == 0) break;
        at += XRB_RECORD_SIZE + length;
    }
    // The blocks are looked for at dataEnd even if the walk over the points broke off earlier, so
    // one damaged point does not keep them from being sealed.
    at = dataEnd;
    for (int i = 0; i < kLoopLimit && at < b->size(); ++i) {
        const uint64_t length = SealDataSet(b, static_cast<size_t>(at));
        if (length == 0) break;
        at += length;
    }
    SealForm(b, 0, XRB_HEADER_SIZE);  // last: it covers the bytes above
}

// Runs `body` on the bytes, then on the bytes with their checksums sealed
// by `seal` when that changed them.
template <typename Body, typename Seal>
int WithSealed(const uint8_t* data, size_t size, Body&& body, Seal&& seal) {
    // The untouched input goes first, so the handling of wrong checksums is exercised as well. The
    // results of `body` are dropped, and 0 is returned as libFuzzer expects.
    body(data, size);
    std::vector<uint8_t> sealed(data, data + size);
    seal(&sealed);
    // Input that was already sealed would only repeat the first run. `seal` must keep the length,
    // because `size` bytes are compared. The test for 0 keeps a possibly null `data` out of
    // memcmp.
    if (size != 0 && std::memcmp(sealed.data(), data, size) != 0) body(sealed.data(), sealed.size());
    return 0;
}

// Every set, key, type and value of a data set, as text.
using SetContent = std::map<std::string, std::vector<std::pair<std::string, std::pair<int, std::string>>>>;

// Takes a snapshot that can be compared with ==. Sets are ordered by name through the map, while
// keys keep the order in which the library lists them, so a changed key order counts as a
// difference. Names that cannot be fetched are skipped.
SetContent Content(int h) {
    SetContent content;
    int sets = 0;
    if (RFMultiSetDataGetSetCount(h, &sets) == 0) return content;
    for (int s = 0; s < sets; ++s) {
        const char* set = nullptr;
        if (RFMultiSetDataGetSetName(h, s, &set) == 0 || set == nullptr) continue;
        // The entry is made before the keys are counted, so a set without keys still shows up in
        // the comparison.
        auto& keys = content[set];
        int count = 0;
        if (RFMultiSetDataGetKeyCount(h, set, &count) == 0) continue;
        for (int k = 0; k < count; ++k) {
            const char* key = nullptr;
            if (RFMultiSetDataGetKeyName(h, set, k, &key) == 0 || key == nullptr) continue;
            int type = 0;
            RFMultiSetDataGetType(h, set, key, &type);
            char* text = nullptr;
            int length = 0;
            std::string value;
            if (RFMultiSetDataGetString(h, set, key, &text, &length) != 0 && text != nullptr) {
                // Equal lengths also mean that the text has no zero byte inside and is terminated
                // where the library says it ends.
                FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) == std::strlen(text));
                value.assign(text, static_cast<size_t>(length));
            }
            // The string belongs to the caller, so it is copied into `value` first and then
            // released.
            RFFree(text);
            // The converted numbers are thrown away. The calls are there to run the conversion on
            // whatever text was read, and the snapshot compares the text.
            if (type == KOR_TYPE_LONG) {
                int number = 0;
                RFMultiSetDataGetLong(h, set, key, &number);
            } else if (type == KOR_TYPE_DOUBLE) {
                double real = 0;
                RFMultiSetDataGetDouble(h, set, key, &real);
            }
            keys.push_back({key, {type, value}});
        }
    }
    return content;
}

// The comparison is exact, doubles included, so a round trip has to keep every bit that affects
// ==. A NaN in a field would make a histogram differ even from itself.
struct HistContent {
    int rangeBins = 0, meanBins = 0;
    double rangeWidth = 0, meanMin = 0, meanWidth = 0;
    std::vector<std::pair<std::pair<int, int>, double>> used;
    bool operator==(const HistContent&) const = default;
};

// With `probe`, each used cell is also fetched by its two indices and must give the same cycles as
// the walk over used cells. That costs one more lookup per cell, and ReleaseIfFound leaves it out.
HistContent Content(int h, bool probe) {
    HistContent c;
    RFHistGetBins(h, &c.rangeBins, &c.rangeWidth, &c.meanBins, &c.meanMin, &c.meanWidth);
    int used = 0;
    if (RFHistGetUsedCount(h, &used) == 0) return c;
    FUZZ_CHECK(used >= 0);
    for (int i = 0; i < used && i < kLoopLimit; ++i) {
        // Starting at -1 makes the range check below fail if the call reports success without
        // setting the indices.
        int r = -1, m = -1;
        double cycles = 0;
        FUZZ_CHECK(RFHistGetUsed(h, i, &r, &m, &cycles) != 0);
        FUZZ_CHECK(r >= 0 && r < c.rangeBins && m >= 0 && m < c.meanBins);
        if (probe) {
            double again = 0;
            FUZZ_CHECK(RFHistGetCount(h, r, m, &again) != 0);
            FUZZ_CHECK(again == cycles);
        }
        c.used.push_back({{r, m}, cycles});
    }
    return c;
}

// Takes over the two handles of a data point read. The histogram is walked once before it is
// released, so its cells are checked too. With `found` at 0 there is nothing to release.
void ReleaseIfFound(int found, int set, int hist) {
    if (found == 0) return;
    if (set != 0) RFMultiSetDataRelease(set);
    if (hist != 0) {
        Content(hist, false);
        RFHistRelease(hist);
    }
}

// Every point through RFXRBBulkRead in small batches, checking each batch's
// shape; the (node, element) of each point read, up to the first failure.
std::vector<std::pair<int, int>> BulkReadAll(RCXRBBase* lib) {
    constexpr int64_t kBatchPoints = 16;
    constexpr int64_t kMinCells = 64;
    constexpr int64_t kMaxCells = int64_t{1} << 20;
    std::vector<std::pair<int, int>> read;
    int64_t points = -1, cells = -1;
    const bool counted = RFXRBBulkCount(lib, &points, &cells) != 0;
    if (counted) FUZZ_CHECK(points >= 0 && cells >= 0);
    // The cell count is derived from the input, so the arrays are bounded: 10 cells give a
    // capacity of 64, and 5 million give 1048576, about 12 MiB for both arrays together. Without a
    // count the minimum is used.
    const int64_t capacity = counted ? std::clamp(cells, kMinCells, kMaxCells) : kMinCells;
    std::vector<XRBPointValues> values(kBatchPoints);
    std::vector<XRBHistShape> shapes(kBatchPoints);
    // One entry more than there are points, since the cells of point k run from cellStart[k] up to
    // but not including cellStart[k + 1]. Starts of 0, 2, 2, 5 mean 2, 0 and 3 cells.
    std::vector<int64_t> cellStart(kBatchPoints + 1);
    std::vector<uint32_t> cellArray(static_cast<size_t>(capacity));
    std::vector<double> cycles(static_cast<size_t>(capacity));
    bool ended = false;
    for (int64_t first = 0; static_cast<int>(read.size()) < kLoopLimit;) {
        int64_t count = -1;
        const bool ok = RFXRBBulkRead(lib, first, kBatchPoints, values.data(), shapes.data(), cellStart.data(),
                                      cellArray.data(), cycles.data(), capacity, &count) != 0;
        // A failure at a damaged point gives the whole points in front of
        // it, which stand in the arrays as on a success.
        FUZZ_CHECK(count >= 0 && count <= kBatchPoints);
        if (ok || count > 0) FUZZ_CHECK(cellStart[0] == 0);
        // Success with no points marks the end of the data. Only this sets `ended`, so a read cut
        // short by a failure is not held to the full count.
        if (ok && count == 0) {
            ended = true;
            break;
        }
        for (int64_t k = 0; k < count; ++k) {
            const XRBHistShape& shape = shapes[static_cast<size_t>(k)];
            const uint64_t limit = uint64_t{shape.rangeBins} * shape.meanBins;
            // Staying below 2^32 lets a cell number, which combines the range and mean bin, fit in
            // the 32 bits of cellArray. The product is formed in 64 bits, as a 32-bit one could
            // wrap and pass.
            FUZZ_CHECK(shape.rangeBins >= 1 && shape.meanBins >= 1 && limit < (uint64_t{1} << 32));
            const int64_t from = cellStart[static_cast<size_t>(k)], to = cellStart[static_cast<size_t>(k) + 1];
            FUZZ_CHECK(from <= to && to <= capacity);
            for (int64_t c = from; c < to; ++c) {
                FUZZ_CHECK(cellArray[static_cast<size_t>(c)] < limit);
                // Cell numbers rise strictly within a point, which also rules out a cell given
                // twice. The first cell is exempt because the one before it belongs to another
                // point.
                FUZZ_CHECK(c == from || cellArray[static_cast<size_t>(c)] > cellArray[static_cast<size_t>(c) - 1]);
                FUZZ_CHECK(std::isfinite(cycles[static_cast<size_t>(c)]) && cycles[static_cast<size_t>(c)] != 0);
            }
            read.push_back({values[static_cast<size_t>(k)].node, values[static_cast<size_t>(k)].element});
        }
        // Tested only after the batch was checked and recorded, so the whole points in front of a
        // damaged one are kept.
        if (!ok) break;
        first += count;
    }
    // A file read to its end holds the points the count gave.
    if (ended && counted) FUZZ_CHECK(static_cast<int64_t>(read.size()) == points);
    return read;
}

// Each listed pair through RFXRBBulkLookup: a row whose point, where the
// bulk read reached it, holds the pair.
void BulkLookupAll(RCXRBBase* lib, const std::vector<std::pair<int, int>>& listed,
                   const std::vector<std::pair<int, int>>& batched) {
    std::vector<int32_t> nodes, elements;
    for (const auto& [n, e] : listed) {
        nodes.push_back(n);
        elements.push_back(e);
    }
    // No valid row is -2, so a row the lookup leaves unset fails the check below.
    std::vector<int64_t> rows(listed.size(), -2);
    if (RFXRBBulkLookup(lib, static_cast<int64_t>(listed.size()), nodes.data(), elements.data(), rows.data()) == 0)
        return;
    for (size_t i = 0; i < listed.size(); ++i) {
        FUZZ_CHECK(rows[i] >= 0);
        // The bulk read may have stopped early, so a row beyond `batched` cannot be compared.
        // Pairs are compared rather than positions, so for a pair stored twice either row will do.
        if (static_cast<size_t>(rows[i]) < batched.size())
            FUZZ_CHECK(batched[static_cast<size_t>(rows[i])] == listed[i]);
    }
}

}  // namespace

// The steps share one open library and build on each other: the description gives the counts, the
// walk in storage order gives `stored`, the bulk read `batched` and the listing `listed`. A failed
// open goes straight to the close and the final comparison of the bytes.
int FuzzReaderOnce(const uint8_t* data, size_t size) {
    MemFile file;
    if (!file.Assign(data, size)) return 0;
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) return 0;
    if (RFXRBLibOpen(lib, file.path().c_str(), XRB_MODE_READ) != 0) {
        // The values the caller owns.
        RFXRBLibGetPartial(lib);
        RFXRBLibGetDataSource(lib);
        RFXRBLibGetWorstCalPoint(lib);
        char* heading = nullptr;
        int headingLength = -1;
        FUZZ_CHECK(RFXRBLibGetUserHeadStr(lib, &heading, &headingLength) == 1);
        FUZZ_CHECK(heading != nullptr && headingLength >= 0 && headingLength <= XRB_USER_HEADING_MAX);
        RFFree(heading);

        // The description.
        int h = 0, numberOfNodes = -1, loads = -1, materials = -1;
        if (RFXRBLibGetHeaderMSD(lib, &h) != 0) {
            Content(h);
            RFMultiSetDataGetLong(h, "XRBHeader", "NumberOfNodes", &numberOfNodes);
            RFMultiSetDataRelease(h);
        }
        if (RFXRBLibGetParameterMSD(lib, &h) != 0) {
            Content(h);
            RFMultiSetDataGetLong(h, "XRBParameter", "LoadCaseTotal", &loads);
            RFMultiSetDataGetLong(h, "XRBParameter", "MaterialTotal", &materials);
            RFMultiSetDataRelease(h);
        }
        // Goes one step past both ends on purpose. With 2 loads, i runs over -1, 0, 1 and 2, where
        // -1 and 2 must be refused, while 0 and 1 may still fail on damaged blocks. If the total
        // could not be read, `loads` is still -1 and only -1 is tried.
        for (int i = -1; i <= loads && i < kLoopLimit; ++i) {
            const int got = RFXRBLibGetLoadMSD(lib, &h, i);
            if (i < 0 || i == loads) FUZZ_CHECK(got == 0);
            if (got == 0) continue;
            Content(h);
            RFMultiSetDataRelease(h);
        }
        for (int i = -1; i <= materials && i < kLoopLimit; ++i) {
            const int got = RFXRBLibGetMaterialMSD(lib, &h, i);
            if (i < 0 || i == materials) FUZZ_CHECK(got == 0);
            if (got == 0) continue;
            Content(h);
            RFMultiSetDataRelease(h);
        }
        if (RFXRBLibGetDataMSD(lib, &h) != 0) {
            Content(h);
            RFMultiSetDataRelease(h);
        }
        int state = 0;
        FUZZ_CHECK(RFXRBLibModified(lib, &state) == 1);
        FUZZ_CHECK(state == 0);  // nothing above changes a set
        // With nothing modified, a save must report success even in read mode. The comparison of
        // the bytes at the end would show anything it wrote.
        FUZZ_CHECK(RFXRBLibSave(lib, 0, 0) == 1);

        // Every data point in storage order.
        std::vector<std::pair<int, int>> stored;
        int mode = XRB_READ_FIRST;
        for (int i = 0; i < kLoopLimit; ++i) {
            int node = 0, element = 0, set = 0, hist = 0, found = 0;
            const int got = RFXRBLibGetDataPoint(lib, &mode, &node, &element, &set, &hist, &found);
            FUZZ_CHECK(mode == XRB_READ_NEXT);
            // Comes before the test for the end, because a failing call may still have set `found`
            // and handed out handles, which would otherwise leak.
            ReleaseIfFound(found, set, hist);
            if (got == 0 || found == 0) break;
            stored.push_back({node, element});
        }

        // The same points in batches through the bulk interface.
        std::vector<std::pair<int, int>> batched = BulkReadAll(lib);
        // Either walk may stop sooner at a damaged point, so only the stretch that both reached
        // has to agree.
        const size_t common = std::min(stored.size(), batched.size());
        FUZZ_CHECK(std::equal(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(common), batched.begin()));

        // The listing, and a lookup of every listed pair.
        std::vector<std::pair<int, int>> listed;
        int cursor = 0;
        bool listingEnded = false;
        for (int i = 0; i < kLoopLimit; ++i) {
            int node = 0, element = 0, found = 0;
            const int before = cursor;
            if (RFXRBLibListDataPoints(lib, &cursor, &node, &element, &found) == 0) break;
            if (found == 0) {
                listingEnded = true;
                break;
            }
            FUZZ_CHECK(cursor == before + 1);
            listed.push_back({node, element});
        }
        // Only a listing that ran to its end can be held to the header's count. After a failure or
        // at the loop limit it may be shorter.
        if (listingEnded && numberOfNodes >= 0) FUZZ_CHECK(listed.size() == static_cast<size_t>(numberOfNodes));
        for (size_t i = 1; i < listed.size(); ++i) {
            const auto& a = listed[i - 1];
            const auto& b = listed[i];
            // The listing is sorted by element and then by node, and equal pairs may follow each
            // other. As (node, element), the order (5, 1), (2, 3), (9, 3) is right.
            FUZZ_CHECK(a.second < b.second || (a.second == b.second && a.first <= b.first));
        }
        // Has to run before the pair that is most likely missing is added, since a successful bulk
        // lookup must give a row for each pair it was asked for.
        BulkLookupAll(lib, listed, batched);
        listed.push_back({INT_MIN, INT_MAX});  // most likely not stored
        for (const auto& [n, e] : listed) {
            int lookup = XRB_READ_LOOKUP, node = n, element = e, set = 0, hist = 0, found = 0;
            const int got = RFXRBLibGetDataPoint(lib, &lookup, &node, &element, &set, &hist, &found);
            // The mode and the numbers are passed by pointer, but a lookup must hand them back
            // unchanged, whether or not it finds the pair.
            FUZZ_CHECK(lookup == XRB_READ_LOOKUP && node == n && element == e);
            if (got != 0) FUZZ_CHECK(found == 1);
            ReleaseIfFound(found, set, hist);
        }
    }
    RFXRBLibClose(lib, 0);
    RFXRBLibRelease(lib);
    // The next input runs in the same process and must not start with the errors of this one.
    RFErrorClear();

    // Mode 1 never writes.
    const std::vector<uint8_t> after = file.Bytes();
    FUZZ_CHECK(after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0));
    return 0;
}

// The set is filled before the read, so a rejected form has something it could damage, and
// `before` shows whether it did.
int FuzzDataSetOnce(const uint8_t* data, size_t size) {
    MemFile file;
    if (!file.Assign(data, size)) return 0;
    RCIo in;
    in.SetFilename(file.path().c_str());
    if (in.open(1) == 0) return 0;

    // A data set with typed keys, so that the values read are converted.
    const int h = RFMultiSetDataCreate("fuzz");
    FUZZ_CHECK(h != 0);
    RFMultiSetDataCreateSet(h, "XRBParameter", "Parameters");
    RFMultiSetDataCreateKey(h, "XRBParameter", "LoadCaseTotal", "Number of load cases");
    RFMultiSetDataSetType(h, "XRBParameter", "LoadCaseTotal", KOR_TYPE_LONG);
    RFMultiSetDataCreateKey(h, "XRBParameter", "DesignCriterion", "Design criterion");
    RFMultiSetDataSetType(h, "XRBParameter", "DesignCriterion", KOR_TYPE_DOUBLE);
    RFMultiSetDataCreateKey(h, "XRBParameter", "CreationDate", "Creation date");
    RFMultiSetDataSetType(h, "XRBParameter", "CreationDate", KOR_TYPE_DATE);
    RFMultiSetDataCreateKey(h, "XRBParameter", "JobString1", "Job string 1");
    int state = -1;
    RFMultiSetDataModified(h, &state);
    const SetContent before = Content(h);

    int64_t count = -1;
    const int got = RFMultiSetDataSerialise(h, &in, 1, &count);
    if (got != 0) {
        int64_t position = -1;
        FUZZ_CHECK(in.tell(&position) != 0);
        // The count must match how far the file was read. Bytes behind the form are allowed: a
        // form of 100 bytes in an input of 120 gives 100 for both.
        FUZZ_CHECK(count > 0 && position == count && static_cast<size_t>(count) <= size);
    }
    in.close();
    if (got == 0) {
        FUZZ_CHECK(Content(h) == before);  // a failed read changes nothing
        // A rejected form must not leave the data set marked as modified either.
        state = 0;
        RFMultiSetDataModified(h, &state);
        FUZZ_CHECK(state == 0);
        RFMultiSetDataRelease(h);
        RFErrorClear();
        return 0;
    }

    // What was accepted writes and reads back the same.
    const SetContent read = Content(h);
    MemFile once;
    RCIo out;
    out.SetFilename(once.path().c_str());
    // FUZZ_CHECK evaluates its condition in every build, unlike assert, so calls that do real work
    // can stand inside it.
    FUZZ_CHECK(out.open(3) != 0);
    int64_t written = -1;
    FUZZ_CHECK(RFMultiSetDataSerialise(h, &out, 0, &written) != 0);
    // The close is checked before the bytes are fetched, so a write error reported only at this
    // point is not missed.
    FUZZ_CHECK(out.close() != 0);
    const std::vector<uint8_t> first = once.Bytes();
    FUZZ_CHECK(written > 0 && static_cast<size_t>(written) == first.size());

    const char* name = nullptr;
    FUZZ_CHECK(RFMultiSetDataGetName(h, &name) != 0 && name != nullptr);
    // Created under the name `h` has after the read, so the name cannot make the two differ. It
    // starts without the sets given to `h`, so all the content compared below has to come from the
    // written form.
    const int again = RFMultiSetDataCreate(name);
    FUZZ_CHECK(again != 0);
    RCIo back;
    back.SetFilename(once.path().c_str());
    FUZZ_CHECK(back.open(1) != 0);
    int64_t reread = -1;
    FUZZ_CHECK(RFMultiSetDataSerialise(again, &back, 1, &reread) != 0);
    FUZZ_CHECK(reread == written);
    back.close();
    FUZZ_CHECK(Content(again) == read);

    MemFile twice;
    RCIo out2;
    out2.SetFilename(twice.path().c_str());
    FUZZ_CHECK(out2.open(3) != 0);
    FUZZ_CHECK(RFMultiSetDataSerialise(again, &out2, 0, nullptr) != 0);
    FUZZ_CHECK(out2.close() != 0);
    // The second writing is compared with the first, not with the input, so this does not demand
    // that accepted input matches byte for byte what the library writes.
    FUZZ_CHECK(twice.Bytes() == first);  // one content, one form
    RFMultiSetDataRelease(again);
    RFMultiSetDataRelease(h);
    RFErrorClear();
    return 0;
}

// Follows the same course as FuzzDataSetOnce. The histogram starts with 3 by 2 bins and 4.5 cycles
// in cell (2, 1), so a failed read that cleared or reshaped it would be noticed.
int FuzzHistogramOnce(const uint8_t* data, size_t size) {
    MemFile file;
    if (!file.Assign(data, size)) return 0;
    RCIo in;
    in.SetFilename(file.path().c_str());
    if (in.open(1) == 0) return 0;
    const int h = RFHistCreate();
    FUZZ_CHECK(h != 0);
    RFHistSetBins(h, 3, 2.0, 2, -1.0, 1.0);
    RFHistSetCount(h, 2, 1, 4.5);
    const HistContent before = Content(h, true);

    int64_t length = -1;
    const int got = RFHistSerialise(h, &in, 1, &length, 0);
    if (got != 0) {
        int64_t position = -1;
        FUZZ_CHECK(in.tell(&position) != 0);
        FUZZ_CHECK(length > 0 && position == length && static_cast<size_t>(length) <= size);
    }
    in.close();
    if (got == 0) {
        FUZZ_CHECK(Content(h, true) == before);  // a failed read changes nothing
        RFHistRelease(h);
        RFErrorClear();
        return 0;
    }
    const HistContent read = Content(h, true);
    FUZZ_CHECK(read.rangeBins >= 1 && read.meanBins >= 1);
    // The same bound that BulkReadAll checks on each shape: 65536 by 65535 bins pass, while 65536
    // by 65536 make exactly 2^32 and do not.
    FUZZ_CHECK(static_cast<uint64_t>(read.rangeBins) * static_cast<uint64_t>(read.meanBins) < (uint64_t{1} << 32));

    MemFile once;
    RCIo out;
    out.SetFilename(once.path().c_str());
    FUZZ_CHECK(out.open(3) != 0);
    int64_t written = -1;
    FUZZ_CHECK(RFHistSerialise(h, &out, 0, &written, 3) != 0);
    FUZZ_CHECK(out.close() != 0);
    const std::vector<uint8_t> first = once.Bytes();
    FUZZ_CHECK(written > 0 && static_cast<size_t>(written) == first.size());

    const int again = RFHistCreate();
    FUZZ_CHECK(again != 0);
    RCIo back;
    back.SetFilename(once.path().c_str());
    FUZZ_CHECK(back.open(1) != 0);
    int64_t reread = -1;
    FUZZ_CHECK(RFHistSerialise(again, &back, 1, &reread, 0) != 0);
    FUZZ_CHECK(reread == written);
    back.close();
    FUZZ_CHECK(Content(again, true) == read);

    MemFile twice;
    RCIo out2;
    out2.SetFilename(twice.path().c_str());
    FUZZ_CHECK(out2.open(3) != 0);
    FUZZ_CHECK(RFHistSerialise(again, &out2, 0, nullptr, 3) != 0);
    FUZZ_CHECK(out2.close() != 0);
    FUZZ_CHECK(twice.Bytes() == first);  // one histogram, one form
    RFHistRelease(again);
    RFHistRelease(h);
    RFErrorClear();
    return 0;
}

namespace {

// The header record as the library registers it.
struct XrbHeader {
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0;
    uint16_t dataSource = 0;
    RCString heading;
    int32_t worst = 0;
    RCHeader record{XRB_FILE_ID, -1, XRB_HEADER_SIZE};
    XrbHeader() {
        FUZZ_CHECK(record.AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) != 0);
        FUZZ_CHECK(record.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0) != 0);
        FUZZ_CHECK(record.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) != 0);
        FUZZ_CHECK(record.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) != 0);
        FUZZ_CHECK(record.AddVar(&heading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) != 0);
        FUZZ_CHECK(record.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0) != 0);
    }
    // Compares the registered fields and also the values the record keeps itself, such as its file
    // id and times. The addresses registered in the two records differ and take no part.
    bool SameValues(const XrbHeader& o) const {
        return pointCount == o.pointCount && dataEnd == o.dataEnd && partial == o.partial &&
               dataSource == o.dataSource && std::strcmp(heading.Text(), o.heading.Text()) == 0 && worst == o.worst &&
               record.GetOpSys() == o.record.GetOpSys() && record.GetSubver() == o.record.GetSubver() &&
               record.GetMajorRevision() == o.record.GetMajorRevision() && record.GetFileId() == o.record.GetFileId() &&
               record.GetCreationTime() == o.record.GetCreationTime() &&
               record.GetUpdateTime() == o.record.GetUpdateTime();
    }
};

}  // namespace

int FuzzHeaderOnce(const uint8_t* data, size_t size) {
    MemFile file;
    if (!file.Assign(data, size)) return 0;
    RCIo in;
    in.SetFilename(file.path().c_str());
    if (in.open(1) == 0) return 0;
    XrbHeader header;
    const int got = header.record.ReadFromFile(&in);
    int64_t position = -1;
    in.tell(&position);
    // Holds for accepted and rejected headers alike, so it is checked before `got`. Starting at -1
    // makes a failed tell show up here too.
    FUZZ_CHECK(position == 0);  // the position is restored
    in.close();
    if (got == 0) {
        RFErrorClear();
        return 0;
    }
    FUZZ_CHECK(size >= static_cast<size_t>(XRB_HEADER_SIZE));
    FUZZ_CHECK(header.heading.Length() <= static_cast<size_t>(XRB_USER_HEADING_MAX));
    // The stored length and the terminator have to agree, so a heading with a zero byte inside is
    // caught here.
    FUZZ_CHECK(header.heading.Length() == std::strlen(header.heading.Text()));
    FUZZ_CHECK(header.record.GetFileId() == XRB_FILE_ID);

    // What was accepted writes and reads back the same.
    MemFile once;
    RCIo out;
    out.SetFilename(once.path().c_str());
    FUZZ_CHECK(out.open(3) != 0);
    FUZZ_CHECK(header.record.WriteToFile(&out, 0) != 0);
    FUZZ_CHECK(out.close() != 0);
    const std::vector<uint8_t> first = once.Bytes();
    // Just the header record is written, however many bytes followed it in the input.
    FUZZ_CHECK(first.size() == static_cast<size_t>(XRB_HEADER_SIZE));

    RCIo back;
    back.SetFilename(once.path().c_str());
    FUZZ_CHECK(back.open(1) != 0);
    XrbHeader again;
    FUZZ_CHECK(again.record.ReadFromFile(&back) != 0);
    back.close();
    FUZZ_CHECK(again.SameValues(header));
    RFErrorClear();
    return 0;
}

// SealFile repairs the header, the histograms and the data-set blocks, since a whole file has
// checksums at all these levels.
int FuzzReader(const uint8_t* data, size_t size) { return WithSealed(data, size, FuzzReaderOnce, SealFile); }

// The input is a single form at offset 0, so one seal is enough. Input that does not start like a
// data set is left unchanged and runs only once.
int FuzzDataSet(const uint8_t* data, size_t size) {
    return WithSealed(data, size, FuzzDataSetOnce, [](std::vector<uint8_t>* b) { SealDataSet(b, 0); });
}

int FuzzHistogram(const uint8_t* data, size_t size) {
    return WithSealed(data, size, FuzzHistogramOnce, [](std::vector<uint8_t>* b) { SealHistogram(b, 0); });
}

// The header has a fixed length, so no length is taken from the input. Input shorter than that is
// left as it is by SealForm and runs only once.
int FuzzHeader(const uint8_t* data, size_t size) {
    return WithSealed(data, size, FuzzHeaderOnce, [](std::vector<uint8_t>* b) { SealForm(b, 0, XRB_HEADER_SIZE); });
}

}  // namespace xrbfuzz
