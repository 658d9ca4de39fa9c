// RCIo: a buffered binary stream over one file.
//
// Value encoding. Put and Get move each value in exactly its own width, with
// nothing before, between or after values:
//
//   int16, int32, int64, uint64   two's complement, 2 / 4 / 8 / 8 bytes
//   float, double                 IEEE 754 binary32 / binary64 bits, 4 / 8 bytes
//
// in the byte order of the active stream code: 101 (KOR_STREAM_LITTLE_ENDIAN)
// least significant byte first, 102 (KOR_STREAM_BIG_ENDIAN) most significant
// byte first. Writing and reading each have their own code; both are 101 in
// a new stream and after every open. PutBytes and GetBytes move raw bytes.
//
// Buffering. One window of kWindowBytes covers the file bytes
// [windowStart, windowStart + windowLength): every byte of that range holds
// the current content of the file, whether loaded from disk or written by
// Put; bytes [dirtyLow, dirtyHigh) of it are not on disk yet. The position is
// a plain number: seek and tell never make a system call. A write that starts
// inside the window or right behind its valid bytes is copied into it; a read
// that lies inside the valid bytes is copied out of it. Anything else flushes
// the dirty bytes and moves the window to the position. The logical size is
// the larger of the size on disk and the end of the window.
//
// Read fills. A read that misses the window loads fillBytes from the file,
// starting at the position rounded down to kFillAlign. A miss at or ahead of
// the window's start and no further than one fill behind its end continues
// a forward scan, and doubles fillBytes up to kWindowBytes; any other miss (a
// seek elsewhere, the first read after open or after writing moved the
// window) starts again at kFirstFillBytes. So a positioned read of a few
// hundred bytes costs a small read, and a scan soon reads whole windows.
//
// Errors. A failed write puts the stream into a sticky failed state: the
// failing call and every later Put, PutBytes, Flush, FinishWriteStream and
// close return 0 and record KOR_ERR_IO with the first failure's text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "errors.h"
#include "fault.h"
#include "korlib.h"

namespace {

constexpr size_t kWindowBytes = size_t{256} * 1024;
constexpr size_t kFirstFillBytes = size_t{8} * 1024;
constexpr int64_t kFillAlign = 4096;
static_assert(kFirstFillBytes <= kWindowBytes && kWindowBytes % kFirstFillBytes == 0);
constexpr mode_t kCreatePermissions = 0666;  // before the umask

constexpr int kModeRead = 1;
constexpr int kModeUpdate = 2;
constexpr int kModeCreate = 3;
constexpr int kModeCreateNew = 4;

constexpr int kSeekStart = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

// Whether values of `code` need their bytes reversed on this host; false
// for a code that is not a stream code (the caller checks validity).
bool NeedsSwap(int code) {
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    return code == KOR_STREAM_LITTLE_ENDIAN ? !hostLittle : hostLittle;
}

bool IsStreamCode(int code) { return code == KOR_STREAM_LITTLE_ENDIAN || code == KOR_STREAM_BIG_ENDIAN; }

inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename To, typename From>
inline To Bits(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

}  // namespace

struct RCIo::State {
    std::string name;
    int fd = -1;
    int mode = 0;

    uint8_t* window = nullptr;  // kWindowBytes, kept across opens
    int64_t windowStart = 0;
    size_t windowLength = 0;
    size_t dirtyLow = kWindowBytes;  // dirtyHigh == 0: nothing dirty
    size_t dirtyHigh = 0;
    size_t fillBytes = kFirstFillBytes;  // the size of the next read fill

    int64_t position = 0;
    int64_t diskSize = 0;

    int writeCode = KOR_STREAM_LITTLE_ENDIAN;
    int readCode = KOR_STREAM_LITTLE_ENDIAN;
    int64_t putCount = 0;  // bytes put since StartWriteStream

    bool failed = false;  // a write was lost
    std::string failure;  // the text of the first lost write

    // Derived gates of the per-value paths, kept by Refresh().
    bool canWrite = false;  // open, writable and not failed
    bool putReady = false;  // canWrite and a valid write code
    bool putSwap = false;
    bool getReady = false;  // open and a valid read code
    bool getSwap = false;

