// The serialised form of a histogram, form code 3, all little-endian:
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
//
// Length 48 + 12 n bytes.
#ifndef KORLIB_HISTOGRAM_FORM_H
#define KORLIB_HISTOGRAM_FORM_H

#include <cstddef>
#include <cstdint>

namespace kor::histogram_form {

constexpr uint8_t kMagic[] = {'K', 'H', 'S', 'T'};
constexpr uint8_t kVersion = 1;
constexpr int kFormWritten = 3;

constexpr size_t kHeadBytes = 44;
constexpr size_t kEntryBytes = 12;
constexpr size_t kCrcBytes = 4;
// The form of a histogram with no bin in use.
constexpr size_t kMinBytes = kHeadBytes + kCrcBytes;

constexpr size_t kOffsetVersion = 4;
constexpr size_t kOffsetForm = 5;
constexpr size_t kOffsetReserved = 6;
constexpr size_t kOffsetRangeBins = 8;
constexpr size_t kOffsetMeanBins = 12;
constexpr size_t kOffsetRangeWidth = 16;
constexpr size_t kOffsetMeanMin = 24;
constexpr size_t kOffsetMeanWidth = 32;
constexpr size_t kOffsetCount = 40;
// Inside an entry: the cell, then its cycles.
constexpr size_t kEntryOffsetCycles = 4;

}  // namespace kor::histogram_form

#endif  // KORLIB_HISTOGRAM_FORM_H
