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
// Buffering. One StreamWindow (stream_window.h) holds file bytes and the
// ones not on disk yet; the StreamFile (stream_file.h) makes the system
// calls. The position is a plain number: seek and tell never make a system
// call. A write shorter than the window that starts inside it or right
// behind its valid bytes is copied into it; a longer one flushes the dirty
// bytes and goes straight to the file. A read that lies inside the valid bytes is
// copied out of it. Anything else flushes the dirty bytes and moves the
// window to the position. The logical size is the larger of the size on
// disk and the end of the window.
//
// Durability. Sync puts every byte written so far on stable storage
// (fdatasync), and the directory entry of a file the open created (fsync of
// its directory). A close of a stream that wrote, truncated or created
// syncs before it reports success; mode 1 never writes and never syncs.
//
// Errors. A failed write puts the stream into a failed state: the failing
// call and every later Put, PutBytes, Flush, FinishWriteStream, Sync and
// close return 0 and record KOR_ERR_IO with the first failure's text. The
// dirty bytes stay in the window: Retry writes them again and, once they are
// on disk, leaves the failed state. A failed sync cannot be retried (the
// system may have dropped the bytes it could not sync).
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bytes.h"
#include "errors.h"
#include "fault.h"
#include "guarded.h"
#include "korlib.h"
#include "stream_file.h"
#include "stream_window.h"

namespace {

// Whether values of `code` need their bytes reversed on this host; false
// for a code that is not a stream code (the caller checks validity).
bool NeedsSwap(int code) {
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    return code == KOR_STREAM_LITTLE_ENDIAN ? !hostLittle : hostLittle;
}

bool IsStreamCode(int code) { return code == KOR_STREAM_LITTLE_ENDIAN || code == KOR_STREAM_BIG_ENDIAN; }

template <typename To, typename From>
inline To Bits(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

}  // namespace

struct RCIo::State {
    using Window = kor::StreamWindow;

    std::string name;
    kor::StreamFile file;
    int mode = 0;
    Window window;  // kept across opens

    int64_t position = 0;
    int64_t diskSize = 0;

    int writeCode = KOR_STREAM_LITTLE_ENDIAN;
    int readCode = KOR_STREAM_LITTLE_ENDIAN;
    int64_t putCount = 0;  // bytes put since StartWriteStream

    bool failed = false;      // a write was lost
    bool syncFailed = false;  // a sync failed: Retry cannot help
    std::string failure;      // the text of the first lost write
    bool unsynced = false;    // bytes reached the file since the last sync
    bool newEntry = false;    // the open created the file; its directory is not synced

    // Derived gates of the per-value paths, kept by Refresh().
    bool canWrite = false;  // open, writable and not failed
    bool putReady = false;  // canWrite and a valid write code
    bool putSwap = false;
    bool getReady = false;  // open and a valid read code
    bool getSwap = false;

    void Refresh() {
        const bool open = file.IsOpen();
        canWrite = open && mode != KOR_MODE_READ && !failed;
        putReady = canWrite && IsStreamCode(writeCode);
        putSwap = NeedsSwap(writeCode);
        getReady = open && IsStreamCode(readCode);
        getSwap = NeedsSwap(readCode);
    }

    int64_t LogicalSize() const {
        const int64_t windowEnd = window.End();
        return windowEnd > diskSize ? windowEnd : diskSize;
    }

    // ---- failures ----------------------------------------------------------

    int NotWritable(const char* function) const {
        if (!file.IsOpen()) return kor::Fail(KOR_ERR_STATE, function, "stream is not open");
        if (mode == KOR_MODE_READ) return kor::Fail(KOR_ERR_STATE, function, "stream is open for reading only");
        if (failed)
            return kor::Fail(KOR_ERR_IO, function, "an earlier write to '%s' failed: %s", name.c_str(),
                             failure.c_str());
        return kor::Fail(KOR_ERR_STATE, function, "stream code %d is not %d or %d", writeCode, KOR_STREAM_LITTLE_ENDIAN,
                         KOR_STREAM_BIG_ENDIAN);
    }

    int NotReadable(const char* function) const {
        if (!file.IsOpen()) return kor::Fail(KOR_ERR_STATE, function, "stream is not open");
        return kor::Fail(KOR_ERR_STATE, function, "stream code %d is not %d or %d", readCode, KOR_STREAM_LITTLE_ENDIAN,
                         KOR_STREAM_BIG_ENDIAN);
    }

