// RCHeader: the header record at offset 0 of a file.
//
// Record of `size` bytes, every integer little-endian whatever the
// operating-system code:
//
//   offset  width  content
//        0      8  signature "KORHDR\r\n" (the CR LF shows text-mode damage)
//        8      2  uint16 record format version, 1
//       10      2  uint16 record size in bytes
//       12      4  int32 file identifier
//       16      4  int32 major revision
//       20      4  int32 sub-version
//       24      4  int32 operating-system code: the stream code of the
//                  file's values, 101 little-endian or 102 big-endian
//       28      4  int32 reserved, 0
//       32      8  int64 creation time, seconds since 1970-01-01 UTC
//       40      8  int64 update time, seconds since 1970-01-01 UTC
//       48    ...  registered variables, each at byte offset 2 * position;
//                  bytes of no variable are 0
//   size-4      4  uint32 CRC32C of bytes 0 .. size-5
//
// Registered variables (AddVar type codes):
//   5  RT_INT16   2 bytes, from and into a 16-bit value
//   9  RT_INT32   4 bytes, from and into an int32
//   11 RT_INT64   8 bytes, from and into an int64
//   14 RT_STRING  1 length byte n <= length, then `length` bytes: n bytes of
//                 text, zero padding; from and into an RCString, whose text
//                 is cut to `length` bytes on write
//
// A variable lies wholly inside bytes 48 .. size-5 and shares no byte with
// another one.
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <vector>

#include "bytes.h"
#include "crc32c.h"
#include "errors.h"
#include "guarded.h"
#include "korlib.h"

namespace {

constexpr char kSignature[] = KOR_HEADER_SIGNATURE;
constexpr size_t kSignatureBytes = KOR_HEADER_SIGNATURE_SIZE;
// sizeof counts the literal's terminating zero, hence the + 1. The build stops here if text and
// byte count drift apart, since Encode copies and Check compares exactly kSignatureBytes bytes.
static_assert(sizeof kSignature == kSignatureBytes + 1, "the signature is its bytes and a terminating zero");
constexpr uint16_t kFormatVersion = 1;
// Passed as the constructor's revision, this turns the revision test in Check off, so a major
// revision of -1 cannot itself be demanded.
constexpr int kAnyRevision = -1;
// The lower bound also keeps VariablesEnd from wrapping below zero: at 128 bytes the checksum sits
// at 124, which leaves bytes 48 to 123 for variables.
constexpr int kMinimumSize = 128;
constexpr int kMaximumSize = 65535;  // the size field is 16 bits wide
// The length of a text is stored in one byte, so 255 is the largest it can express.
constexpr int kMaximumTextLength = 255;

constexpr size_t kOffsetVersion = 8;
constexpr size_t kOffsetSize = 10;
constexpr size_t kOffsetFileId = KOR_HEADER_FILE_ID_OFFSET;
constexpr size_t kOffsetMajor = 16;
constexpr size_t kOffsetSub = 20;
constexpr size_t kOffsetOpSys = 24;
constexpr size_t kOffsetReserved = 28;
constexpr size_t kOffsetCreated = 32;
constexpr size_t kOffsetUpdated = 40;
constexpr size_t kOffsetVariables = 48;
constexpr size_t kCrcBytes = 4;
// Positions count 2-byte units, so the first usable one is 24 (byte 48). A text of length 4 there
// takes 5 bytes, 48 to 52; the next free position is 27 (byte 54), and byte 53 stays 0.
constexpr int kBytesPerPosition = 2;

constexpr size_t kInt16Bytes = 2;
constexpr size_t kInt32Bytes = 4;
constexpr size_t kInt64Bytes = 8;
constexpr size_t kTextLengthBytes = 1;

using kor::LoadLittle;
using kor::StoreLittle;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// One registration. Offset and width are worked out once in AddVar, after its range and overlap
// checks, and Encode, Check and Decode rely on them without checking again.
struct Variable {
    // Borrowed, not owned: it must stay valid as long as the header may read or write a file. For
    // RT_STRING it must point to an RCString, because it is cast to one.
    void* address;
    int position;
    int type;
    int length;
    size_t offset;  // 2 * position
    size_t width;   // bytes in the record
};

// The record bytes of a variable of `type`, 0 for a type that is not one.
size_t WidthOf(int type, int length) {
    switch (type) {
        case RT_INT16: return kInt16Bytes;
        case RT_INT32: return kInt32Bytes;
        case RT_INT64: return kInt64Bytes;
        // A text of length 0 still takes its length byte, so a width of 0 can stand for an unknown
        // type alone. AddVar checks the length before calling, so the cast never sees a negative
        // one.
        case RT_STRING: return kTextLengthBytes + static_cast<size_t>(length);
        default: return 0;
    }
}

}  // namespace

