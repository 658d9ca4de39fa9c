// The rollback journal (see journal.h for its bytes and protocol).
#include "file/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <new>

#include "format/format_error.h"
#include "report/function_names.h"
#include "utility/bytes.h"
#include "utility/file_kind.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace xrb::journal {
namespace {

constexpr const char* kFunction = xrb::names::kJournal;
constexpr const char* kSuffix = "-journal";
constexpr char kMagic[8] = {'X', 'R', 'B', 'J', 'R', 'N', 'L', '2'};
// The layout before the journal was bound to its file.
constexpr char kOldMagic[8] = {'X', 'R', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kMagicBytes = sizeof kMagic;

// The fixed head: magic, header record size, reserved, oldLength,
// oldDataEnd, device, inode, the checksum of the unchanged bytes, and the
// head's own checksum.
constexpr int64_t kHeaderSizeAt = 8;
constexpr int64_t kReservedAt = 12;
constexpr int64_t kLengthAt = 16;
constexpr int64_t kDataEndAt = 24;
constexpr int64_t kDeviceAt = 32;
constexpr int64_t kInodeAt = 40;
constexpr int64_t kStartedAt = 48;
constexpr int64_t kUnchangedAt = 56;
constexpr int64_t kHeadChecksumAt = 60;
constexpr int64_t kHeadBytes = 64;
constexpr int64_t kSavedHeaderAt = kHeadBytes;
constexpr int64_t kTailAt = kSavedHeaderAt + XRB_HEADER_SIZE;
constexpr int64_t kChecksumBytes = 4;
// The older layout: the same first 32 bytes, then the old header record.
constexpr int64_t kOldTailAt = 32 + XRB_HEADER_SIZE;

// The header record's bytes an update never changes: signature, record
// version and size, file identifier, revisions, byte-order code, reserved
// field and creation time. Behind them the update time, which a close
// sets, and at the end the record's checksum of the bytes before it.
constexpr int64_t kUnchangedHeaderBytes = 40;
constexpr int64_t kUpdateTimeAt = 40;
constexpr int64_t kHeaderChecksumAt = XRB_HEADER_SIZE - 4;
// The data area is sampled at both ends, so that the cost at the start of
// an update does not grow with the file.
constexpr int64_t kSampleBytes = 64 * 1024;
// Bytes moved at a time between the journal and the file.
constexpr size_t kChunkBytes = 64 * 1024;

constexpr int kModeRead = KOR_MODE_READ;
constexpr int kModeCreateNew = KOR_MODE_CREATE_NEW;
constexpr int kNoFollow = 1;
// A journal is never executable, whatever bits the file has.
constexpr uint32_t kJournalPermissionMask = 0666;
constexpr uint32_t kRootOwner = 0;

int Fail(int code, const std::string& message) { return kor::RecordFailure(code, kFunction, 0, "%s", message.c_str()); }

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Keeps the thread's error record across a clean-up that may record its own.
class KeptError {
public:
    KeptError() {
        const char* message = nullptr;
        const char* function = nullptr;
        had_ = RFErrorGetLast(&code_, &message, &function, &flag_) != 0;
        if (had_) {
            message_ = message;
            function_ = function;
        }
    }
    ~KeptError() {
        if (had_) RFErrorSet(code_, message_.c_str(), function_.c_str(), flag_);
    }
    KeptError(const KeptError&) = delete;
    KeptError& operator=(const KeptError&) = delete;

private:
    bool had_ = false;
    int code_ = 0;
    int flag_ = 0;
    std::string message_;
    std::string function_;
};

struct Head {
    int64_t oldLength = 0;
    int64_t oldDataEnd = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t started = 0;
    uint32_t unchanged = 0;
    // The update time of the old header record.
    int64_t oldUpdateTime = 0;
};

// Reads `count` bytes at `offset` of `stream`.
int ReadAt(RCIo& stream, int64_t offset, uint8_t* bytes, size_t count) {
    if (stream.seek(offset, KOR_SEEK_FROM_START) == 0) return 0;
    return count == 0 ? 1 : stream.GetBytes(bytes, count);
}

// The CRC-32C of the bytes of the file open in `data` that an update leaves
// alone (its size is at least `dataEnd`), whose header record is `header`.
int UnchangedChecksum(RCIo& data, const uint8_t* header, int64_t dataEnd, uint32_t* crc) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kSampleBytes));
    uint32_t sum = RFChecksum(0, header, kUnchangedHeaderBytes);
    const int64_t area = dataEnd - XRB_DATA_START;
    const int64_t first = std::min(area, kSampleBytes);
    if (ReadAt(data, XRB_DATA_START, buffer.data(), static_cast<size_t>(first)) == 0) return 0;
    sum = RFChecksum(sum, buffer.data(), static_cast<size_t>(first));
    if (area > 2 * kSampleBytes) {
        if (ReadAt(data, dataEnd - kSampleBytes, buffer.data(), kSampleBytes) == 0) return 0;
        sum = RFChecksum(sum, buffer.data(), kSampleBytes);
    } else if (area > first) {
        const int64_t rest = area - first;
        if (ReadAt(data, XRB_DATA_START + first, buffer.data(), static_cast<size_t>(rest)) == 0) return 0;
        sum = RFChecksum(sum, buffer.data(), static_cast<size_t>(rest));
    }
    *crc = sum;
    return 1;
}

