// The buffer window of an RCIo: which file bytes it holds, which of them are
// not on disk yet, and how large the next read fill is. It makes no system
// call, so it is tested without a file.
//
// The window covers the file bytes [start, start + length): every byte of
// that range holds the current content of the file, whether loaded from disk
// or written by the stream; bytes [dirtyLow, dirtyHigh) of it are not on
// disk yet (dirtyHigh 0: none are). A write is copied in when it starts
// inside the window or right behind its valid bytes (Takes).
//
// Read fills. A read that misses the window loads fillBytes from the file,
// starting at the position rounded down to kFillAlign. A miss at or ahead of
// the window's start and no further than one fill behind its end continues
// a forward scan, and doubles fillBytes up to kBytes; any other miss (a
// seek elsewhere, the first read after open or after writing moved the
// window) starts again at kFirstFillBytes. So a positioned read of a few
// hundred bytes costs a small read, and a scan soon reads whole windows.
#ifndef KORLIB_STREAM_WINDOW_H
#define KORLIB_STREAM_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kor {

class StreamWindow {
public:
    static constexpr size_t kBytes = size_t{256} * 1024;
    static constexpr size_t kFirstFillBytes = size_t{8} * 1024;
    static constexpr int64_t kFillAlign = 4096;
    static_assert(kFirstFillBytes <= kBytes && kBytes % kFirstFillBytes == 0);

    StreamWindow() = default;
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;
    ~StreamWindow() { std::free(bytes_); }

    // Gets the buffer once; it is kept across opens.
    bool Allocate() {
        if (bytes_ == nullptr) bytes_ = static_cast<uint8_t*>(std::malloc(kBytes));
        return bytes_ != nullptr;
    }

    int64_t Start() const { return start_; }
    size_t Length() const { return length_; }
    int64_t End() const { return start_ + static_cast<int64_t>(length_); }
    uint8_t* Bytes() { return bytes_; }
    bool Dirty() const { return dirtyHigh_ != 0; }
    size_t DirtyLow() const { return dirtyLow_; }
    size_t DirtyHigh() const { return dirtyHigh_; }
    int64_t DirtyStart() const { return start_ + static_cast<int64_t>(dirtyLow_); }
    int64_t DirtyEnd() const { return start_ + static_cast<int64_t>(dirtyHigh_); }
    size_t FillBytes() const { return fillBytes_; }

    // Empties the window and places it at `start`.
    void Drop(int64_t start) {
        start_ = start;
        length_ = 0;
        MarkClean();
    }
    // The dirty bytes reached the disk.
    void MarkClean() {
        dirtyLow_ = kBytes;
        dirtyHigh_ = 0;
    }
    // Forgets the bytes at and behind file offset `from`: they were never
    // written to the file, and the file's own bytes stand there again.
    void Forget(int64_t from) {
        if (from <= start_) {
            Drop(start_);
            return;
        }
        const uint64_t keep = static_cast<uint64_t>(from - start_);
        if (keep >= length_) return;
        length_ = static_cast<size_t>(keep);
        if (dirtyHigh_ > length_) dirtyHigh_ = length_;
        if (dirtyLow_ >= dirtyHigh_) MarkClean();
    }
    // The read fill loaded `length` valid bytes at the start.
    void SetLength(size_t length) { length_ = length; }

    // The offset in the window of a write of `count` bytes at `position`
    // when it can be copied in whole, else -1.
    int64_t Fits(int64_t position, size_t count) const {
        const uint64_t offset = static_cast<uint64_t>(position - start_);
        return offset <= length_ && offset + count <= kBytes ? static_cast<int64_t>(offset) : -1;
    }
    // Whether a write at `position` can start in the window (some of it
    // fits).
    bool Takes(int64_t position) const {
        const uint64_t offset = static_cast<uint64_t>(position - start_);
        return position >= start_ && offset <= length_ && offset < kBytes;
    }
    // The room from `position` (one the window takes) to the window's end.
    size_t Room(int64_t position) const { return kBytes - static_cast<size_t>(position - start_); }

    // The one copy of written bytes into the window: `count` bytes at window
    // offset `at` (at most length, and at + count at most kBytes). The valid
    // and dirty ranges grow to cover them.
    void Place(size_t at, const void* data, size_t count) {
        std::memcpy(bytes_ + at, data, count);
        const size_t end = at + count;
        if (end > length_) length_ = end;
        if (at < dirtyLow_) dirtyLow_ = at;
        if (end > dirtyHigh_) dirtyHigh_ = end;
    }

    // The offset of `position` in the window when `count` bytes from it are
    // valid, else -1.
    int64_t Holds(int64_t position, size_t count) const {
        const uint64_t offset = static_cast<uint64_t>(position - start_);
        return position >= start_ && offset <= length_ && length_ - offset >= count ? static_cast<int64_t>(offset) : -1;
    }

    // Chooses the next read fill for a miss of `count` bytes (at most
    // kBytes) at `position` and moves the empty window to its start. Gives
    // the offset of the position in the new window; the fill reads
    // FillBytes(), or more when the position's bytes need it.
    size_t StartFill(int64_t position, size_t count) {
        const bool forward = length_ != 0 && position >= start_ && position - End() <= static_cast<int64_t>(fillBytes_);
        fillBytes_ = !forward ? kFirstFillBytes : fillBytes_ < kBytes ? 2 * fillBytes_ : kBytes;
        int64_t start = position - position % kFillAlign;
        if (static_cast<uint64_t>(position - start) + count > kBytes) start = position;
        Drop(start);
        return static_cast<size_t>(position - start);
    }

private:
    uint8_t* bytes_ = nullptr;
    int64_t start_ = 0;
    size_t length_ = 0;
    size_t dirtyLow_ = kBytes;
    size_t dirtyHigh_ = 0;
    size_t fillBytes_ = kFirstFillBytes;
};

}  // namespace kor

#endif  // KORLIB_STREAM_WINDOW_H
