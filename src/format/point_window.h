// The bytes of a stretch of the data area, read from the file in large
// pieces and kept between reads, so that whole data points are decoded
// straight from memory. A read into the window that is larger than the
// stream's own buffer goes from the file into the window without a copy
// through the stream.
//
// The window has two buffers and reads into the one it did not hand out
// last, so the bytes of a hold stay valid, and unchanged, through the next
// hold that reads: a reader can decode one stretch on other threads while
// it reads and plans the next.
//
// The window never holds bytes at or beyond a limit the caller names (the
// smaller of dataEnd and the file's size), so that nothing is read beyond
// the data area. It knows nothing of what the bytes mean; a store or an open
// forgets it (Reset), because the bytes in the file may then have changed.
#ifndef XRB_FORMAT_POINT_WINDOW_H
#define XRB_FORMAT_POINT_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korlib.h"

namespace xrb::format {

class PointWindow {
public:
    // The bytes one fill reads when the caller asks for fewer.
    static constexpr size_t kFillBytes = size_t{1} << 20;

    // What Hold found.
    enum Held { kReadFailed = 0, kHeld = 1, kBeyondLimit = -1 };

    // Makes the `need` bytes from file offset `offset` available at *bytes,
    // reading about `fill` bytes (at least `need`) from the stream when they
    // are not held yet, and stores in *held how many bytes from `offset` are
    // in memory (at least `need`). kBeyondLimit, with nothing read, when
    // offset + need lies beyond `limit`; kReadFailed with the stream's
    // error recorded when a read fails (the window is then empty). The
    // stream position afterwards is unspecified. The bytes a hold gave
    // stay valid until the second hold after it that reads.
    Held Hold(RCIo& stream, int64_t offset, size_t need, size_t fill, int64_t limit, const uint8_t** bytes,
              size_t* held);

    // Forgets the bytes and gives their memory back.
    void Reset();

    // The file offset of the first byte held and the number held (for tests).
    int64_t Start() const { return start_; }
    size_t Length() const { return length_; }

private:
    // The buffer holding the window's bytes, and the one the next read fills.
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> spare_;
    int64_t start_ = 0;
    size_t length_ = 0;
};

}  // namespace xrb::format

#endif  // XRB_FORMAT_POINT_WINDOW_H