// Whether the journal `head` was written for the file open in `data`: the
// same device and inode, room for the old data area, and the bytes an
// update leaves alone as they were. `*bound` false with `*why`.
int CheckBinding(RCIo& data, const Head& head, bool* bound, std::string* why) {
    *bound = false;
    const std::string file = data.GetFilename();
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, permissions = 0;
    if (data.Identity(&device, &inode, &owner, &permissions) == 0) return 0;
    if (device != head.device || inode != head.inode) {
        *why = "it was written for the file of device " + std::to_string(head.device) + ", inode " +
               std::to_string(head.inode) + ", and " + Quoted(file) + " is device " + std::to_string(device) +
               ", inode " + std::to_string(inode);
        return 1;
    }
    if (data.Size() < head.oldDataEnd) {
        *why = "it saved a file of " + std::to_string(head.oldLength) + " bytes, but " + Quoted(file) + " holds " +
               std::to_string(data.Size()) + ", fewer than its block area's start " + std::to_string(head.oldDataEnd);
        return 1;
    }
    int64_t position = 0;
    if (data.tell(&position) == 0) return 0;
    uint8_t header[XRB_HEADER_SIZE];
    if (ReadAt(data, 0, header, sizeof header) == 0) return 0;
    uint32_t unchanged = 0;
    if (UnchangedChecksum(data, header, head.oldDataEnd, &unchanged) == 0) return 0;
    if (data.seek(position, KOR_SEEK_FROM_START) == 0) return 0;
    if (unchanged != head.unchanged) {
        *why = "the bytes an update leaves alone (the header record's first " + std::to_string(kUnchangedHeaderBytes) +
               " and the data points) are not those it saved: " + Quoted(file) + " was replaced since";
        return 1;
    }
    // The header record is the old one, or one the update wrote (not
    // before it began), or one whose writing was cut short.
    const int64_t updated = kor::LoadLittle<int64_t>(header + kUpdateTimeAt);
    const bool whole =
        RFChecksum(0, header, kHeaderChecksumAt) == kor::LoadLittle<uint32_t>(header + kHeaderChecksumAt);
    if (whole && updated != head.oldUpdateTime && updated < head.started) {
        *why = "its update began at " + std::to_string(head.started) + ", and the header record of " + Quoted(file) +
               " was written at " + std::to_string(updated) + ", before that: " + Quoted(file) + " was replaced since";
        return 1;
    }
    *bound = true;
    return 1;
}

// The CRC-32C of the journal's bytes [0, end) read in one pass.
int StreamChecksum(RCIo& in, int64_t end, uint32_t* crc) {
    std::vector<uint8_t> buffer(kChunkBytes);
    if (in.seek(0, KOR_SEEK_FROM_START) == 0) return 0;
    uint32_t sum = 0;
    for (int64_t done = 0; done < end;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(end - done, static_cast<int64_t>(kChunkBytes)));
        if (in.GetBytes(buffer.data(), n) == 0) return 0;
        sum = RFChecksum(sum, buffer.data(), n);
        done += static_cast<int64_t>(n);
    }
    *crc = sum;
    return 1;
}

