#include "format/point_writer.h"

#include <new>
#include <vector>

namespace xrb::format {

namespace {

// The encoded points are written whenever this many bytes are buffered.
constexpr size_t kWritePieceBytes = size_t{1} << 20;

// The encoded points of a store, reused by every store on this thread.
std::vector<uint8_t>& WriteBuffer() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

}  // namespace

int WritePoints(RCIo& stream, int code, int64_t dataEnd, const PointSource& source, int64_t* end, const char* function,
                const std::function<int()>& begin) {
    std::vector<uint8_t>& buffer = WriteBuffer();
    bool begun = false;
    // Starts the change and the stream before the first bytes are written.
    auto put = [&](size_t used) {
        if (!begun) {
            if (begin() == 0 || stream.seek(dataEnd, KOR_SEEK_FROM_START) == 0 || stream.StartWriteStream(code) == 0) {
                return 0;
            }
            begun = true;
        }
        return used == 0 ? 1 : stream.PutBytes(buffer.data(), used);
    };
    size_t used = 0;
    int64_t offset = dataEnd;
    const int64_t count = source.Count();
    for (int64_t i = 0; i < count; ++i) {
        if (source.Check(i, function) == 0) return 0;
        const auto size = static_cast<size_t>(source.Bytes(i));
        if (used + size > buffer.size()) {
            if (used > 0 && put(used) == 0) return 0;
            used = 0;
            try {
                if (buffer.size() < size || buffer.size() < kWritePieceBytes) {
                    buffer.resize(size > kWritePieceBytes ? size : kWritePieceBytes);
                }
            } catch (const std::bad_alloc&) {
                return RFErrorSet(KOR_ERR_MEMORY, "no memory for the bytes of a data point", function, 0);
            }
        }
        source.Encode(i, code, offset, buffer.data() + used);
        used += size;
        offset += static_cast<int64_t>(size);
    }
    if (put(used) == 0) return 0;
    if (stream.FinishWriteStream(nullptr) == 0) return 0;
    *end = offset;
    return 1;
}

}  // namespace xrb::format
