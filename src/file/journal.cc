// The rollback journal (see journal.h for its bytes and protocol).
#include "file/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>

#include "file/kept_error.h"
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

// Whether `user` is a member of the group `group`, by its primary group or
// the group's member list.
bool InGroup(uint32_t user, uint32_t group) {
    std::vector<char> buffer(16384);
    struct passwd account;
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    if (account.pw_gid == group) return true;
    const std::string name = account.pw_name;
    struct group entry;
    struct group* known = nullptr;
    std::vector<char> groupBuffer(65536);
    if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &known) != 0 || known == nullptr)
        return false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
        if (name == *member) return true;
    return false;
}

// Whether `user`, the owner of a journal whose group is `group`, may write
// the file open in `data`: its owner, root, or a user its permission bits
// let write. A journal of the file's group shows its writer a member (a
// user gives a file only a group of its own, or the directory's).
bool JournalWriterMayWrite(uint32_t user, uint32_t group, RCIo& data) {
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, permissions = 0;
    if (data.Identity(&device, &inode, &owner, &permissions) == 0) return false;
    if (user == owner || user == kRootOwner) return true;
    struct stat info;
    if (::stat(data.GetFilename(), &info) != 0 || static_cast<uint64_t>(info.st_dev) != device ||
        static_cast<uint64_t>(info.st_ino) != inode)
        return false;
    if ((permissions & S_IWGRP) != 0 &&
        (group == static_cast<uint32_t>(info.st_gid) || InGroup(user, static_cast<uint32_t>(info.st_gid))))
        return true;
    return (permissions & S_IWOTH) != 0;
}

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
    // An update never makes the file shorter than it was (a rollback cuts
    // it back last), so a journal bound to the file claims no more than the
    // file holds: judging it costs what the file's own size does, whatever
    // its head claims.
    if (data.Size() < head.oldLength) {
        *why = "it saved a file of " + std::to_string(head.oldLength) + " bytes, but " + Quoted(file) + " holds " +
               std::to_string(data.Size()) + ", fewer, and no update makes a file shorter";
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
    // Its head has no checksum of its own: a journal of the older layout
    // that is not whole cannot be told from another file.
    *found = Found::kNotJournal;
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
    // Until its head checks out, it is not known to be a journal at all.
    *found = Found::kNotJournal;
    uint8_t head[kHeadBytes];
    if (size == 0) {
        // A journal whose writing stopped before its first byte; removing it
        // loses nothing.
        *found = Found::kDamaged;
        *why = "it is empty";
        return 1;
    }
    if (size < kMagicBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than a journal's fixed part";
        return 1;
    }
    if (ReadAt(*in, 0, head, kMagicBytes) == 0) return 0;
    if (std::memcmp(head, kOldMagic, sizeof kOldMagic) == 0) return LookOld(*in, found, why);
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        *why = "it is not a journal (bad magic)";
        return 1;
    }
    if (size < kHeadBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than a journal's fixed part";
        return 1;
    }
    if (ReadAt(*in, kMagicBytes, head + kMagicBytes, kHeadBytes - kMagicBytes) == 0) return 0;
    if (RFChecksum(0, head, kHeadChecksumAt) != kor::LoadLittle<uint32_t>(head + kHeadChecksumAt)) {
        *why = "the checksum of its fixed part does not hold";
        return 1;
    }
    // The head is this library's: what is wrong behind it was cut short.
    *found = Found::kDamaged;
    if (data == nullptr) {
        *why = "its head checks out; the rest is not judged without the file";
        return 1;
    }
    if (size < kTailAt + kChecksumBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than its fixed part";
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

// Gives the journal `path` just created the owner and group of the file open
// in `stream`, as far as this user may (root may give both, a member of
// the file's group the group): the file's owner can then read and apply
// it. What cannot be given stays this user's.
void TakeFileOwner(RCIo& stream, const std::string& path) {
    struct stat info;
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, permissions = 0;
    if (stream.Identity(&device, &inode, &owner, &permissions) == 0) return;
    if (::stat(stream.GetFilename(), &info) != 0 || static_cast<uint64_t>(info.st_ino) != inode) return;
    if (::lchown(path.c_str(), info.st_uid, info.st_gid) == 0) return;
    static_cast<void>(::lchown(path.c_str(), static_cast<uid_t>(-1), info.st_gid));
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
    TakeFileOwner(stream, path);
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
    const file::KeptError kept;
    RFIoRemove(path.c_str());
    return 0;
}

}  // namespace

std::string CanonicalName(const std::string& file) {
    // realpath(3) resolves every symbolic link, "." and "..".
    if (char* resolved = ::realpath(file.c_str(), nullptr)) {
        std::string name = resolved;
        std::free(resolved);
        return name;
    }
    // A file not there yet: its directory resolved, its own name as given.
    const size_t slash = file.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (char* resolved = ::realpath(directory.c_str(), nullptr)) {
        std::string name = resolved;
        std::free(resolved);
        return (name == "/" ? name : name + "/") + base;
    }
    return file;
}