// Whether the lengths of a journal of `size` bytes agree: its tail holds
// exactly oldLength - oldDataEnd bytes.
bool LengthsAgree(int64_t headerSize, int64_t length, int64_t dataEnd, int64_t size, int64_t tailAt) {
    return headerSize == XRB_HEADER_SIZE && dataEnd >= XRB_DATA_START && length >= dataEnd &&
           size >= tailAt + kChecksumBytes && length - dataEnd == size - tailAt - kChecksumBytes;
}

// Whether the whole journal `in` of `size` bytes holds its checksum.
int ChecksumHolds(RCIo& in, int64_t size, bool* holds) {
    uint32_t crc = 0;
    if (StreamChecksum(in, size - kChecksumBytes, &crc) == 0) return 0;
    uint8_t stored[kChecksumBytes];
    if (ReadAt(in, size - kChecksumBytes, stored, sizeof stored) == 0) return 0;
    *holds = kor::LoadLittle<uint32_t>(stored) == crc;
    return 1;
}

// A journal of the older layout: whole (kUnbound) or cut short (kDamaged).
int LookOld(RCIo& in, Found* found, std::string* why) {
    const int64_t size = in.Size();
    uint8_t head[32];
    *found = Found::kDamaged;
    if (size < kOldTailAt + kChecksumBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than its fixed part";
        return 1;
    }
    if (ReadAt(in, 0, head, sizeof head) == 0) return 0;
    if (!LengthsAgree(kor::LoadLittle<uint32_t>(head + kHeaderSizeAt), kor::LoadLittle<int64_t>(head + kLengthAt),
                      kor::LoadLittle<int64_t>(head + kDataEndAt), size, kOldTailAt)) {
        *why = "its lengths do not agree with its size of " + std::to_string(size) + " bytes";
        return 1;
    }
    bool holds = false;
    if (ChecksumHolds(in, size, &holds) == 0) return 0;
    if (!holds) {
        *why = "its checksum does not hold";
        return 1;
    }
    *found = Found::kUnbound;
    *why = "it is a journal of the older layout XRBJRNL1, which does not record the file it was written for";
    return 1;
}

// Looks at the open journal `in`; see Look.
int LookInside(const std::shared_ptr<RCIo>& in, Found* found, Saved* saved, std::string* why, RCIo* data) {
    const int64_t size = in->Size();
    *found = Found::kDamaged;
    uint8_t head[kHeadBytes];
    if (size < kMagicBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than its fixed part";
        return 1;
    }
    if (ReadAt(*in, 0, head, kMagicBytes) == 0) return 0;
    if (std::memcmp(head, kOldMagic, sizeof kOldMagic) == 0) return LookOld(*in, found, why);
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        *why = "it is not a journal (bad magic)";
        return 1;
    }
    if (size < kTailAt + kChecksumBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than its fixed part";
        return 1;
    }
    if (ReadAt(*in, kMagicBytes, head + kMagicBytes, kHeadBytes - kMagicBytes) == 0) return 0;
    if (RFChecksum(0, head, kHeadChecksumAt) != kor::LoadLittle<uint32_t>(head + kHeadChecksumAt)) {
        *why = "the checksum of its fixed part does not hold";
        return 1;
    }
    Head h;
    h.oldLength = kor::LoadLittle<int64_t>(head + kLengthAt);
    h.oldDataEnd = kor::LoadLittle<int64_t>(head + kDataEndAt);
    h.device = kor::LoadLittle<uint64_t>(head + kDeviceAt);
    h.inode = kor::LoadLittle<uint64_t>(head + kInodeAt);
    h.started = kor::LoadLittle<int64_t>(head + kStartedAt);
    h.unchanged = kor::LoadLittle<uint32_t>(head + kUnchangedAt);
    if (!LengthsAgree(kor::LoadLittle<uint32_t>(head + kHeaderSizeAt), h.oldLength, h.oldDataEnd, size, kTailAt) ||
        kor::LoadLittle<uint32_t>(head + kReservedAt) != 0) {
        *why = "its lengths do not agree with its size of " + std::to_string(size) + " bytes";
        return 1;
    }
    std::vector<uint8_t> oldHeader(XRB_HEADER_SIZE);
    if (ReadAt(*in, kSavedHeaderAt, oldHeader.data(), oldHeader.size()) == 0) return 0;
    h.oldUpdateTime = kor::LoadLittle<int64_t>(oldHeader.data() + kUpdateTimeAt);
    if (data != nullptr) {
        bool bound = false;
        if (CheckBinding(*data, h, &bound, why) == 0) return 0;
        if (!bound) {
            *found = Found::kForeign;
            return 1;
        }
    }
    bool holds = false;
    if (ChecksumHolds(*in, size, &holds) == 0) return 0;
    if (!holds) {
        *why = "its checksum does not hold";
        return 1;
    }
    saved->oldLength = h.oldLength;
    saved->oldDataEnd = h.oldDataEnd;
    saved->device = h.device;
    saved->inode = h.inode;
    saved->started = h.started;
    saved->unchanged = h.unchanged;
    saved->header = std::move(oldHeader);
    saved->journal = in;
    saved->tailAt = kTailAt;
    *found = Found::kValid;
    return 1;
}