    ~State() { std::free(window); }

    void Refresh() {
        const bool open = fd >= 0;
        canWrite = open && mode != kModeRead && !failed;
        putReady = canWrite && IsStreamCode(writeCode);
        putSwap = NeedsSwap(writeCode);
        getReady = open && IsStreamCode(readCode);
        getSwap = NeedsSwap(readCode);
    }

    int64_t LogicalSize() const {
        const int64_t windowEnd = windowStart + static_cast<int64_t>(windowLength);
        return windowEnd > diskSize ? windowEnd : diskSize;
    }

    void DropWindow(int64_t start) {
        windowStart = start;
        windowLength = 0;
        dirtyLow = kWindowBytes;
        dirtyHigh = 0;
    }

    // ---- failures ----------------------------------------------------------

    int NotWritable(const char* function) const {
        if (fd < 0) return kor::Fail(KOR_ERR_STATE, function, "stream is not open");
        if (mode == kModeRead) return kor::Fail(KOR_ERR_STATE, function, "stream is open for reading only");
        if (failed) return kor::Fail(KOR_ERR_IO, function, "an earlier write to '%s' failed: %s", name.c_str(), failure.c_str());
        return kor::Fail(KOR_ERR_STATE, function, "stream code %d is not %d or %d", writeCode,
                         KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN);
    }

    int NotReadable(const char* function) const {
        if (fd < 0) return kor::Fail(KOR_ERR_STATE, function, "stream is not open");
        return kor::Fail(KOR_ERR_STATE, function, "stream code %d is not %d or %d", readCode,
                         KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN);
    }

    // Enters the sticky failed state with the error number of the failed
    // system call.
    int WriteFailed(const char* function, int64_t offset, int error) {
        if (!failed) {
            failed = true;
            failure = std::strerror(error);
            Refresh();
        }
        return kor::Fail(KOR_ERR_IO, function, "write to '%s' failed at offset %" PRId64 ": %s", name.c_str(), offset,
                         std::strerror(error));
    }

    // ---- system calls ------------------------------------------------------

