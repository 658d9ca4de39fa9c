// The 62-byte data-point record: its fields in file order, the keys of the
// "XRBData" set that they carry, and the conversions between set values and
// record values.
//
//   offset width field            set value     record value
//    0     4    NodeNumber        integer       int32
//    4     4    ElementNumber     integer       int32
//    8     8    link              -             int64: offset behind the histogram
//   16     2    GroupNumber       integer       int16: low 16 bits
//   18     4    Temperature       real          float32, nearest
//   22     4    BiaxialityRatio   real          float32, nearest
//   26     4    BiaxialitySD      real          float32, nearest
//   30     4    MostPopAngle      real          float32, nearest
//   34     4    AngleSpread       real          float32, nearest
//   38     4    BiaxialityGate    real          float32, nearest
//   42     2    ElementType       text          int16: leading integer, low 16 bits
//   44     2    ElementLocation   text          int16: leading integer, low 16 bits
//   46     4    ActualMinimum     real          float32, nearest
//   50     4    ActualMaximum     real          float32, nearest
//   54     4    MaxStress         real          float32, nearest
//   58     2    Stats             integer       int16: low 16 bits
//   60     2    reserved          -             int16: 0
#ifndef XRB_POINTS_RECORD_H
#define XRB_POINTS_RECORD_H

#include <array>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "xrblib_format.h"

namespace xrb::record {

enum class FieldKind {
    kNode,      // int32 from an integer; also the caller's node number
    kElement,   // int32 from an integer; also the caller's element number
    kLink,      // int64, not in the set
    kShort,     // int16 from an integer
    kReal,      // float32 from a real
    kCode,      // int16 from the leading integer of a text
    kReserved,  // int16 0, not in the set
};

struct Field {
    const char* key;  // null for the fields that are not in the set
    FieldKind kind;
    int offset;
};

constexpr Field kFields[] = {
    {"NodeNumber", FieldKind::kNode, XRB_FIELD_NODE},
    {"ElementNumber", FieldKind::kElement, XRB_FIELD_ELEMENT},
    {nullptr, FieldKind::kLink, XRB_FIELD_LINK},
    {"GroupNumber", FieldKind::kShort, XRB_FIELD_GROUP},
    {"Temperature", FieldKind::kReal, XRB_FIELD_TEMPERATURE},
    {"BiaxialityRatio", FieldKind::kReal, XRB_FIELD_BIAXIALITY_RATIO},
    {"BiaxialitySD", FieldKind::kReal, XRB_FIELD_BIAXIALITY_SD},
    {"MostPopAngle", FieldKind::kReal, XRB_FIELD_MOST_POP_ANGLE},
    {"AngleSpread", FieldKind::kReal, XRB_FIELD_ANGLE_SPREAD},
    {"BiaxialityGate", FieldKind::kReal, XRB_FIELD_BIAXIALITY_GATE},
    {"ElementType", FieldKind::kCode, XRB_FIELD_ELEMENT_TYPE},
    {"ElementLocation", FieldKind::kCode, XRB_FIELD_ELEMENT_LOCATION},
    {"ActualMinimum", FieldKind::kReal, XRB_FIELD_ACTUAL_MINIMUM},
    {"ActualMaximum", FieldKind::kReal, XRB_FIELD_ACTUAL_MAXIMUM},
    {"MaxStress", FieldKind::kReal, XRB_FIELD_MAX_STRESS},
    {"Stats", FieldKind::kShort, XRB_FIELD_STATS},
    {nullptr, FieldKind::kReserved, XRB_FIELD_RESERVED},
};

// The library's data set holds the one set "XRBData", built from the data
// schema, whose 15 keys are those of kFields in the same order. Sets and keys
// are never removed and later ones go behind, so these positions name the
// same keys for the data set's life, whatever a host adds.
constexpr int kSetPosition = 0;

// The position of field i's key in the set: the number of keys of the
// fields before it.
constexpr auto kKeyPositions = [] {
    std::array<int, std::size(kFields)> positions{};
    int position = 0;
    for (size_t i = 0; i < std::size(kFields); ++i) {
        positions[i] = position;
        if (kFields[i].key != nullptr) ++position;
    }
    return positions;
}();

constexpr int Width(FieldKind kind) {
    switch (kind) {
        case FieldKind::kNode:
        case FieldKind::kElement:
        case FieldKind::kReal: return 4;
        case FieldKind::kLink: return 8;
        case FieldKind::kShort:
        case FieldKind::kCode:
        case FieldKind::kReserved: return 2;
    }
    return 0;
}

// Each field starts where the one before it ends, and the last one ends at
// the record's size.
constexpr bool FieldsAreContiguous() {
    int offset = 0;
    for (const Field& field : kFields) {
        if (field.offset != offset) return false;
        offset += Width(field.kind);
    }
    return offset == XRB_RECORD_SIZE;
}
static_assert(FieldsAreContiguous(), "record fields must tile the 62-byte record");
static_assert(kFields[0].kind == FieldKind::kNode && kFields[1].kind == FieldKind::kElement &&
                  kFields[2].kind == FieldKind::kLink && kFields[2].offset == XRB_RECORD_LINK_OFFSET,
              "the index walk reads node, element and link as the first 16 bytes");

// One record's bytes, encoded and decoded in the byte order of a stream
// code (KOR_STREAM_BIG_ENDIAN most significant byte first, any other code
// least significant byte first), so that a record moves with one PutBytes or
// GetBytes and holds exactly the bytes Put and Get of each field would move.
class RecordBytes {
    template <typename T>
    using Unsigned = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;

public:
    explicit RecordBytes(bool bigEndian) : swap_(bigEndian != (std::endian::native == std::endian::big)) {}

