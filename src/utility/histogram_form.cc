// The serialised histogram form at the byte level (RCHistForm in korlib.h):
// the one encoder and decoder of the form, used by the histogram objects'
// RFHistSerialise and by callers that move many histograms through their
// own buffers.
//
//   offset  width  content
//        0      4  magic "KHST"
//        4      1  uint8 version, 1
//        5      1  uint8 form, 3
//        6      2  uint16 reserved, 0
//        8      4  uint32 rangeBins
//       12      4  uint32 meanBins
//       16      8  float64 rangeWidth
//       24      8  float64 meanMin
//       32      8  float64 meanWidth
//       40      4  uint32 n, the number of entries
//       44  12 n   n entries: uint32 cell, strictly increasing and below
//                  rangeBins * meanBins; float64 cycles, finite and nonzero
//   44+12n      4  uint32 CRC32C of bytes 0 .. 43+12n
#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "bytes.h"
#include "crc32c.h"
#include "errors.h"
#include "korlib.h"

namespace {

// Converts between a histogram's shape plus its occupied bins and one checksummed run of bytes.
// Encoding is a single pass that trusts its input. Decoding is split so that a caller can size its
// arrays in between: CheckRoom shows that a smallest form fits, DecodeHead validates the head and
// yields the shape and entry count, and DecodeEntries verifies the checksum and fills the arrays.
// That order matters, because the later steps read bytes without checking that they are there. The
// decoding steps return 1 on success and otherwise the result of kor::Fail.
constexpr const char* kFunction = "RFHistSerialise";

constexpr uint8_t kMagic[] = {'K', 'H', 'S', 'T'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kForm = 3;

constexpr size_t kOffsetVersion = RCHistForm::kVersionOffset;
constexpr size_t kOffsetForm = RCHistForm::kFormOffset;
constexpr size_t kOffsetReserved = RCHistForm::kReservedOffset;
constexpr size_t kOffsetRangeBins = 8;
constexpr size_t kOffsetMeanBins = 12;
constexpr size_t kOffsetRangeWidth = 16;
constexpr size_t kOffsetMeanMin = 24;
constexpr size_t kOffsetMeanWidth = 32;
constexpr size_t kOffsetCount = RCHistForm::kCountOffset;
constexpr size_t kOffsetEntryCycles = RCHistForm::kEntryCyclesOffset;

// Keeping the product below 2^32 lets every cell index fit the uint32 of an entry. 65536 x 65535
// bins pass, 65536 x 65536 do not.
constexpr uint64_t kCellLimit = uint64_t{1} << 32;  // rangeBins * meanBins stays below

using kor::LoadLittle;
using kor::StoreLittle;

// The stride counts bytes, not elements, so cells and cycles may lie in separate arrays or be
// interleaved in one array of structs. With a stride of 16, element 3 starts 48 bytes after base.
// Base and stride must keep each element aligned for T.
template <typename T>
T* Strided(T* base, size_t stride, size_t i) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + stride * i);
}

// Widening one factor first makes the multiplication 64-bit, so even two full uint32 counts cannot
// wrap.
uint64_t Cells(const RCHistForm::Shape& shape) { return uint64_t{shape.rangeBins} * shape.meanBins; }

}  // namespace

// These definitions give the class constants storage, so that code may bind references to them or
// take their addresses. The values are set in the class.
const size_t RCHistForm::kHeadBytes;
const size_t RCHistForm::kEntryBytes;
const size_t RCHistForm::kCheckBytes;
const size_t RCHistForm::kVersionOffset;
const size_t RCHistForm::kFormOffset;
const size_t RCHistForm::kReservedOffset;
const size_t RCHistForm::kCountOffset;
const size_t RCHistForm::kEntryCyclesOffset;

// Returns null for a usable shape, otherwise a phrase that fits into a longer message. The counts
// are 64-bit, so a negative int passed in becomes huge and is refused rather than truncated.
const char* RCHistForm::ShapeProblem(uint64_t rangeBins, double rangeWidth, uint64_t meanBins, double meanMin,
                                     double meanWidth) {
    if (rangeBins < 1 || rangeBins > INT_MAX) return "the number of range bins is not 1 to 2^31-1";
    if (meanBins < 1 || meanBins > INT_MAX) return "the number of mean bins is not 1 to 2^31-1";
    // The product cannot wrap here, because both counts have already been held to INT_MAX.
    if (rangeBins * meanBins >= kCellLimit) return "it has 2^32 bins or more";
    if (!std::isfinite(rangeWidth) || !(rangeWidth > 0)) return "the range width is not finite and above 0";
    if (!std::isfinite(meanMin)) return "the lowest mean is not finite";
    if (!std::isfinite(meanWidth)) return "the mean width is not finite";
    // A single mean bin may have a width of zero or below, as long as it is finite.
    if (meanBins > 1 && !(meanWidth > 0)) return "the mean width is not above 0";
    return nullptr;
}