// Copies `count` bytes from `from` at `fromAt` to `to` at `toAt`, a chunk
// at a time; `crc` (when not null) is extended over them.
int Copy(RCIo& from, int64_t fromAt, RCIo& to, int64_t toAt, int64_t count, uint32_t* crc) {
    std::vector<uint8_t> buffer(kChunkBytes);
    for (int64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(kChunkBytes)));
        if (ReadAt(from, fromAt + done, buffer.data(), n) == 0) return 0;
        if (to.seek(toAt + done, KOR_SEEK_FROM_START) == 0) return 0;
        if (to.PutBytes(buffer.data(), n) == 0) return 0;
        if (crc != nullptr) *crc = RFChecksum(*crc, buffer.data(), n);
        done += static_cast<int64_t>(n);
    }
    return 1;
}

// Creates the journal `path` (it must not exist) and writes its bytes.
int WriteJournal(RCIo& stream, const std::string& path, int64_t dataEnd, int64_t size, uint32_t permissions) {
    const std::string file = stream.GetFilename();
    uint8_t head[kHeadBytes] = {};
    std::memcpy(head, kMagic, sizeof kMagic);
    kor::StoreLittle<uint32_t>(head + kHeaderSizeAt, XRB_HEADER_SIZE);
    kor::StoreLittle<int64_t>(head + kLengthAt, size);
    kor::StoreLittle<int64_t>(head + kDataEndAt, dataEnd);
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, bits = 0;
    if (stream.Identity(&device, &inode, &owner, &bits) == 0) return 0;
    kor::StoreLittle<uint64_t>(head + kDeviceAt, device);
    kor::StoreLittle<uint64_t>(head + kInodeAt, inode);
    kor::StoreLittle<int64_t>(head + kStartedAt, static_cast<int64_t>(std::time(nullptr)));
    std::vector<uint8_t> header(XRB_HEADER_SIZE);
    if (ReadAt(stream, 0, header.data(), header.size()) == 0) return 0;
    uint32_t unchanged = 0;
    if (UnchangedChecksum(stream, header.data(), dataEnd, &unchanged) == 0) return 0;
    kor::StoreLittle<uint32_t>(head + kUnchangedAt, unchanged);
    kor::StoreLittle<uint32_t>(head + kHeadChecksumAt, RFChecksum(0, head, kHeadChecksumAt));

    RCIo out;
    out.SetFilename(path.c_str());
    if (out.OpenWith(kModeCreateNew, kNoFollow, static_cast<int>(permissions & kJournalPermissionMask)) == 0) {
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0)
            return Fail(KOR_ERR_STATE, "the journal " + Quoted(path) + " exists already (" +
                                           std::string(kor::FileKindText(info.st_mode)) +
                                           "): another session may be updating " + Quoted(file) +
                                           ", and this one changes nothing");
        return 0;
    }
    bool ok = out.PutBytes(head, sizeof head) != 0 && out.PutBytes(header.data(), header.size()) != 0;
    uint32_t crc = RFChecksum(RFChecksum(0, head, sizeof head), header.data(), header.size());
    ok = ok && Copy(stream, dataEnd, out, kTailAt, size - dataEnd, &crc) != 0;
    uint8_t checksum[kChecksumBytes];
    kor::StoreLittle<uint32_t>(checksum, crc);
    ok = ok && out.seek(kTailAt + size - dataEnd, KOR_SEEK_FROM_START) != 0 &&
         out.PutBytes(checksum, sizeof checksum) != 0;
    // The close syncs the journal and its new directory entry.
    ok = out.close() != 0 && ok;
    if (ok) return 1;
    // A journal that is not whole is removed: nothing is left behind.
    const KeptError kept;
    RFIoRemove(path.c_str());
    return 0;
}

}  // namespace