    void EnterFailed(int error) {
        if (!failed) {
            failed = true;
            failure = std::strerror(error);
            Refresh();
        }
    }

    // Enters the failed state with the error number of the failed system
    // call.
    int WriteFailed(const char* function, int64_t offset, int error) {
        EnterFailed(error);
        return kor::Fail(KOR_ERR_IO, function, "write to '%s' failed at offset %" PRId64 ": %s", name.c_str(), offset,
                         std::strerror(error));
    }

    // ---- the file ----------------------------------------------------------

    // Writes the dirty bytes of the window to the file; they stay dirty
    // when the write fails.
    int FlushDirty(const char* function) {
        if (!window.Dirty()) return 1;
        const int64_t offset = window.DirtyStart();
        if (!file.WriteAll(window.Bytes() + window.DirtyLow(), window.DirtyHigh() - window.DirtyLow(), offset))
            return WriteFailed(function, offset, errno);
        unsynced = true;
        if (window.DirtyEnd() > diskSize) diskSize = window.DirtyEnd();
        window.MarkClean();
        return 1;
    }

    // Flushes, then puts the file's bytes and a new file's directory entry
    // on stable storage.
    int SyncAll(const char* function) {
        if (failed) return NotWritable(function);
        if (!FlushDirty(function)) return 0;
        if (unsynced) {
            if (!file.Sync()) {
                syncFailed = true;
                EnterFailed(errno);
                return kor::Fail(KOR_ERR_IO, function, "sync of '%s' failed: %s", name.c_str(), std::strerror(errno));
            }
            unsynced = false;
        }
        if (newEntry) {
            if (!kor::SyncDirectoryOf(name)) {
                syncFailed = true;
                EnterFailed(errno);
                return kor::Fail(KOR_ERR_IO, function, "sync of the directory of '%s' failed: %s", name.c_str(),
                                 std::strerror(errno));
            }
            newEntry = false;
        }
        return 1;
    }

    // ---- writing -----------------------------------------------------------

    // Copies `count` bytes to the position. The caller has checked canWrite.
    int Write(const uint8_t* bytes, size_t count, const char* function) {
        if (static_cast<uint64_t>(count) > static_cast<uint64_t>(INT64_MAX - position))
            return kor::Fail(KOR_ERR_ARGUMENT, function, "write of %zu bytes at offset %" PRId64 " overflows", count,
                             position);
        while (count != 0) {
            // A write of a window or more is not copied into the window.
            if (count < Window::kBytes && window.Takes(position)) {
                const size_t room = window.Room(position);
                const size_t part = count < room ? count : room;
                window.Place(static_cast<size_t>(position - window.Start()), bytes, part);
                position += static_cast<int64_t>(part);
                putCount += static_cast<int64_t>(part);
                bytes += part;
                count -= part;
                continue;
            }
            if (!FlushDirty(function)) return 0;
            if (count >= Window::kBytes) {
                // Too big to gain from the window: straight to the file,
                // behind the window's bytes written before.
                window.Drop(position);
                if (!file.WriteAll(bytes, count, position)) return WriteFailed(function, position, errno);
                file.StartWriteback(position, count);
                unsynced = true;
                position += static_cast<int64_t>(count);
                putCount += static_cast<int64_t>(count);
                if (position > diskSize) diskSize = position;
                window.Drop(position);
                return 1;
            }
            window.Drop(position);
        }
        return 1;
    }

    template <typename U>
    inline int PutBits(U bits) {
        const int64_t at = window.Fits(position, sizeof(U));
        if (putReady && at >= 0) [[likely]] {
            if (putSwap) bits = kor::ByteSwapped(bits);
            window.Place(static_cast<size_t>(at), &bits, sizeof(U));
            position += static_cast<int64_t>(sizeof(U));
            putCount += static_cast<int64_t>(sizeof(U));
            return 1;
        }
        if (!putReady) return NotWritable("RCIo::Put");
        if (putSwap) bits = kor::ByteSwapped(bits);
        return Write(reinterpret_cast<const uint8_t*>(&bits), sizeof(U), "RCIo::Put");
    }

    // ---- reading -----------------------------------------------------------

    int ReadFailed(const char* function) const {
        return kor::Fail(KOR_ERR_IO, function, "read from '%s' failed at offset %" PRId64 ": %s", name.c_str(),
                         position, std::strerror(errno));
    }