// Nothing is checked here: the caller supplies a valid shape, cells in strictly increasing order
// and nonzero finite cycles, or the decoder will refuse the result. The buffer at out must hold
// the head, n entries and the checksum, which is 48 bytes for n = 0 and 72 for n = 2.
void RCHistForm::Encode(const Shape& shape, uint32_t n, const uint32_t* cells, size_t cellStride, const double* cycles,
                        size_t cycleStride, uint8_t* out) {
    std::memcpy(out, kMagic, sizeof kMagic);
    out[kOffsetVersion] = kVersion;
    out[kOffsetForm] = kForm;
    out[kOffsetReserved] = 0;
    out[kOffsetReserved + 1] = 0;
    StoreLittle<uint32_t>(out + kOffsetRangeBins, shape.rangeBins);
    StoreLittle<uint32_t>(out + kOffsetMeanBins, shape.meanBins);
    StoreLittle<double>(out + kOffsetRangeWidth, shape.rangeWidth);
    StoreLittle<double>(out + kOffsetMeanMin, shape.meanMin);
    StoreLittle<double>(out + kOffsetMeanWidth, shape.meanWidth);
    StoreLittle<uint32_t>(out + kOffsetCount, n);
    uint8_t* at = out + kHeadBytes;
    for (uint32_t i = 0; i < n; ++i, at += kEntryBytes) {
        StoreLittle<uint32_t>(at, *Strided(cells, cellStride, i));
        StoreLittle<double>(at + kOffsetEntryCycles, *Strided(cycles, cycleStride, i));
    }
    // After the loop, at points just past the last entry, or past the head when n is 0, which is
    // where the checksum belongs.
    StoreLittle<uint32_t>(at, kor::Crc32c(0, out, kHeadBytes + kEntryBytes * n));
}

// Here remaining counts from the start of the form. The cast keeps the comparison signed; against
// an unsigned size a negative remaining would look huge and pass.
int RCHistForm::CheckRoom(int64_t remaining) {
    if (remaining < static_cast<int64_t>(kHeadBytes + kCheckBytes))
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram is truncated (%" PRId64 " bytes left)", remaining);
    return 1;
}

// Reads the whole head unchecked, so CheckRoom must have passed. Unlike there, remaining is
// compared with the entries and checksum alone, so it counts the bytes after the head: 2 entries
// need 28. The outputs are written after the last check, so a failure leaves them untouched.
int RCHistForm::DecodeHead(const uint8_t* head, int64_t remaining, Shape* shape, uint32_t* n) {
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "not a histogram (bad magic)");
    if (head[kOffsetVersion] != kVersion)
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram version %u is not %u", head[kOffsetVersion], kVersion);
    if (head[kOffsetForm] != kForm)
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram form %u is not %d", head[kOffsetForm], int{kForm});
    if (head[kOffsetReserved] != 0 || head[kOffsetReserved + 1] != 0)
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram reserved field is %u, not 0",
                         static_cast<unsigned>(head[kOffsetReserved] | head[kOffsetReserved + 1] << 8));
    Shape read;
    read.rangeBins = LoadLittle<uint32_t>(head + kOffsetRangeBins);
    read.meanBins = LoadLittle<uint32_t>(head + kOffsetMeanBins);
    read.rangeWidth = LoadLittle<double>(head + kOffsetRangeWidth);
    read.meanMin = LoadLittle<double>(head + kOffsetMeanMin);
    read.meanWidth = LoadLittle<double>(head + kOffsetMeanWidth);
    // Tested ahead of ShapeProblem so that the message can give both counts. Zero counts pass here
    // and are caught there.
    if (Cells(read) >= kCellLimit)
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram claims %" PRIu32 " x %" PRIu32 " bins, 2^32 or more",
                         read.rangeBins, read.meanBins);
    if (const char* problem =
            ShapeProblem(read.rangeBins, read.rangeWidth, read.meanBins, read.meanMin, read.meanWidth))
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram shape is not valid: %s", problem);
    const uint32_t count = LoadLittle<uint32_t>(head + kOffsetCount);
    // Cells are distinct and below the bin count, so a 4 x 5 histogram can have at most 20
    // entries.
    if (count > Cells(read))
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram claims %" PRIu32 " bins in use of %" PRIu64, count,
                         Cells(read));
    // Nothing is allocated for entries the bytes left cannot hold.
    if (static_cast<uint64_t>(remaining < 0 ? 0 : remaining) < kEntryBytes * uint64_t{count} + kCheckBytes)
        return kor::Fail(KOR_ERR_FORMAT, kFunction,
                         "histogram is truncated (%" PRIu32 " bins claimed, %" PRId64 " bytes left)", count, remaining);
    *shape = read;
    *n = count;
    return 1;
}

// Takes the start of the form, not of the entries, because the checksum covers the head too. Shape
// and n must come from DecodeHead on the same bytes, and both arrays need room for n elements. A
// bad entry stops the loop with the earlier ones already stored.
int RCHistForm::DecodeEntries(const uint8_t* form, const Shape& shape, uint32_t n, uint32_t* cells, size_t cellStride,
                              double* cycles, size_t cycleStride) {
    const size_t checked = kHeadBytes + kEntryBytes * size_t{n};
    // Checked before any entry is looked at, so damaged bytes are reported as damage and leave the
    // arrays unwritten.
    if (kor::Crc32c(0, form, checked) != LoadLittle<uint32_t>(form + checked))
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram is damaged (checksum mismatch)");
    const uint64_t limit = Cells(shape);
    const uint8_t* at = form + kHeadBytes;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < n; ++i, at += kEntryBytes) {
        const uint32_t cell = LoadLittle<uint32_t>(at);
        const double count = LoadLittle<double>(at + kOffsetEntryCycles);
        // The i > 0 test lets the first entry be cell 0, which equals the initial previous. Later
        // repeats are refused: cells 0, 5, 5 fail at entry 2.
        if (cell >= limit || (i > 0 && cell <= previous))
            return kor::Fail(KOR_ERR_FORMAT, kFunction,
                             "histogram bin %" PRIu32 " of entry %" PRIu32 " is out of order", cell, i);
        // Negative cycles are accepted; zero of either sign, infinities and NaN are not.
        if (!std::isfinite(count) || count == 0)
            return kor::Fail(KOR_ERR_FORMAT, kFunction, "histogram entry %" PRIu32 " holds %g cycles", i, count);
        *Strided(cells, cellStride, i) = cell;
        *Strided(cycles, cycleStride, i) = count;
        previous = cell;
    }
    return 1;
}