std::string PathOf(const std::string& file) { return file + kSuffix; }

int Look(const std::string& file, Found* found, Saved* saved, std::string* why, RCIo* data) {
    *found = Found::kNone;
    const std::string path = PathOf(file);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        // A journal whose name cannot exist does not exist.
        if (errno == ENOENT || errno == ENAMETOOLONG || errno == ENOTDIR) return 1;
        return Fail(KOR_ERR_IO, "cannot look at the journal " + Quoted(path) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        *found = Found::kForeign;
        *why = "it is " + std::string(kor::FileKindText(info.st_mode)) + ", not a journal";
        return 1;
    }
    auto in = std::make_shared<RCIo>();
    in->SetFilename(path.c_str());
    if (in->OpenWith(kModeRead, kNoFollow, -1) == 0) return 0;
    if (data != nullptr) {
        uint64_t device = 0, inode = 0;
        uint32_t owner = 0, permissions = 0, fileOwner = 0;
        if (in->Identity(&device, &inode, &owner, &permissions) == 0) return 0;
        if (data->Identity(&device, &inode, &fileOwner, &permissions) == 0) return 0;
        if (owner != fileOwner && owner != kRootOwner) {
            *found = Found::kForeign;
            *why = "it belongs to user " + std::to_string(owner) + ", and " + Quoted(file) + " to user " +
                   std::to_string(fileOwner);
            return 1;
        }
    }
    try {
        return LookInside(in, found, saved, why, data);
    } catch (const std::bad_alloc&) {
        return Fail(KOR_ERR_MEMORY, "no memory to read the journal " + Quoted(path));
    }
}

int CheckName(const std::string& file, int mode) {
    if (mode == XRB_MODE_READ) return 1;
    const std::string path = PathOf(file);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENAMETOOLONG) return 1;
        return Fail(KOR_ERR_ARGUMENT,
                    "cannot open " + Quoted(file) + " for writing: the name of its journal " + Quoted(path) +
                        " is too long for the file system, and no update is made without one; the file opens for "
                        "reading (mode 1), or give it a shorter name");
    }
    if (S_ISREG(info.st_mode)) return 1;
    return Fail(KOR_ERR_STATE, "cannot open " + Quoted(file) + " for writing: its journal's name " + Quoted(path) +
                                   " is taken by " + std::string(kor::FileKindText(info.st_mode)) +
                                   ", not a journal; remove or rename it first");
}

int Write(RCIo& stream, int64_t dataEnd, int64_t* length, bool* written) {
    *written = false;
    const int64_t size = stream.Size();
    *length = size;
    if (dataEnd < XRB_DATA_START || dataEnd > size)
        return FormatError(kFunction, "dataEnd %" PRId64 " lies outside a file of %" PRId64 " bytes", dataEnd, size);
    int64_t position = 0;
    if (stream.tell(&position) == 0) return 0;
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, permissions = 0;
    if (stream.Identity(&device, &inode, &owner, &permissions) == 0) return 0;
    try {
        if (WriteJournal(stream, PathOf(stream.GetFilename()), dataEnd, size, permissions) == 0) return 0;
        *written = true;
    } catch (const std::bad_alloc&) {
        return Fail(KOR_ERR_MEMORY, "no memory to write the journal " + Quoted(PathOf(stream.GetFilename())));
    }
    return stream.seek(position, KOR_SEEK_FROM_START);
}