struct RCHeader::State {
    int fileId = 0;
    int revision = kAnyRevision;  // demanded major revision, or kAnyRevision
    int size = 0;
    // The constructor has no result to report a bad size with, so it leaves the verdict here.
    // AddVar, ReadFromFile and WriteToFile test it before anything that computes with the size.
    bool sizeValid = false;

    int major = 0;
    int sub = 0;
    int opSys = KOR_STREAM_LITTLE_ENDIAN;
    int64_t created = 0;
    int64_t updated = 0;

    // Kept in order of registration. As no two share record bytes, the order does not change the
    // record, but if one address is registered at two positions, the later registration wins on
    // reading.
    std::vector<Variable> variables;

    size_t Size() const { return static_cast<size_t>(size); }
    // Both the end of the variable bytes (exclusive) and the offset of the checksum. Holds only
    // for a valid size; one below 4 would wrap around to a huge value.
    size_t VariablesEnd() const { return Size() - kCrcBytes; }

    int BadSize(const char* function) const {
        return kor::Fail(KOR_ERR_ARGUMENT, function, "header record size %d is not %d to %d", size, kMinimumSize,
                         kMaximumSize);
    }

    // `record` must have room for Size() bytes. The update time comes as an argument, so the state
    // stays untouched until the caller knows that the write succeeded.
    void Encode(uint8_t* record, int64_t updateTime) const {
        // The steps below fill just the fields and the text bytes in use; gaps between variables
        // and the padding of texts get their zeros here.
        std::memset(record, 0, Size());
        std::memcpy(record, kSignature, kSignatureBytes);
        StoreLittle<uint16_t>(record + kOffsetVersion, kFormatVersion);
        // The cast loses nothing, since a valid size is at most 65535.
        StoreLittle<uint16_t>(record + kOffsetSize, static_cast<uint16_t>(size));
        StoreLittle<int32_t>(record + kOffsetFileId, fileId);
        StoreLittle<int32_t>(record + kOffsetMajor, major);
        StoreLittle<int32_t>(record + kOffsetSub, sub);
        StoreLittle<int32_t>(record + kOffsetOpSys, opSys);
        StoreLittle<int32_t>(record + kOffsetReserved, 0);
        StoreLittle<int64_t>(record + kOffsetCreated, created);
        StoreLittle<int64_t>(record + kOffsetUpdated, updateTime);
        for (const Variable& v : variables) {
            uint8_t* at = record + v.offset;
            switch (v.type) {
                case RT_INT16: {
                    uint16_t value;
                    // Copying bytes instead of dereferencing a typed pointer puts no alignment
                    // demand on the caller's address. A signed value travels as its bit pattern:
                    // -2 becomes 0xFFFE and is stored as FE FF.
                    std::memcpy(&value, v.address, sizeof value);
                    StoreLittle<uint16_t>(at, value);
                    break;
                }
                case RT_INT32: {
                    int32_t value;
                    std::memcpy(&value, v.address, sizeof value);
                    StoreLittle<int32_t>(at, value);
                    break;
                }
                case RT_INT64: {
                    int64_t value;
                    std::memcpy(&value, v.address, sizeof value);
                    StoreLittle<int64_t>(at, value);
                    break;
                }
                case RT_STRING: {
                    const RCString* text = static_cast<const RCString*>(v.address);
                    size_t n = text->Length();
                    // A longer text is cut without an error, and the caller's RCString stays
                    // whole: 10 bytes in a variable of length 4 store a length byte of 4 and the
                    // first 4 bytes. The cut goes by bytes, so it can split a multi-byte
                    // character.
                    if (n > static_cast<size_t>(v.length)) n = static_cast<size_t>(v.length);
                    at[0] = static_cast<uint8_t>(n);
                    std::memcpy(at + kTextLengthBytes, text->Text(), n);
                    break;
                }
            }
        }
        const size_t crcAt = VariablesEnd();
        // Must come last, as the checksum covers all bytes before it: for a record of 128 bytes it
        // is taken over 0 to 123 and stored at 124 to 127.
        StoreLittle<uint32_t>(record + crcAt, kor::Crc32c(0, record, crcAt));
    }

