// The one test of a stored data point and its link, which the reads point
// by point, the batch reads and the salvage all decide by.
//
// A data point at `offset` is sound when:
//   - its 62-byte record lies inside the data area [XRB_DATA_START, limit);
//   - its link points behind the smallest histogram it can hold and not
//     beyond dataEnd;
//   - the histogram behind the record has a head RCHistForm accepts, ends
//     inside the data area, its checksum matches and its entries are good
//     (cells strictly increasing below the shape's bins, counts finite and
//     nonzero);
//   - the histogram ends exactly where the link says.
// The record's values carry no checksum: a changed value in a record whose
// link and histogram check out is not seen here.
//
// `limit` is the end of the bytes that can be read: the smaller of dataEnd
// and the file's size.
#ifndef XRB_FORMAT_POINT_CHECK_H
#define XRB_FORMAT_POINT_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "korlib.h"

namespace xrb::format {

// What is wrong with a data point; the order is that of the checks.
enum class PointFault {
    kSound,
    kRecordCut,         // the data area ends inside the record
    kLinkOutside,       // the link points into the record or beyond dataEnd
    kHistogramDamaged,  // the histogram's head, checksum or entries do not check out
    kLinkMismatch,      // the histogram ends elsewhere than the link says
};

struct PointCheck {
    PointFault fault = PointFault::kSound;
    int64_t link = 0;  // the record's link, once the record could be read
    int64_t end = 0;   // the byte behind the histogram, once its head could be read
    uint32_t cells = 0;
    std::string what;  // what is wrong, for a message; empty when sound
    bool sound() const { return fault == PointFault::kSound; }
};

// The bytes of a record and a histogram head.
constexpr int64_t kPointHeadBytes = 62 + static_cast<int64_t>(RCHistForm::kHeadBytes);

// Checks the point whose bytes from `offset` on are at `bytes`; `held` of
// them are there, at least the smaller of limit - offset and the point's
// own length (record and histogram). Records no error.
PointCheck CheckPointBytes(const uint8_t* bytes, int64_t held, int64_t offset, int64_t limit, int64_t dataEnd,
                           int code);

// Reads the bytes of the point at `offset` through `stream` into `*bytes`
// (its record and as much of its histogram as its head counts and the data
// area holds) and checks them.
int ReadPointAt(RCIo& stream, int64_t offset, int64_t limit, int64_t dataEnd, int code, std::vector<uint8_t>* bytes,
                PointCheck* check);

// Reads the point at `offset` through `stream` and checks it. 0 with the
// stream's error recorded when a read fails; the stream position is then
// unspecified, else it is behind what was read.
int CheckPointAt(RCIo& stream, int64_t offset, int64_t limit, int64_t dataEnd, int code, PointCheck* check);

// The fault of a record at `offset` whose link lies outside its bounds,
// as CheckPointBytes and the walk of the chain (format/point_chain.h) name it.
PointCheck LinkOutside(int64_t offset, int64_t link, int64_t dataEnd);

// Records KOR_ERR_FORMAT under `function` naming the damaged point: its
// row (-1 when not known), its offset and what is wrong. Returns 0.
int ReportDamagedPoint(const char* function, int64_t row, int64_t offset, const PointCheck& check);

}  // namespace xrb::format

#endif  // XRB_FORMAT_POINT_CHECK_H