int RollBack(RCIo& stream, const Saved& saved) {
    const std::string file = stream.GetFilename();
    if (saved.journal == nullptr || saved.header.size() != XRB_HEADER_SIZE)
        return Fail(KOR_ERR_STATE, "no journal of " + Quoted(file) + " was read to roll back");
    Head head;
    head.oldLength = saved.oldLength;
    head.oldDataEnd = saved.oldDataEnd;
    head.device = saved.device;
    head.inode = saved.inode;
    head.started = saved.started;
    head.unchanged = saved.unchanged;
    if (saved.header.size() == XRB_HEADER_SIZE)
        head.oldUpdateTime = kor::LoadLittle<int64_t>(saved.header.data() + kUpdateTimeAt);
    bool bound = false;
    std::string why;
    try {
        if (CheckBinding(stream, head, &bound, &why) == 0) return 0;
        if (!bound)
            return Fail(KOR_ERR_FORMAT, "the journal " + Quoted(PathOf(file)) + " is not rolled back into " +
                                            Quoted(file) + ": " + why);
        if (stream.seek(0, KOR_SEEK_FROM_START) == 0) return 0;
        if (stream.PutBytes(saved.header.data(), saved.header.size()) == 0) return 0;
        if (Copy(*saved.journal, saved.tailAt, stream, saved.oldDataEnd, saved.oldLength - saved.oldDataEnd, nullptr) ==
            0)
            return 0;
    } catch (const std::bad_alloc&) {
        return Fail(KOR_ERR_MEMORY, "no memory to roll back " + Quoted(file));
    }
    if (stream.Truncate(saved.oldLength) == 0) return 0;
    return stream.Sync();
}

int Remove(const std::string& file) { return RFIoRemove(PathOf(file).c_str()); }

}  // namespace xrb::journal

// ---- The journal of the library's mode-2 session ------------------------------

namespace xrb::file {
namespace {

constexpr const char* kOpenFunction = xrb::names::kOpen;

int Refuse(int code, const std::string& message) {
    return kor::RecordFailure(code, kOpenFunction, 0, "%s", message.c_str());
}

}  // namespace

int Journal::AtOpen(RCIo& stream, int mode) {
    journalWritten_ = false;
    rolledBack_ = false;
    const std::string file = stream.GetFilename();
    if (mode != XRB_MODE_READ && mode != XRB_MODE_UPDATE) {
        // A new file replaces what was there: an old journal must not roll
        // it back later.
        return journal::Remove(file);
    }
    journal::Found found = journal::Found::kNone;
    journal::Saved saved;
    std::string why;
    if (journal::Look(file, &found, &saved, &why, &stream) == 0) return 0;
    const std::string path = journal::PathOf(file);
    switch (found) {
        case journal::Found::kNone: return 1;
        case journal::Found::kDamaged:
            // Cut short before the file changed: mode 1 ignores it, mode 2
            // removes it.
            return mode == XRB_MODE_READ ? 1 : journal::Remove(file);
        case journal::Found::kForeign:
            // Not this file's journal: nothing of it is applied, and what
            // is there stays.
            if (mode == XRB_MODE_READ) return 1;
            return Refuse(KOR_ERR_FORMAT, "the journal '" + path + "' is not applied to '" + file + "': " + why +
                                              ". Neither file was changed; if '" + file +
                                              "' is as it should be, remove '" + path + "' and open it again");
        case journal::Found::kUnbound:
            return Refuse(KOR_ERR_STATE, "the journal '" + path + "' is not applied to '" + file + "': " + why +
                                             ". Neither file was changed; if no update of '" + file +
                                             "' was interrupted, remove '" + path +
                                             "', else roll it back with the xrblib that wrote it");
        case journal::Found::kValid: break;
    }
    if (mode == XRB_MODE_READ) {
        return Refuse(KOR_ERR_STATE, "'" + file + "' has the journal '" + path +
                                         "' of an interrupted update: open it for writing (mode 2) or run 'xrbtool "
                                         "recover " +
                                         file + "' to roll the update back");
    }
    if (journal::RollBack(stream, saved) == 0) return 0;
    rolledBack_ = true;
    return journal::Remove(file);
}

int Journal::BeforeChange(RCIo& stream, int mode, int64_t dataEnd) {
    if (mode != XRB_MODE_UPDATE || journalWritten_) return 1;
    // A journal written whole belongs to this session even when the stream
    // cannot go back to where it was: the next try must not make another.
    bool written = false;
    const int result = journal::Write(stream, dataEnd, &openLength_, &written);
    if (written) journalWritten_ = true;
    return result;
}

int Journal::AfterClose(const std::string& file) {
    if (!journalWritten_) return 1;
    journalWritten_ = false;
    return journal::Remove(file);
}

int Journal::ReportRollBack(const std::string& file) const {
    if (!rolledBack_) return 1;
    RFErrorSet(0,
               ("rolled back the interrupted update of '" + file + "' from its journal '" + journal::PathOf(file) + "'")
                   .c_str(),
               kOpenFunction, 0);
    return 1;
}

}  // namespace xrb::file
