// Writing data points behind the data area: the points of one store, each
// encoded by EncodePoint (point_io.h) into a buffer and written in large
// pieces, every record linked to the byte behind its histogram. With a
// thread to encode ahead, the next piece is encoded while this one is
// written.
#ifndef XRB_FORMAT_POINT_WRITER_H
#define XRB_FORMAT_POINT_WRITER_H

#include <cstdint>
#include <functional>

#include "korlib.h"

namespace xrb::format {

// A thread beside the calling one that runs one task at a time: the encode
// of the next piece of a store while the calling thread writes this one.
class EncodeAhead {
public:
    virtual ~EncodeAhead() = default;
    // Starts `task` and returns at once; `task` stays valid until Wait
    // returns.
    virtual void Start(const std::function<void()>& task) = 0;
    // Returns once the task has run (on the calling thread when no other
    // thread took it).
    virtual void Wait() = 0;
};

// The points of one store, as the writer asks for them. Check(i) or Good(i)
// is asked just before point i is encoded, in point order.
class PointSource {
public:
    virtual ~PointSource() = default;
    virtual int64_t Count() const = 0;
    // 1 when point i can be stored; else 0 with an error record under
    // `function`. A source whose points are checked beforehand keeps this.
    virtual int Check(int64_t /*i*/, const char* /*function*/) const { return 1; }
    // Whether Check(i) would pass, without an error record: asked on the
    // thread that encodes ahead, which records nothing. The calling thread
    // asks Check of the point this refuses, for its message.
    virtual bool Good(int64_t /*i*/) const { return true; }
    // The thread that encodes ahead, or null to encode every piece on the
    // calling thread.
    virtual EncodeAhead* Ahead() const { return nullptr; }
    // The bytes point i takes (PointBytes of its cell count).
    virtual uint64_t Bytes(int64_t i) const = 0;
    // Encodes point i, whose record starts at `offset`, in the stream code
    // `code` into Bytes(i) bytes at `out`. Safe on any thread.
    virtual void Encode(int64_t i, int code, int64_t offset, uint8_t* out) const = 0;
};

// Writes the points of `source` in the stream code `code` from `dataEnd` on
// and gives the byte behind the last in `*end`. The points are checked and
// encoded into pieces of about 1 MiB; `begin` is called once, before the
// first piece is written, so a store whose first piece holds a point that
// fails its check has no effect at all. 0 with an error record under
// `function` when a check, `begin` or a write fails or memory cannot be
// had; the caller then discards what the stream buffered. The thread that
// encodes ahead has finished its task whenever this returns.
int WritePoints(RCIo& stream, int code, int64_t dataEnd, const PointSource& source, int64_t* end, const char* function,
                const std::function<int()>& begin);

}  // namespace xrb::format

#endif  // XRB_FORMAT_POINT_WRITER_H
