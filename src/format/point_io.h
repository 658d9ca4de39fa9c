// Reading and encoding whole data points: a 62-byte record and the
// serialised histogram behind it, inside the data area [XRB_DATA_START,
// dataEnd). The stream position is where a point begins; a read leaves it
// behind what it read. Damaged bytes fail with a format error under the
// caller's function name (the record and the end checks) or under
// "RFHistSerialise" (the histogram form, see RCHistForm).
#ifndef XRB_FORMAT_POINT_IO_H
#define XRB_FORMAT_POINT_IO_H

#include <cstdint>

#include "korlib.h"
#include "xrbbulk.h"
#include "xrblib_format.h"

namespace xrb::format {

// Reads the record at the stream position in the stream code `code` into
// `values` and `link`. The record must lie inside the data area.
int ReadRecord(RCIo& stream, int code, int64_t dataEnd, const char* function, XRBPointValues* values, int64_t* link);

// The head of the histogram at the stream position: its shape and entry
// count. The stream is left behind the head, whose bytes stay in `head`
// (RCHistForm::kHeadBytes) for ReadHistogramEntries.
int ReadHistogramHead(RCIo& stream, uint8_t* head, RCHistForm::Shape* shape, uint32_t* n);

// The n entries and the checksum behind a head that ReadHistogramHead read,
// into cells[0 .. n) and cycles[0 .. n).
int ReadHistogramEntries(RCIo& stream, const uint8_t* head, const RCHistForm::Shape& shape, uint32_t n, uint32_t* cells,
                         double* cycles);

// The n entries of the histogram form at `form` (Size(n) bytes in memory,
// whose head RCHistForm::DecodeHead accepted with `shape` and n) into
// cells[0 .. n) and cycles[0 .. n): true when the checksum matches and every
// entry is one ReadHistogramEntries accepts (cells strictly increasing and
// below the shape's bins, counts finite and nonzero). The entries are
// checked together, one test for the whole histogram; false records no
// error and leaves the arrays' contents unspecified: the caller reads the
// point again through ReadHistogramEntries for the message that says what
// is wrong. Safe to call from several threads at once.
bool DecodeCheckedEntries(const uint8_t* form, const RCHistForm::Shape& shape, uint32_t n, uint32_t* cells,
                          double* cycles);

// 0 with a format error when the stream position, the end of the histogram
// just read, lies beyond dataEnd.
int CheckHistogramEnd(RCIo& stream, int64_t dataEnd, const char* function);

// The bytes of one data point whose record starts at `offset`: the record of
// `values`, linked to the byte behind the histogram, in the stream code
// `code`, and the histogram form of `shape` with n cells and counts.
// PointBytes(n) bytes at `out`; the caller has checked the histogram.
inline uint64_t PointBytes(uint64_t n) { return XRB_RECORD_SIZE + RCHistForm::Size(n); }
void EncodePoint(const XRBPointValues& values, const RCHistForm::Shape& shape, uint32_t n, const uint32_t* cells,
                 const double* cycles, int code, int64_t offset, uint8_t* out);

}  // namespace xrb::format

#endif  // XRB_FORMAT_POINT_IO_H