    // Writes all `count` bytes at `offset`. False with errno set otherwise.
    bool WriteAll(const uint8_t* bytes, size_t count, int64_t offset) {
        while (count != 0) {
            if (kor::fault::Hit(kor::fault::kWrite)) [[unlikely]] {
                if (kor::fault::ShortWrite()) {
                    const ssize_t ignored = ::pwrite(fd, bytes, count / 2, offset);
                    (void)ignored;
                }
                errno = kor::fault::Errno();
                return false;
            }
            const ssize_t done = ::pwrite(fd, bytes, count, offset);
            if (done < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (done == 0) {  // no progress and no reason given
                errno = EIO;
                return false;
            }
            bytes += done;
            count -= static_cast<size_t>(done);
            offset += done;
        }
        return true;
    }

    // Reads up to `count` bytes at `offset`, stopping early only at the end
    // of the file. -1 with errno set on failure.
    int64_t ReadUpTo(uint8_t* bytes, size_t count, int64_t offset) {
        size_t got = 0;
        while (got < count) {
            if (kor::fault::Hit(kor::fault::kRead)) [[unlikely]] {
                errno = kor::fault::Errno();
                return -1;
            }
            const ssize_t done = ::pread(fd, bytes + got, count - got, offset + static_cast<int64_t>(got));
            if (done < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (done == 0) break;
            got += static_cast<size_t>(done);
        }
        return static_cast<int64_t>(got);
    }

    // Writes the dirty bytes of the window to the file.
    int FlushDirty(const char* function) {
        if (dirtyHigh == 0) return 1;
        if (failed) return NotWritable(function);
        const int64_t offset = windowStart + static_cast<int64_t>(dirtyLow);
        if (!WriteAll(window + dirtyLow, dirtyHigh - dirtyLow, offset)) return WriteFailed(function, offset, errno);
        const int64_t end = windowStart + static_cast<int64_t>(dirtyHigh);
        if (end > diskSize) diskSize = end;
        dirtyLow = kWindowBytes;
        dirtyHigh = 0;
        return 1;
    }

    // ---- writing -----------------------------------------------------------

    // Copies `count` bytes to the position. The caller has checked canWrite.
    int Write(const uint8_t* bytes, size_t count, const char* function) {
        if (static_cast<uint64_t>(count) > static_cast<uint64_t>(INT64_MAX - position))
            return kor::Fail(KOR_ERR_ARGUMENT, function, "write of %zu bytes at offset %" PRId64 " overflows", count,
                             position);
        while (count != 0) {
            const uint64_t offset = static_cast<uint64_t>(position - windowStart);
            if (position >= windowStart && offset <= windowLength && offset < kWindowBytes) {
                const size_t at = static_cast<size_t>(offset);
                const size_t room = kWindowBytes - at;
                const size_t part = count < room ? count : room;
                std::memcpy(window + at, bytes, part);
                const size_t end = at + part;
                if (end > windowLength) windowLength = end;
                if (at < dirtyLow) dirtyLow = at;
                if (end > dirtyHigh) dirtyHigh = end;
                position += static_cast<int64_t>(part);
                putCount += static_cast<int64_t>(part);
                bytes += part;
                count -= part;
                continue;
            }
            if (!FlushDirty(function)) return 0;
            if (count >= kWindowBytes) {
                // Too big to gain from the window: straight to the file.
                DropWindow(position);
                if (!WriteAll(bytes, count, position)) return WriteFailed(function, position, errno);
                position += static_cast<int64_t>(count);
                putCount += static_cast<int64_t>(count);
                if (position > diskSize) diskSize = position;
                windowStart = position;
                return 1;
            }
            DropWindow(position);
        }
        return 1;
    }

    template <typename U>
    inline int PutBits(U bits) {
        const uint64_t offset = static_cast<uint64_t>(position - windowStart);
        if (putReady && offset <= windowLength && offset + sizeof(U) <= kWindowBytes) [[likely]] {
            if (putSwap) bits = Swap(bits);
            const size_t at = static_cast<size_t>(offset);
            std::memcpy(window + at, &bits, sizeof(U));
            const size_t end = at + sizeof(U);
            if (end > windowLength) windowLength = end;
            if (at < dirtyLow) dirtyLow = at;
            if (end > dirtyHigh) dirtyHigh = end;
            position += static_cast<int64_t>(sizeof(U));
            putCount += static_cast<int64_t>(sizeof(U));
            return 1;
        }
        if (!putReady) return NotWritable("RCIo::Put");
        if (putSwap) bits = Swap(bits);
        return Write(reinterpret_cast<const uint8_t*>(&bits), sizeof(U), "RCIo::Put");
    }

    // ---- reading -----------------------------------------------------------

    // Chooses the next read fill for a miss of `count` bytes (at most
    // kWindowBytes) at the position, and moves the empty window to its
    // start. Gives the offset of the position in the new window.
    size_t Fill(size_t count) {
        const int64_t windowEnd = windowStart + static_cast<int64_t>(windowLength);
        const bool forward = windowLength != 0 && position >= windowStart &&
                             position - windowEnd <= static_cast<int64_t>(fillBytes);
        fillBytes = !forward ? kFirstFillBytes : fillBytes < kWindowBytes ? 2 * fillBytes : kWindowBytes;
        int64_t start = position - position % kFillAlign;
        if (static_cast<uint64_t>(position - start) + count > kWindowBytes) start = position;
        DropWindow(start);
        return static_cast<size_t>(position - start);
    }

    // Copies `count` bytes from the position into `out`; nothing is stored
    // at `out` when the file ends first. The caller has checked the stream
    // is open.
    int Read(uint8_t* out, size_t count, const char* function) {
        const int64_t size = LogicalSize();
        if (position > size || static_cast<uint64_t>(size - position) < count)
            return kor::Fail(KOR_ERR_FORMAT, function, "unexpected end of file at offset %" PRId64, position);
        const uint64_t offset = static_cast<uint64_t>(position - windowStart);
        if (position >= windowStart && offset <= windowLength && windowLength - offset >= count) {
            std::memcpy(out, window + offset, count);
            position += static_cast<int64_t>(count);
            return 1;
        }
        if (!FlushDirty(function)) return 0;
        if (count > kWindowBytes) {
            const int64_t got = ReadUpTo(out, count, position);
            if (got < 0)
                return kor::Fail(KOR_ERR_IO, function, "read from '%s' failed at offset %" PRId64 ": %s", name.c_str(),
                                 position, std::strerror(errno));
            if (static_cast<uint64_t>(got) < count)
                return kor::Fail(KOR_ERR_FORMAT, function, "unexpected end of file at offset %" PRId64,
                                 position + got);
            position += static_cast<int64_t>(count);
            return 1;
        }
        const size_t skip = Fill(count);
        const int64_t got = ReadUpTo(window, fillBytes > skip + count ? fillBytes : skip + count, windowStart);
        if (got < 0)
            return kor::Fail(KOR_ERR_IO, function, "read from '%s' failed at offset %" PRId64 ": %s", name.c_str(),
                             position, std::strerror(errno));
        windowLength = static_cast<size_t>(got);
        if (windowStart + got > diskSize) diskSize = windowStart + got;
        if (windowLength < skip + count)  // the file shrank under the stream
            return kor::Fail(KOR_ERR_FORMAT, function, "unexpected end of file at offset %" PRId64,
                             windowStart + got);
        std::memcpy(out, window + skip, count);
        position += static_cast<int64_t>(count);
        return 1;
    }

    template <typename U>
    inline int GetBits(U* bits) {
        const uint64_t offset = static_cast<uint64_t>(position - windowStart);
        U value = 0;
        if (getReady && offset < windowLength && windowLength - offset >= sizeof(U)) [[likely]] {
            std::memcpy(&value, window + offset, sizeof(U));
            position += static_cast<int64_t>(sizeof(U));
        } else {
            if (!getReady) return NotReadable("RCIo::Get");
            if (!Read(reinterpret_cast<uint8_t*>(&value), sizeof(U), "RCIo::Get")) return 0;
        }
        *bits = getSwap ? Swap(value) : value;
        return 1;
    }

    // ---- closing -----------------------------------------------------------

    // Flushes (unless failed), closes the descriptor and resets the state.
    // 0 when a write was lost or close(2) failed.
    int Close(const char* function) {
        int result = 1;
        if (failed) {
            NotWritable(function);
            result = 0;
        } else if (!FlushDirty(function)) {
            result = 0;
        }
        if (::close(fd) != 0 && result != 0) {
            result = kor::Fail(KOR_ERR_IO, function, "closing '%s' failed: %s", name.c_str(), std::strerror(errno));
        }
        fd = -1;
        mode = 0;
        position = 0;
        diskSize = 0;
        DropWindow(0);
        Refresh();
        return result;
    }
};

RCIo::RCIo() : m_state(new State) {}

RCIo::~RCIo() {
    if (m_state->fd >= 0) {
        // A loss here cannot be reported; the caller's last error stays as it was.
        int code = 0, flag = 0;
        const char* message = nullptr;
        const char* function = nullptr;
        const bool hadError = RFErrorGetLast(&code, &message, &function, &flag) != 0;
        const std::string savedMessage = hadError ? message : "";
        const std::string savedFunction = hadError ? function : "";
        if (m_state->Close("RCIo::~RCIo") == 0) {
            if (hadError) {
                RFErrorSet(code, savedMessage.c_str(), savedFunction.c_str(), flag);
            } else {
                RFErrorClear();
            }
        }
    }
    delete m_state;
}

void RCIo::SetFilename(const char* name) { m_state->name.assign(name != nullptr ? name : ""); }

const char* RCIo::GetFilename() const { return m_state->name.c_str(); }

int RCIo::IsOpen() const { return m_state->fd >= 0 ? 1 : 0; }

int RCIo::open(int mode) {
    static const char* const kFunction = "RCIo::open";
    State& s = *m_state;
    if (s.fd >= 0) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is already open on '%s'", s.name.c_str());
    int flags;
    switch (mode) {
        case kModeRead: flags = O_RDONLY; break;
        case kModeUpdate: flags = O_RDWR; break;
        case kModeCreate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
        case kModeCreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
        default: return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "open mode %d is not 1 to 4", mode);
    }
    if (s.name.empty()) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "no file name is set");
    if (s.window == nullptr) {
        s.window = static_cast<uint8_t*>(std::malloc(kWindowBytes));
        if (s.window == nullptr)
            return kor::Fail(KOR_ERR_MEMORY, kFunction, "no memory for a stream buffer of %zu bytes", kWindowBytes);
    }
    int fd;
    do {
        fd = ::open(s.name.c_str(), flags | O_CLOEXEC, kCreatePermissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kor::Fail(KOR_ERR_IO, kFunction, "cannot open '%s': %s", s.name.c_str(), std::strerror(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return kor::Fail(KOR_ERR_IO, kFunction, "cannot open '%s': %s", s.name.c_str(), std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return kor::Fail(KOR_ERR_IO, kFunction, "cannot open '%s': %s", s.name.c_str(), std::strerror(EISDIR));
    }
    s.fd = fd;
    s.mode = mode;
    s.position = 0;
    s.diskSize = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
    s.DropWindow(0);
    s.writeCode = KOR_STREAM_LITTLE_ENDIAN;
    s.readCode = KOR_STREAM_LITTLE_ENDIAN;
    s.putCount = 0;
    s.failed = false;
    s.failure.clear();
    s.Refresh();
    return 1;
}

int RCIo::tell(int64_t* position) {
    if (position == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, "RCIo::tell", "position address is null");
    if (m_state->fd < 0) return kor::Fail(KOR_ERR_STATE, "RCIo::tell", "stream is not open");
    *position = m_state->position;
    return 1;
}

int RCIo::seek(int64_t offset, int origin) {
    static const char* const kFunction = "RCIo::seek";
    State& s = *m_state;
    if (s.fd < 0) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    int64_t base;
    switch (origin) {
        case kSeekStart: base = 0; break;
        case kSeekCurrent: base = s.position; break;
        case kSeekEnd: base = s.LogicalSize(); break;
        default: return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "seek origin %d is not 0, 1 or 2", origin);
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "seek by %" PRId64 " from %" PRId64 " leaves the file", offset,
                         base);
    if (kor::fault::Hit(kor::fault::kSeek)) [[unlikely]]
        return kor::Fail(KOR_ERR_IO, kFunction, "seek in '%s' failed: %s", s.name.c_str(),
                         std::strerror(kor::fault::Errno()));
    s.position = target;
    return 1;
}

int RCIo::close() {
    if (m_state->fd < 0) return kor::Fail(KOR_ERR_STATE, "RCIo::close", "stream is not open");
    return m_state->Close("RCIo::close");
}

int RCIo::StartWriteStream(int code) {
    m_state->writeCode = code;
    m_state->putCount = 0;
    m_state->Refresh();
    if (!IsStreamCode(code))
        return kor::Fail(KOR_ERR_ARGUMENT, "RCIo::StartWriteStream", "stream code %d is not %d or %d", code,
                         KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN);
    return 1;
}

int RCIo::Put(int16_t value) { return m_state->PutBits(Bits<uint16_t>(value)); }
int RCIo::Put(int32_t value) { return m_state->PutBits(Bits<uint32_t>(value)); }
int RCIo::Put(int64_t value) { return m_state->PutBits(Bits<uint64_t>(value)); }
int RCIo::Put(uint64_t value) { return m_state->PutBits(value); }
int RCIo::Put(float value) { return m_state->PutBits(Bits<uint32_t>(value)); }
int RCIo::Put(double value) { return m_state->PutBits(Bits<uint64_t>(value)); }

int RCIo::PutBytes(const void* bytes, size_t count) {
    static const char* const kFunction = "RCIo::PutBytes";
    State& s = *m_state;
    if (!s.canWrite) return s.NotWritable(kFunction);
    if (count == 0) return 1;
    if (bytes == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "bytes address is null");
    return s.Write(static_cast<const uint8_t*>(bytes), count, kFunction);
}

int RCIo::FinishWriteStream(int64_t* count) {
    State& s = *m_state;
    if (s.fd < 0 || s.failed) return s.NotWritable("RCIo::FinishWriteStream");
    if (count != nullptr) *count = s.putCount;
    return 1;
}

int RCIo::StartReadStream(int code) {
    m_state->readCode = code;
    m_state->Refresh();
    if (!IsStreamCode(code))
        return kor::Fail(KOR_ERR_ARGUMENT, "RCIo::StartReadStream", "stream code %d is not %d or %d", code,
                         KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN);
    return 1;
}

int RCIo::Get(int16_t* value) {
    uint16_t bits = 0;
    if (!m_state->GetBits(&bits)) return 0;
    *value = Bits<int16_t>(bits);
    return 1;
}
int RCIo::Get(int32_t* value) {
    uint32_t bits = 0;
    if (!m_state->GetBits(&bits)) return 0;
    *value = Bits<int32_t>(bits);
    return 1;
}
int RCIo::Get(int64_t* value) {
    uint64_t bits = 0;
    if (!m_state->GetBits(&bits)) return 0;
    *value = Bits<int64_t>(bits);
    return 1;
}
int RCIo::Get(uint64_t* value) { return m_state->GetBits(value); }
int RCIo::Get(float* value) {
    uint32_t bits = 0;
    if (!m_state->GetBits(&bits)) return 0;
    *value = Bits<float>(bits);
    return 1;
}
int RCIo::Get(double* value) {
    uint64_t bits = 0;
    if (!m_state->GetBits(&bits)) return 0;
    *value = Bits<double>(bits);
    return 1;
}

int RCIo::GetBytes(void* bytes, size_t count) {
    static const char* const kFunction = "RCIo::GetBytes";
    State& s = *m_state;
    if (s.fd < 0) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (count == 0) return 1;
    if (bytes == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "bytes address is null");
    return s.Read(static_cast<uint8_t*>(bytes), count, kFunction);
}

int RCIo::FinishReadStream() {
    if (m_state->fd < 0) return kor::Fail(KOR_ERR_STATE, "RCIo::FinishReadStream", "stream is not open");
    return 1;
}

int RCIo::Flush() {
    static const char* const kFunction = "RCIo::Flush";
    State& s = *m_state;
    if (s.fd < 0) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (s.mode == kModeRead) return 1;
    if (s.failed) return s.NotWritable(kFunction);
    if (kor::fault::Hit(kor::fault::kFlush)) [[unlikely]]
        return s.WriteFailed(kFunction, s.windowStart + (s.dirtyHigh != 0 ? static_cast<int64_t>(s.dirtyLow) : 0),
                             kor::fault::Errno());
    return s.FlushDirty(kFunction);
}

int64_t RCIo::Size() const { return m_state->fd >= 0 ? m_state->LogicalSize() : 0; }

int RCIo::Mode() const { return m_state->fd >= 0 ? m_state->mode : 0; }

int64_t RCIo::Remaining() const {
    if (m_state->fd < 0) return 0;
    const int64_t left = m_state->LogicalSize() - m_state->position;
    return left > 0 ? left : 0;
}

extern "C" RCIo* RFIoCreate(const char* fileName, int mode) {
    if (fileName == nullptr) {
        kor::Fail(KOR_ERR_ARGUMENT, "RFIoCreate", "file name is null");
        return nullptr;
    }
    RCIo* stream = new (std::nothrow) RCIo;
    if (stream == nullptr) {
        kor::Fail(KOR_ERR_MEMORY, "RFIoCreate", "no memory for a stream");
        return nullptr;
    }
    stream->SetFilename(fileName);
    if (!stream->open(mode)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

extern "C" int RFIoClose(RCIo* stream) {
    if (stream == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, "RFIoClose", "stream is null");
    const int result = stream->IsOpen() ? stream->close() : 1;
    delete stream;
    return result;
}
