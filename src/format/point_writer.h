// Writing data points behind the data area: the points of one store, each
// encoded by EncodePoint (point_io.h) into a buffer and written in large
// pieces, every record linked to the byte behind its histogram.
#ifndef XRB_FORMAT_POINT_WRITER_H
#define XRB_FORMAT_POINT_WRITER_H

#include <cstdint>

#include "korlib.h"

namespace xrb::format {

// The points of one store, as the writer asks for them. The caller has
// checked every value and histogram.
class PointSource {
public:
    virtual ~PointSource() = default;
    virtual int64_t Count() const = 0;
    // The bytes point i takes (PointBytes of its cell count).
    virtual uint64_t Bytes(int64_t i) const = 0;
    // Encodes point i, whose record starts at `offset`, in the stream code
    // `code` into Bytes(i) bytes at `out`.
    virtual void Encode(int64_t i, int code, int64_t offset, uint8_t* out) const = 0;
};

// Writes the points of `source` in the stream code `code` from `dataEnd` on
// and gives the byte behind the last in `*end`. 0 with an error record
// under `function` when a write fails or memory cannot be had; the caller
// then discards what the stream buffered.
int WritePoints(RCIo& stream, int code, int64_t dataEnd, const PointSource& source, int64_t* end,
                const char* function);

}  // namespace xrb::format

#endif  // XRB_FORMAT_POINT_WRITER_H