    // Copies `count` bytes from the position into `out`; nothing is stored
    // at `out` when the file ends first. The caller has checked the stream
    // is open.
    int Read(uint8_t* out, size_t count, const char* function) {
        const int64_t size = LogicalSize();
        if (position > size || static_cast<uint64_t>(size - position) < count)
            return kor::Fail(KOR_ERR_FORMAT, function, "unexpected end of file at offset %" PRId64, position);
        const int64_t at = window.Holds(position, count);
        if (at >= 0) {
            std::memcpy(out, window.Bytes() + at, count);
            position += static_cast<int64_t>(count);
            return 1;
        }
        if (!FlushDirty(function)) return 0;
        if (count > Window::kBytes) {
            const int64_t got = file.ReadUpTo(out, count, position);
            if (got < 0) return ReadFailed(function);
            if (static_cast<uint64_t>(got) < count)
                return kor::Fail(KOR_ERR_FORMAT, function, "unexpected end of file at offset %" PRId64, position + got);
            position += static_cast<int64_t>(count);
            return 1;
        }
        const size_t skip = window.StartFill(position, count);
        const size_t fill = window.FillBytes() > skip + count ? window.FillBytes() : skip + count;
        const int64_t got = file.ReadUpTo(window.Bytes(), fill, window.Start());
        if (got < 0) return ReadFailed(function);
        window.SetLength(static_cast<size_t>(got));
        if (window.End() > diskSize) diskSize = window.End();
        if (window.Length() < skip + count)  // the file shrank under the stream
            return kor::Fail(KOR_ERR_FORMAT, function, "unexpected end of file at offset %" PRId64, window.End());
        std::memcpy(out, window.Bytes() + skip, count);
        position += static_cast<int64_t>(count);
        return 1;
    }

    template <typename U>
    inline int GetBits(U* bits) {
        const int64_t at = window.Holds(position, sizeof(U));
        U value = 0;
        if (getReady && at >= 0) [[likely]] {
            std::memcpy(&value, window.Bytes() + at, sizeof(U));
            position += static_cast<int64_t>(sizeof(U));
        } else {
            if (!getReady) return NotReadable("RCIo::Get");
            if (!Read(reinterpret_cast<uint8_t*>(&value), sizeof(U), "RCIo::Get")) return 0;
        }
        *bits = getSwap ? kor::ByteSwapped(value) : value;
        return 1;
    }

    // ---- closing -----------------------------------------------------------

