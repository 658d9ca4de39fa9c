// The rollback journal (see journal.h for its bytes and protocol).
#include "file/journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>

#include "format/format_error.h"
#include "object/library.h"
#include "xrblib_format.h"

namespace xrb::journal {
namespace {

constexpr const char* kFunction = "XRBBase::Journal";
constexpr const char* kSuffix = "-journal";
constexpr char kMagic[8] = {'X', 'R', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kHeadBytes = 32;
constexpr int64_t kSavedHeaderAt = kHeadBytes;
constexpr int64_t kTailAt = kSavedHeaderAt + XRB_HEADER_SIZE;
constexpr int64_t kChecksumBytes = 4;

void PutLittle(uint8_t* at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t LoadLittle(const uint8_t* at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}

int NoMemory(int64_t bytes) {
    return RFErrorSet(KOR_ERR_MEMORY, ("no memory for a journal of " + std::to_string(bytes) + " bytes").c_str(),
                      kFunction, 0);
}

// Checks the journal's bytes and takes them apart; false with `*why`.
bool Parse(const std::vector<uint8_t>& bytes, Saved* saved, std::string* why) {
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (size < kTailAt + kChecksumBytes) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than its fixed part";
        return false;
    }
    const uint32_t stored = static_cast<uint32_t>(LoadLittle(bytes.data() + size - kChecksumBytes, 4));
    if (RFChecksum(0, bytes.data(), bytes.size() - kChecksumBytes) != stored) {
        *why = "its checksum does not hold";
        return false;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        *why = "it is not a journal (bad magic)";
        return false;
    }
    const int64_t headerSize = static_cast<int64_t>(LoadLittle(bytes.data() + 8, 4));
    const int64_t length = static_cast<int64_t>(LoadLittle(bytes.data() + 16, 8));
    const int64_t dataEnd = static_cast<int64_t>(LoadLittle(bytes.data() + 24, 8));
    if (headerSize != XRB_HEADER_SIZE || dataEnd < XRB_DATA_START || length < dataEnd ||
        length - dataEnd != size - kTailAt - kChecksumBytes) {
        *why = "its lengths do not agree";
        return false;
    }
    saved->oldLength = length;
    saved->oldDataEnd = dataEnd;
    saved->header.assign(bytes.begin() + kSavedHeaderAt, bytes.begin() + kTailAt);
    saved->tail.assign(bytes.begin() + kTailAt, bytes.end() - kChecksumBytes);
    return true;
}

}  // namespace

std::string PathOf(const std::string& file) { return file + kSuffix; }

int Look(const std::string& file, Found* found, Saved* saved, std::string* why) {
    *found = Found::kNone;
    const std::string path = PathOf(file);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return 1;
    RCIo in;
    in.SetFilename(path.c_str());
    if (in.open(KOR_MODE_READ) == 0) return 0;
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(in.Size()));
        if (!bytes.empty() && in.GetBytes(bytes.data(), bytes.size()) == 0) return 0;
        *found = Parse(bytes, saved, why) ? Found::kValid : Found::kDamaged;
    } catch (const std::bad_alloc&) {
        return NoMemory(in.Size());
    }
    return in.close();
}

int Write(RCIo& stream, int64_t dataEnd, int64_t* length) {
    const int64_t size = stream.Size();
    *length = size;
    if (dataEnd < XRB_DATA_START || dataEnd > size)
        return FormatError(kFunction, "dataEnd %" PRId64 " lies outside a file of %" PRId64 " bytes", dataEnd, size);
    const int64_t total = kTailAt + (size - dataEnd) + kChecksumBytes;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return NoMemory(total);
    }
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    PutLittle(bytes.data() + 8, XRB_HEADER_SIZE, 4);
    PutLittle(bytes.data() + 16, static_cast<uint64_t>(size), 8);
    PutLittle(bytes.data() + 24, static_cast<uint64_t>(dataEnd), 8);
    int64_t position = 0;
    if (stream.tell(&position) == 0) return 0;
    if (stream.seek(0, KOR_SEEK_FROM_START) == 0) return 0;
    if (stream.GetBytes(bytes.data() + kSavedHeaderAt, XRB_HEADER_SIZE) == 0) return 0;
    if (stream.seek(dataEnd, KOR_SEEK_FROM_START) == 0) return 0;
    if (size > dataEnd && stream.GetBytes(bytes.data() + kTailAt, static_cast<size_t>(size - dataEnd)) == 0) return 0;
    if (stream.seek(position, KOR_SEEK_FROM_START) == 0) return 0;
    PutLittle(bytes.data() + total - kChecksumBytes, RFChecksum(0, bytes.data(), bytes.size() - kChecksumBytes), 4);

    // The close syncs the journal and, when it is new, its directory.
    const std::string path = PathOf(stream.GetFilename());
    RCIo out;
    out.SetFilename(path.c_str());
    if (out.open(KOR_MODE_CREATE) == 0) return 0;
    if (out.PutBytes(bytes.data(), bytes.size()) == 0) return 0;
    return out.close();
}