    // Checks a record read from a file, in the order that gives the most
    // telling message first.
    int Check(const uint8_t* record, const char* function) const {
        if (std::memcmp(record, kSignature, kSignatureBytes) != 0)
            return kor::Fail(KOR_ERR_FORMAT, function, "not a korlib header record (bad signature)");
        const unsigned version = LoadLittle<uint16_t>(record + kOffsetVersion);
        if (version != kFormatVersion)
            return kor::Fail(KOR_ERR_FORMAT, function, "header record format version %u is not %u", version,
                             static_cast<unsigned>(kFormatVersion));
        // The caller read as many bytes as this header's own size, and the checksum is looked for
        // at the end of those. A record of another size is therefore refused here, before it could
        // pass for a damaged one.
        const unsigned sizeField = LoadLittle<uint16_t>(record + kOffsetSize);
        if (sizeField != static_cast<unsigned>(size))
            return kor::Fail(KOR_ERR_FORMAT, function, "header record size %u is not %d", sizeField, size);
        const size_t crcAt = VariablesEnd();
        if (kor::Crc32c(0, record, crcAt) != LoadLittle<uint32_t>(record + crcAt))
            return kor::Fail(KOR_ERR_FORMAT, function, "header record is damaged (checksum mismatch)");
        // Past the checksum the record is taken as written, so the failures from here on speak of
        // a file of another kind or revision, or of texts that do not suit the registrations.
        const int32_t id = LoadLittle<int32_t>(record + kOffsetFileId);
        if (id != fileId) return kor::Fail(KOR_ERR_FORMAT, function, "file identifier %d is not %d", id, fileId);
        const int32_t fileMajor = LoadLittle<int32_t>(record + kOffsetMajor);
        if (revision != kAnyRevision && fileMajor != revision)
            return kor::Fail(KOR_ERR_FORMAT, function, "major revision %d is not %d", fileMajor, revision);
        // Texts are checked before Decode runs, so a record refused here has changed neither base
        // values nor variables. Integers need no such check, as any bit pattern is a value.
        for (const Variable& v : variables) {
            if (v.type != RT_STRING) continue;
            // The length byte can say up to 255 whatever was registered. With a registered length
            // of 4, a 9 here would make Decode take bytes beyond the variable.
            const int n = record[v.offset];
            if (n > v.length)
                return kor::Fail(KOR_ERR_FORMAT, function,
                                 "header text at position %d holds %d bytes, more than its %d", v.position, n,
                                 v.length);
            // A text is its bytes up to the length: a zero byte among them
            // would cut it short for every reader of the RCString.
            if (std::memchr(record + v.offset + kTextLengthBytes, 0, static_cast<size_t>(n)) != nullptr)
                return kor::Fail(KOR_ERR_FORMAT, function, "header text at position %d holds a zero byte", v.position);
        }
        return 1;
    }