    uint8_t* Data() { return bytes_; }
    const uint8_t* Data() const { return bytes_; }

    template <typename T>
    void Store(int offset, T value) {
        Unsigned<T> bits = std::bit_cast<Unsigned<T>>(value);
        if (swap_) bits = Swapped(bits);
        std::memcpy(bytes_ + offset, &bits, sizeof bits);
    }

    template <typename T>
    T Load(int offset) const {
        Unsigned<T> bits;
        std::memcpy(&bits, bytes_ + offset, sizeof bits);
        if (swap_) bits = Swapped(bits);
        return std::bit_cast<T>(bits);
    }

private:
    static uint16_t Swapped(uint16_t v) { return __builtin_bswap16(v); }
    static uint32_t Swapped(uint32_t v) { return __builtin_bswap32(v); }
    static uint64_t Swapped(uint64_t v) { return __builtin_bswap64(v); }

    bool swap_;  // the stream's byte order is not the host's
    uint8_t bytes_[XRB_RECORD_SIZE] = {};
};

// The low 16 bits of a 32-bit integer, as a signed 16-bit value.
constexpr int16_t Low16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// The decimal integer that `text` begins with, after white space and an
// optional sign, reduced to its low 16 bits; 0 when the text does not begin
// with a number. Arithmetic is modulo 2^16, so any length of digits gives
// the exact low bits.
inline int16_t LeadingCode(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    constexpr unsigned kBase = 10;
    uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = static_cast<uint16_t>(value * kBase + static_cast<unsigned>(*p - '0'));
    }
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

// A double rounded to the nearest float32 value (ties to even). Beyond the
// float range the nearest float32 value is the largest one of that sign:
// an infinity in a record could not be read back into the data set, whose
// reals are finite. (The plain conversion is not defined there either.)
inline float ToFloat32(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// Texts of the element-type codes; other codes read as the empty text.
inline const char* ElementTypeText(int code) {
    static constexpr const char* kTexts[] = {"0: Unknown", "1: Shell"};
    constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
    return code >= 0 && code < kCount ? kTexts[code] : "";
}

// Texts of the element-location codes; other codes read as the empty text.
inline const char* ElementLocationText(int code) {
    static constexpr const char* kTexts[] = {"0: Unknown", "1: Bottom", "2: Mid", "3: Top"};
    constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
    return code >= 0 && code < kCount ? kTexts[code] : "";
}

// The field whose code text table is the element-type one.
inline const char* CodeText(const Field& field, int code) {
    return field.offset == XRB_FIELD_ELEMENT_TYPE ? ElementTypeText(code) : ElementLocationText(code);
}

}  // namespace xrb::record

#endif  // XRB_POINTS_RECORD_H