int RollBack(RCIo& stream, const Saved& saved) {
    if (stream.Size() < saved.oldDataEnd)
        return FormatError(kFunction,
                           "the journal '%s' saved a file of %" PRId64 " bytes, but the file holds %" PRId64
                           ", fewer than its block area's start %" PRId64,
                           PathOf(stream.GetFilename()).c_str(), saved.oldLength, stream.Size(), saved.oldDataEnd);
    if (stream.seek(0, KOR_SEEK_FROM_START) == 0) return 0;
    if (stream.PutBytes(saved.header.data(), saved.header.size()) == 0) return 0;
    if (stream.seek(saved.oldDataEnd, KOR_SEEK_FROM_START) == 0) return 0;
    if (stream.PutBytes(saved.tail.data(), saved.tail.size()) == 0) return 0;
    if (stream.Truncate(saved.oldLength) == 0) return 0;
    return stream.Sync();
}

int Remove(const std::string& file) { return RFIoRemove(PathOf(file).c_str()); }

}  // namespace xrb::journal

// ---- The journal of the library's mode-2 session ------------------------------

namespace {

constexpr const char* kOpenFunction = "XRBBase::XRBOpen";

}  // namespace

int RCXRBBase::JournalAtOpen(int mode) {
    namespace journal = xrb::journal;
    journalWritten = 0;
    rolledBack = 0;
    const std::string file = stream.GetFilename();
    if (mode != XRB_MODE_READ && mode != XRB_MODE_UPDATE) {
        // A new file replaces what was there: an old journal must not roll
        // it back later.
        return journal::Remove(file);
    }
    journal::Found found = journal::Found::kNone;
    journal::Saved saved;
    std::string why;
    if (journal::Look(file, &found, &saved, &why) == 0) return 0;
    const std::string path = journal::PathOf(file);
    if (found == journal::Found::kNone) return 1;
    if (mode == XRB_MODE_READ) {
        // A damaged journal was cut short before the file changed.
        if (found == journal::Found::kDamaged) return 1;
        return RFErrorSet(KOR_ERR_STATE,
                          ("'" + file + "' has the journal '" + path +
                           "' of an interrupted update: open it for writing (mode 2) or run 'xrbtool recover " + file +
                           "' to roll the update back")
                              .c_str(),
                          kOpenFunction, 0);
    }
    if (found == journal::Found::kValid) {
        if (journal::RollBack(stream, saved) == 0) return 0;
        rolledBack = 1;
    }
    return journal::Remove(file);
}

int RCXRBBase::JournalBeforeChange() {
    if (openMode != XRB_MODE_UPDATE || journalWritten != 0) return 1;
    if (xrb::journal::Write(stream, dataEnd, &openLength) == 0) return 0;
    journalWritten = 1;
    return 1;
}

int RCXRBBase::JournalAfterClose() {
    if (journalWritten == 0) return 1;
    journalWritten = 0;
    return xrb::journal::Remove(stream.GetFilename());
}

int RCXRBBase::ReportRollBack() {
    if (rolledBack == 0) return 1;
    const std::string file = stream.GetFilename();
    RFErrorSet(0,
               ("rolled back the interrupted update of '" + file + "' from its journal '" +
                xrb::journal::PathOf(file) + "'")
                   .c_str(),
               kOpenFunction, 0);
    return 1;
}