    // Fills the base values and every variable from a checked record.
    int Decode(const uint8_t* record, const char* function) {
        major = LoadLittle<int32_t>(record + kOffsetMajor);
        sub = LoadLittle<int32_t>(record + kOffsetSub);
        opSys = LoadLittle<int32_t>(record + kOffsetOpSys);
        created = LoadLittle<int64_t>(record + kOffsetCreated);
        updated = LoadLittle<int64_t>(record + kOffsetUpdated);
        // A text that cannot be assigned turns the result to 0 but does not end the loop: the
        // remaining variables are still filled, and the base values are already the new ones.
        int result = 1;
        for (const Variable& v : variables) {
            const uint8_t* at = record + v.offset;
            switch (v.type) {
                case RT_INT16: {
                    const uint16_t value = LoadLittle<uint16_t>(at);
                    std::memcpy(v.address, &value, sizeof value);
                    break;
                }
                case RT_INT32: {
                    const int32_t value = LoadLittle<int32_t>(at);
                    std::memcpy(v.address, &value, sizeof value);
                    break;
                }
                case RT_INT64: {
                    const int64_t value = LoadLittle<int64_t>(at);
                    std::memcpy(v.address, &value, sizeof value);
                    break;
                }
                case RT_STRING: {
                    RCString* text = static_cast<RCString*>(v.address);
                    // The length byte is within the registered length because Check has passed the
                    // record; Decode must not be called without it.
                    if (!text->Assign(reinterpret_cast<const char*>(at + kTextLengthBytes), at[0]))
                        result = kor::Fail(KOR_ERR_MEMORY, function, "no memory for the header text at position %d",
                                           v.position);
                    break;
                }
            }
        }
        return result;
    }
};

// The identifier is both written and demanded on reading. The revision is demanded on reading
// only; the major revision that gets written comes from Create, a read or an assignment.
RCHeader::RCHeader(int fileId, int revision, int size) : m_state(new State) {
    m_state->fileId = fileId;
    m_state->revision = revision;
    m_state->size = size;
    m_state->sizeValid = size >= kMinimumSize && size <= kMaximumSize;
}

RCHeader::~RCHeader() { delete m_state; }

RCHeader& RCHeader::operator=(const RCHeader& other) {
    if (this == &other) return *this;
    // The base values travel; the size and the registrations stay.
    m_state->fileId = other.m_state->fileId;
    // Registered offsets were checked against this header's own size, so taking over another size
    // could leave variables outside the record. Addresses stay too, or both headers would fill the
    // same variables.
    m_state->revision = other.m_state->revision;
    m_state->major = other.m_state->major;
    m_state->sub = other.m_state->sub;
    m_state->opSys = other.m_state->opSys;
    m_state->created = other.m_state->created;
    m_state->updated = other.m_state->updated;
    return *this;
}

// Sets the values in memory only; WriteToFile puts them on file. A refused code leaves the earlier
// values as they were.
int RCHeader::Create(int majorRevision, int subVersion, int opSys) {
    if (opSys != KOR_STREAM_LITTLE_ENDIAN && opSys != KOR_STREAM_BIG_ENDIAN)
        return kor::Fail(KOR_ERR_ARGUMENT, "RCHeader::Create", "operating-system code %d is not %d or %d", opSys,
                         KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN);
    m_state->major = majorRevision;
    m_state->sub = subVersion;
    m_state->opSys = opSys;
    m_state->created = Now();
    // Copied rather than read from the clock again, so that both times of a new header are equal
    // even when a second passes in between.
    m_state->updated = m_state->created;
    return 1;
}

// A variable takes part in the reads and writes that follow its registration. The checks all come
// before the list is touched, so a refused call leaves the registrations as they were.
int RCHeader::AddVar(void* address, int position, int type, int length) {
    static const char* const kFunction = "RCHeader::AddVar";
    State& s = *m_state;
    if (!s.sizeValid) return s.BadSize(kFunction);
    if (address == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "variable address is null");
    if (type == RT_STRING && (length < 0 || length > kMaximumTextLength))
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "text length %d is not 0 to %d", length, kMaximumTextLength);
    const size_t width = WidthOf(type, length);
    if (width == 0) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "type code %d is not 5, 9, 11 or 14", type);
    // Widened before multiplying: position 1073741824 doubled is 2147483648, beyond a 32-bit int.
    // A negative position stays negative and fails the lower bound below.
    const int64_t offset = static_cast<int64_t>(position) * kBytesPerPosition;
    // With a size of 128 the variables end at 124: an RT_INT64 at position 58 takes bytes 116 to
    // 123 and fits, while at 59 it would end at 126 and is refused.
    if (offset < static_cast<int64_t>(kOffsetVariables) ||
        offset + static_cast<int64_t>(width) > static_cast<int64_t>(s.VariablesEnd()))
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction,
                         "position %d (%zu bytes) lies outside the variable bytes %zu to %zu of the record", position,
                         width, kOffsetVariables, s.VariablesEnd() - 1);
    const size_t begin = static_cast<size_t>(offset);
    for (const Variable& v : s.variables) {
        // Two half-open ranges overlap when each begins before the other ends. With an RT_INT32 at
        // position 24 (bytes 48 to 51), position 25 (byte 50) collides and 26 (byte 52) merely
        // adjoins.
        if (begin < v.offset + v.width && v.offset < begin + width)
            return kor::Fail(KOR_ERR_ARGUMENT, kFunction,
                             "position %d (%zu bytes) overlaps the variable at position %d", position, width,
                             v.position);
    }
    // Growing the list can throw; Guarded turns that into a recorded failure and 0, and push_back
    // then leaves the list as it was.
    return kor::Guarded(kFunction, [&] {
        s.variables.push_back(Variable{address, position, type, length, begin, width});
        return 1;
    });
}