    // Flushes and syncs (unless failed), closes the descriptor and resets the
    // state. 0 when a write was lost, the sync or close(2) failed.
    int Close(const char* function) {
        int result = 1;
        if (failed) {
            NotWritable(function);
            result = 0;
        } else if (mode != KOR_MODE_READ && !SyncAll(function)) {
            result = 0;
        }
        if (!file.Close() && result != 0) {
            result = kor::Fail(KOR_ERR_IO, function, "closing '%s' failed: %s", name.c_str(), std::strerror(errno));
        }
        mode = 0;
        position = 0;
        diskSize = 0;
        unsynced = false;
        newEntry = false;
        window.Drop(0);
        Refresh();
        return result;
    }
};

RCIo::RCIo() : m_state(new State) {}

RCIo::~RCIo() {
    if (m_state->file.IsOpen()) {
        // A loss here cannot be reported; the caller's last error stays as it
        // was. Keeping its text takes memory: without any, the file is closed
        // all the same, since nothing may leave a destructor.
        try {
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
        } catch (...) {
            try {
                m_state->Close("RCIo::~RCIo");
            } catch (...) {}
        }
    }
    delete m_state;
}

void RCIo::SetFilename(const char* name) { m_state->name.assign(name != nullptr ? name : ""); }

const char* RCIo::GetFilename() const { return m_state->name.c_str(); }

int RCIo::IsOpen() const { return m_state->file.IsOpen() ? 1 : 0; }

int RCIo::open(int mode) { return OpenWith(mode, 0, -1); }

int RCIo::Identity(uint64_t* device, uint64_t* inode, uint32_t* owner, uint32_t* permissions) const {
    static const char* const kFunction = "RCIo::Identity";
    if (device == nullptr || inode == nullptr || owner == nullptr || permissions == nullptr)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "an output address is null");
    if (!m_state->file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (!m_state->file.Identify(device, inode, owner, permissions))
        return kor::Fail(KOR_ERR_IO, kFunction, "cannot stat '%s': %s", m_state->name.c_str(), std::strerror(errno));
    return 1;
}

int RCIo::OpenWith(int mode, int noFollow, int permissions) {
    int holder = 0;
    return OpenLocked(mode, 0, noFollow, permissions, &holder);
}

int RCIo::CopyDescriptor() const {
    if (!m_state->file.IsOpen()) {
        kor::Fail(KOR_ERR_STATE, "RCIo::CopyDescriptor", "stream is not open");
        return -1;
    }
    const int copy = m_state->file.Duplicate();
    if (copy < 0)
        kor::Fail(KOR_ERR_IO, "RCIo::CopyDescriptor", "cannot copy the descriptor of '%s': %s", m_state->name.c_str(),
                  std::strerror(errno));
    return copy;
}

void RCIo::Abandon() {
    State& s = *m_state;
    if (!s.file.IsOpen()) return;
    s.window.Drop(0);
    s.file.Drop();
    s.mode = 0;
    s.position = 0;
    s.diskSize = 0;
    s.unsynced = false;
    s.newEntry = false;
    s.failed = false;
    s.Refresh();
}

int RCIo::OpenLocked(int mode, int lock, int noFollow, int permissions, int* holder) {
    static const char* const kFunction = "RCIo::open";
    if (holder == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "holder address is null");
    *holder = 0;
    if (lock != 0 && lock != KOR_LOCK_SHARED && lock != KOR_LOCK_EXCLUSIVE)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "lock %d is not %d or %d", lock, KOR_LOCK_SHARED,
                         KOR_LOCK_EXCLUSIVE);
    State& s = *m_state;
    if (s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is already open on '%s'", s.name.c_str());
    if (mode < KOR_MODE_READ || mode > KOR_MODE_CREATE_NEW)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "open mode %d is not 1 to 4", mode);
    if (s.name.empty()) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "no file name is set");
    if (!s.window.Allocate())
        return kor::Fail(KOR_ERR_MEMORY, kFunction, "no memory for a stream buffer of %zu bytes",
                         kor::StreamWindow::kBytes);
    int64_t size = 0;
    bool created = false;
    const char* refused = nullptr;
    if (permissions < -1 || permissions > 07777)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "permission bits %o are not 0 to 07777", permissions);
    if (!s.file.Open(s.name, mode, &size, &created, &refused, noFollow != 0, permissions, lock, holder)) {
        if (*holder != 0)
            return kor::Fail(KOR_ERR_STATE, kFunction, "cannot open '%s': another open file holds its lock",
                             s.name.c_str());
        if (refused != nullptr)
            return kor::Fail(KOR_ERR_IO, kFunction, "cannot open '%s': it is %s, not a regular file", s.name.c_str(),
                             refused);
        return kor::Fail(KOR_ERR_IO, kFunction, "cannot open '%s': %s", s.name.c_str(), std::strerror(errno));
    }
    s.mode = mode;
    s.position = 0;
    s.diskSize = size;
    s.window.Drop(0);
    s.writeCode = KOR_STREAM_LITTLE_ENDIAN;
    s.readCode = KOR_STREAM_LITTLE_ENDIAN;
    s.putCount = 0;
    s.failed = false;
    s.syncFailed = false;
    s.failure.clear();
    // A create that emptied an existing file changed it.
    s.unsynced = mode == KOR_MODE_CREATE;
    s.newEntry = created;
    s.Refresh();
    return 1;
}

int RCIo::tell(int64_t* position) {
    if (position == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, "RCIo::tell", "position address is null");
    if (!m_state->file.IsOpen()) return kor::Fail(KOR_ERR_STATE, "RCIo::tell", "stream is not open");
    *position = m_state->position;
    return 1;
}

