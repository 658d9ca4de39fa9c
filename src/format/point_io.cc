/*
 * Moves data points between their stored bytes and values in memory. A read from a stream goes
 * through ReadRecord, ReadHistogramHead and ReadHistogramEntries in that order, each starting
 * where the one before left the stream, and CheckHistogramEnd then judges the position reached.
 * DecodeCheckedEntries does the entry step on bytes already in memory, and EncodePoint builds a
 * whole point for a given offset.
 */
#include "format/point_io.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "format/format_error.h"
#include "format/record_codec.h"
#include "utility/bytes.h"
#include "xrblib_format.h"

namespace xrb::format {

namespace {

// The bytes of one histogram form while its checksum is checked; reused by
// every read on this thread.
std::vector<uint8_t>& FormScratch() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

}  // namespace

int ReadRecord(RCIo& stream, int code, int64_t dataEnd, const char* function, XRBPointValues* values, int64_t* link) {
    // The record is taken from the current position, so the caller must have placed the stream on
    // it.
    int64_t start = 0;
    if (stream.tell(&start) == 0) return 0;
    if (start < XRB_DATA_START || start > dataEnd - XRB_RECORD_SIZE) {
        return FormatError(function, "data point at offset %" PRId64 " does not fit the data area from %d to %" PRId64,
                           start, XRB_DATA_START, dataEnd);
    }
    if (stream.StartReadStream(code) == 0) return 0;
    uint8_t bytes[XRB_RECORD_SIZE];
    if (stream.GetBytes(bytes, sizeof bytes) == 0) return 0;
    RecordBytes(code).Decode(bytes, values, link);
    stream.FinishReadStream();
    return 1;
}

int ReadHistogramHead(RCIo& stream, uint8_t* head, RCHistForm::Shape* shape, uint32_t* n) {
    if (RCHistForm::CheckRoom(stream.Remaining()) == 0) return 0;
    if (stream.GetBytes(head, RCHistForm::kHeadBytes) == 0) return 0;
    // Remaining is asked again after the read, so it counts only the bytes behind the head.
    return RCHistForm::DecodeHead(head, stream.Remaining(), shape, n);
}

int ReadHistogramEntries(RCIo& stream, const uint8_t* head, const RCHistForm::Shape& shape, uint32_t n, uint32_t* cells,
                         double* cycles) {
    const size_t size = static_cast<size_t>(RCHistForm::Size(n));
    std::vector<uint8_t>& buffer = FormScratch();
    try {
        if (buffer.size() < size) buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return kor::RecordFailure(KOR_ERR_MEMORY, "RFHistSerialise", 0, "no memory for a histogram form");
    }
    // The checksum covers the head too, so it is put back in front of the entries. For 3 cells the
    // form is 84 bytes, of which 40 are still to be read.
    std::memcpy(buffer.data(), head, RCHistForm::kHeadBytes);
    if (stream.GetBytes(buffer.data() + RCHistForm::kHeadBytes, size - RCHistForm::kHeadBytes) == 0) return 0;
    return RCHistForm::DecodeEntries(buffer.data(), shape, n, cells, sizeof *cells, cycles, sizeof *cycles);
}

// The form must hold all its entries and the checksum, as no length is tested here. The output
// arrays may be partly or wholly filled even when the result is false.
bool DecodeCheckedEntries(const uint8_t* form, const RCHistForm::Shape& shape, uint32_t n, uint32_t* cells,
                          double* cycles) {
    const size_t checked = RCHistForm::kHeadBytes + RCHistForm::kEntryBytes * size_t{n};
    if (RFChecksum(0, form, checked) != kor::LoadLittle<uint32_t>(form + checked)) return false;
    // Widened first: 65536 x 65536 bins would wrap to 0 in 32 bits.
    const uint64_t limit = uint64_t{shape.rangeBins} * shape.meanBins;
    const uint8_t* at = form + RCHistForm::kHeadBytes;
    // Signed and below zero, so that cell 0 is accepted as the first entry.
    int64_t previous = -1;
    bool faulty = false;
    for (uint32_t i = 0; i < n; ++i, at += RCHistForm::kEntryBytes) {
        const uint32_t cell = kor::LoadLittle<uint32_t>(at);
        const double count = kor::LoadLittle<double>(at + RCHistForm::kEntryCyclesOffset);
        // Out of order or outside the shape; not finite (NaN fails the
        // comparison) or zero.
        faulty |= (int64_t{cell} <= previous) | (cell >= limit) | !(std::fabs(count) <= DBL_MAX) | (count == 0.0);
        cells[i] = cell;
        cycles[i] = count;
        previous = cell;
    }
    return !faulty;
}

int CheckHistogramEnd(RCIo& stream, int64_t dataEnd, const char* function) {
    int64_t end = 0;
    if (stream.tell(&end) == 0) return 0;
    // Ending exactly at dataEnd is right for the last point.
    if (end > dataEnd) {
        return FormatError(function, "histogram ending at offset %" PRId64 " runs past dataEnd %" PRId64, end, dataEnd);
    }
    return 1;
}

void EncodePoint(const XRBPointValues& values, const RCHistForm::Shape& shape, uint32_t n, const uint32_t* cells,
                 const double* cycles, int code, int64_t offset, uint8_t* out) {
    // The link is an absolute file offset, so the bytes are valid only when stored at this offset.
    // With 3 cells at 10000 it is 10146, and out must have room for 146 bytes.
    const int64_t link = offset + static_cast<int64_t>(PointBytes(n));
    RecordBytes(code).Encode(values, link, out);
    RCHistForm::Encode(shape, n, cells, sizeof *cells, cycles, sizeof *cycles, out + XRB_RECORD_SIZE);
}

}  // namespace xrb::format