// Reads the record at offset 0 wherever the stream stands, then puts the stream back. Bytes go
// through Check before Decode hands them to the registered variables.
int RCHeader::ReadFromFile(RCIo* stream) {
    static const char* const kFunction = "RCHeader::ReadFromFile";
    State& s = *m_state;
    if (!s.sizeValid) return s.BadSize(kFunction);
    if (stream == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "stream is null");
    int64_t saved = 0;
    if (!stream->tell(&saved)) return 0;
    const int64_t fileSize = stream->Size();
    // Tested before reading, so that a short file is reported as a format error with its size
    // rather than as a failed read.
    if (fileSize < s.size)
        return kor::Fail(KOR_ERR_FORMAT, kFunction, "file is too short for a header record (%" PRId64 " bytes)",
                         fileSize);
    std::vector<uint8_t> record;
    if (!kor::Guarded(kFunction, [&] {
            record.resize(s.Size());
            return 1;
        })) {
        return 0;
    }
    const int read = stream->seek(0, KOR_SEEK_FROM_START) && stream->GetBytes(record.data(), record.size());
    // Runs even when the read failed, which is why that result is held back until the next line;
    // otherwise a failed read would leave the stream moved.
    const int restored = stream->seek(saved, KOR_SEEK_FROM_START);
    if (!read || !restored) return 0;
    if (!s.Check(record.data(), kFunction)) return 0;
    return s.Decode(record.data(), kFunction);
}

// A nonzero `update` stamps the record with the current time; 0 writes the update time already
// held. The stream's position is restored as in ReadFromFile.
int RCHeader::WriteToFile(RCIo* stream, int update) {
    static const char* const kFunction = "RCHeader::WriteToFile";
    State& s = *m_state;
    if (!s.sizeValid) return s.BadSize(kFunction);
    if (stream == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "stream is null");
    int64_t saved = 0;
    if (!stream->tell(&saved)) return 0;
    const int64_t updateTime = update != 0 ? Now() : s.updated;
    std::vector<uint8_t> record;
    if (!kor::Guarded(kFunction, [&] {
            record.resize(s.Size());
            return 1;
        })) {
        return 0;
    }
    // The variables' values are taken now, not when AddVar was called, so changes made to them
    // since then reach the file.
    s.Encode(record.data(), updateTime);
    const int written = stream->seek(0, KOR_SEEK_FROM_START) && stream->PutBytes(record.data(), record.size());
    const int restored = stream->seek(saved, KOR_SEEK_FROM_START);
    if (!written || !restored) return 0;
    // Taken over only once the write and the return to the old position have succeeded; after a
    // failure GetUpdateTime still gives the earlier time.
    s.updated = updateTime;
    return 1;
}

int RCHeader::GetOpSys() const { return m_state->opSys; }
int RCHeader::GetSubver() const { return m_state->sub; }
// The revision of the header itself, 0 until Create, a read or an assignment sets it, and not the
// one demanded through the constructor.
int RCHeader::GetMajorRevision() const { return m_state->major; }
int RCHeader::GetFileId() const { return m_state->fileId; }
int64_t RCHeader::GetCreationTime() const { return m_state->created; }
int64_t RCHeader::GetUpdateTime() const { return m_state->updated; }
// Gives the size as passed to the constructor, even one out of range that the other calls refuse.
int RCHeader::GetSize() const { return m_state->size; }