int RCIo::seek(int64_t offset, int origin) {
    static const char* const kFunction = "RCIo::seek";
    State& s = *m_state;
    if (!s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    int64_t base;
    switch (origin) {
        case KOR_SEEK_FROM_START: base = 0; break;
        case KOR_SEEK_FROM_CURRENT: base = s.position; break;
        case KOR_SEEK_FROM_END: base = s.LogicalSize(); break;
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
    if (!m_state->file.IsOpen()) return kor::Fail(KOR_ERR_STATE, "RCIo::close", "stream is not open");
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
    if (!s.file.IsOpen() || s.failed) return s.NotWritable("RCIo::FinishWriteStream");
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
    if (!s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (count == 0) return 1;
    if (bytes == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "bytes address is null");
    return s.Read(static_cast<uint8_t*>(bytes), count, kFunction);
}

int RCIo::FinishReadStream() {
    if (!m_state->file.IsOpen()) return kor::Fail(KOR_ERR_STATE, "RCIo::FinishReadStream", "stream is not open");
    return 1;
}

int RCIo::Flush() {
    static const char* const kFunction = "RCIo::Flush";
    State& s = *m_state;
    if (!s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (s.mode == KOR_MODE_READ) return 1;
    if (s.failed) return s.NotWritable(kFunction);
    if (kor::fault::Hit(kor::fault::kFlush)) [[unlikely]]
        return s.WriteFailed(kFunction, s.window.Dirty() ? s.window.DirtyStart() : s.window.Start(),
                             kor::fault::Errno());
    return s.FlushDirty(kFunction);
}

int RCIo::Sync() {
    static const char* const kFunction = "RCIo::Sync";
    State& s = *m_state;
    if (!s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (s.mode == KOR_MODE_READ) return 1;
    return s.SyncAll(kFunction);
}

int RCIo::Retry() {
    static const char* const kFunction = "RCIo::Retry";
    State& s = *m_state;
    if (!s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    if (!s.failed) return 1;
    if (s.syncFailed)
        return kor::Fail(KOR_ERR_IO, kFunction, "a sync of '%s' failed (%s): the bytes it covered may be lost",
                         s.name.c_str(), s.failure.c_str());
    s.failed = false;
    s.Refresh();
    if (!s.FlushDirty(kFunction)) return 0;
    s.failure.clear();
    return 1;
}

int RCIo::Failed() const { return m_state->failed ? 1 : 0; }

int RCIo::Truncate(int64_t size) {
    static const char* const kFunction = "RCIo::Truncate";
    State& s = *m_state;
    if (!s.canWrite) return s.NotWritable(kFunction);
    if (size < 0) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "size %" PRId64 " is negative", size);
    if (!s.FlushDirty(kFunction)) return 0;
    if (!s.file.Truncate(size))
        return kor::Fail(KOR_ERR_IO, kFunction, "truncating '%s' to %" PRId64 " bytes failed: %s", s.name.c_str(), size,
                         std::strerror(errno));
    s.unsynced = true;
    s.diskSize = size;
    s.window.Drop(size);
    return 1;
}

int RCIo::Discard(int64_t from) {
    State& s = *m_state;
    if (!s.file.IsOpen()) return kor::Fail(KOR_ERR_STATE, "RCIo::Discard", "stream is not open");
    s.window.Forget(from);
    return 1;
}

int64_t RCIo::Size() const { return m_state->file.IsOpen() ? m_state->LogicalSize() : 0; }

int RCIo::Mode() const { return m_state->file.IsOpen() ? m_state->mode : 0; }

int64_t RCIo::Remaining() const {
    if (!m_state->file.IsOpen()) return 0;
    const int64_t left = m_state->LogicalSize() - m_state->position;
    return left > 0 ? left : 0;
}

extern "C" RCIo* RFIoCreate(const char* fileName, int mode) {
    if (fileName == nullptr) {
        kor::Fail(KOR_ERR_ARGUMENT, "RFIoCreate", "file name is null");
        return nullptr;
    }
    // The stream's state is allocated by its constructor: a shortage of
    // memory there becomes the error record, not an exception.
    RCIo* stream = kor::GuardedAs<RCIo*>("RFIoCreate", KOR_ERR_MEMORY, nullptr, [] { return new RCIo; });
    if (stream == nullptr) return nullptr;
    stream->SetFilename(fileName);
    if (!stream->open(mode)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

extern "C" int RFIoRemove(const char* fileName) {
    if (fileName == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, "RFIoRemove", "file name is null");
    if (!kor::RemoveFile(fileName))
        return kor::Fail(KOR_ERR_IO, "RFIoRemove", "removing '%s' failed: %s", fileName, std::strerror(errno));
    return 1;
}

extern "C" int RFIoClose(RCIo* stream) {
    if (stream == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, "RFIoClose", "stream is null");
    const int result = stream->IsOpen() ? stream->close() : 1;
    delete stream;
    return result;
}
