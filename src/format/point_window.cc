/*
 * Serves byte ranges of a file from memory and reads only what is not held yet. A miss builds the
 * new stretch in the spare buffer and swaps the two, so the bytes handed out before stay untouched
 * until a later miss.
 */
#include "format/point_window.h"

#include <algorithm>
#include <cstring>

namespace xrb::format {

PointWindow::Held PointWindow::Hold(RCIo& stream, int64_t offset, size_t need, size_t fill, int64_t limit,
                                    const uint8_t** bytes, size_t* held) {
    // Subtracting from limit, once offset is known not to exceed it, avoids an overflow in offset
    // + need.
    if (offset < 0 || offset > limit || static_cast<uint64_t>(limit - offset) < need) return kBeyondLimit;
    const int64_t end = start_ + static_cast<int64_t>(length_);
    if (offset >= start_ && offset <= end && static_cast<uint64_t>(end - offset) >= need) {
        *bytes = bytes_.data() + (offset - start_);
        *held = static_cast<size_t>(end - offset);
        return kHeld;
    }
    // The bytes from `offset` that are held already go to the front of the
    // spare buffer; the rest is read behind them.
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(limit - offset), std::max(need, fill)));
    if (spare_.size() < wanted) spare_.resize(wanted);
    size_t kept = 0;
    if (offset >= start_ && offset < end) {
        // Holding 0 to 100 and asking for 60 bytes from 80 keeps 20 and reads 40 from offset 100.
        kept = static_cast<size_t>(end - offset);
        std::memcpy(spare_.data(), bytes_.data() + (offset - start_), kept);
    }
    bytes_.swap(spare_);
    start_ = offset;
    // The length stays zero until the read succeeds, so a failed one leaves no half-filled bytes
    // to be served.
    length_ = 0;
    if (stream.seek(offset + static_cast<int64_t>(kept), KOR_SEEK_FROM_START) == 0 ||
        stream.GetBytes(bytes_.data() + kept, wanted - kept) == 0) {
        return kReadFailed;
    }
    length_ = wanted;
    *bytes = bytes_.data();
    *held = wanted;
    return kHeld;
}

void PointWindow::Reset() {
    std::vector<uint8_t>().swap(bytes_);
    std::vector<uint8_t>().swap(spare_);
    start_ = 0;
    length_ = 0;
}

}  // namespace xrb::format