std::string PathOf(const std::string& file) { return CanonicalName(file) + kSuffix; }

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
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
        // Another user's journal that this user may not read: it may hold
        // the only copy of what an interrupted update changed.
        return Fail(KOR_ERR_STATE, "the journal " + Quoted(path) + " of " + Quoted(file) + " belongs to user " +
                                       std::to_string(info.st_uid) + " and cannot be read by user " +
                                       std::to_string(::geteuid()) +
                                       ": it may hold the only copy of what an "
                                       "interrupted update changed, so keep it and roll the update back as user " +
                                       std::to_string(info.st_uid) + " or as root ('xrbtool recover " + file + "')");
    }
    auto in = std::make_shared<RCIo>();
    in->SetFilename(path.c_str());
    if (in->OpenWith(kModeRead, kNoFollow, -1) == 0) return 0;
    if (data != nullptr) {
        uint64_t device = 0, inode = 0;
        uint32_t owner = 0, permissions = 0;
        if (in->Identity(&device, &inode, &owner, &permissions) == 0) return 0;
        // A journal is applied only when its writer may write the file: the
        // file's owner, root, or a user the file's permission bits let write.
        if (!JournalWriterMayWrite(owner, static_cast<uint32_t>(info.st_gid), *data)) {
            *found = Found::kForeign;
            *why = "it was written by user " + std::to_string(owner) + ", who may not write " + Quoted(file);
            saved->keep = true;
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
    if (S_ISREG(info.st_mode)) {
        // A create must not cut or make the file beside what it would
        // refuse to remove.
        if (mode == XRB_MODE_UPDATE) return 1;
        Found found = Found::kNone;
        Saved saved;
        std::string why;
        if (Look(file, &found, &saved, &why, nullptr) == 0) return 0;
        return found == Found::kNotJournal ? RefuseNotJournal(file, why, kFunction) : 1;
    }
    return Fail(KOR_ERR_STATE, "cannot open " + Quoted(file) + " for writing: its journal's name " + Quoted(path) +
                                   " is taken by " + std::string(kor::FileKindText(info.st_mode)) +
                                   ", not a journal; remove or rename it first");
}

int RefuseNotJournal(const std::string& file, const std::string& why, const char* function) {
    const std::string path = PathOf(file);
    return RFErrorSet(KOR_ERR_STATE,
                      ("cannot open '" + file + "' for writing: '" + path +
                       "' stands where its journal goes and is not a journal of this library (" + why +
                       "), so it is left as it is. Neither file was changed; move '" + path +
                       "' away (it may be someone's file) and open '" + file + "' again")
                          .c_str(),
                      function, 0);
}

int Write(RCIo& stream, int64_t dataEnd, int64_t* length, bool* written, std::string* path) {
    *written = false;
    *path = PathOf(stream.GetFilename());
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
        if (WriteJournal(stream, *path, dataEnd, size, permissions) == 0) return 0;
        *written = true;
    } catch (const std::bad_alloc&) {
        return Fail(KOR_ERR_MEMORY, "no memory to write the journal " + Quoted(*path));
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

std::vector<std::string> BoundElsewhere(const std::string& file) {
    std::vector<std::string> found;
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return found;
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    const std::string own = PathOf(file);
    // readdir(3), not std::filesystem: the iterator's overloads that report
    // through an error_code end the process when they cannot get memory.
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return found;
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{listing};
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        const size_t suffix = std::strlen(kSuffix);
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0) continue;
        struct stat journal;
        if (::lstat(path.c_str(), &journal) != 0 || !S_ISREG(journal.st_mode)) continue;
        struct stat ownJournal;
        if (::lstat(own.c_str(), &ownJournal) == 0 && ownJournal.st_ino == journal.st_ino &&
            ownJournal.st_dev == journal.st_dev)
            continue;
        std::ifstream in(path, std::ios::binary);
        uint8_t head[kStartedAt] = {};
        if (!in.read(reinterpret_cast<char*>(head), sizeof head)) continue;
        if (std::memcmp(head, kMagic, kMagicBytes) != 0) continue;
        if (kor::LoadLittle<uint64_t>(head + kDeviceAt) == static_cast<uint64_t>(info.st_dev) &&
            kor::LoadLittle<uint64_t>(head + kInodeAt) == static_cast<uint64_t>(info.st_ino))
            found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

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
    journal::Found found = journal::Found::kNone;
    journal::Saved saved;
    std::string why;
    // A new file replaces what was there: a journal of the old content must
    // not roll it back later, bound to the file or not.
    const bool replaces = mode != XRB_MODE_READ && mode != XRB_MODE_UPDATE;
    if (journal::Look(file, &found, &saved, &why, replaces ? nullptr : &stream) == 0) return 0;
    const std::string path = journal::PathOf(file);
    if (found == journal::Found::kNotJournal) {
        // Not known to be a journal: never applied, never removed.
        if (mode == XRB_MODE_READ) return 1;
        return journal::RefuseNotJournal(file, why, kOpenFunction);
    }
    if (replaces) return found == journal::Found::kNone ? 1 : journal::Remove(file);
    switch (found) {
        case journal::Found::kNone:
        case journal::Found::kNotJournal: return 1;
        case journal::Found::kDamaged:
            // Cut short before the file changed: mode 1 ignores it, mode 2
            // removes it.
            return mode == XRB_MODE_READ ? 1 : journal::Remove(file);
        case journal::Found::kForeign:
            // Not this file's journal: nothing of it is applied, and what
            // is there stays.
            if (mode == XRB_MODE_READ) return 1;
            if (saved.keep)
                return Refuse(KOR_ERR_FORMAT,
                              "the journal '" + path + "' is not applied to '" + file + "': " + why +
                                  ". Neither file was changed; keep the journal if that user did update the file "
                                  "(it holds what the update changed): give the user write permission again and "
                                  "roll back as that user or as root");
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
    const int result = journal::Write(stream, dataEnd, &openLength_, &written, &path_);
    if (written) journalWritten_ = true;
    return result;
}

int Journal::AfterClose() {
    if (!journalWritten_) return 1;
    journalWritten_ = false;
    // The name it was written under, whatever the file's names became since.
    return RFIoRemove(path_.c_str());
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
