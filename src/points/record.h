// The values of the 62-byte data-point record as the "XRBData" set shows
// them: integers (the 32-bit ones as they are, the 16-bit ones by their low
// 16 bits), reals (the nearest float32) and texts that begin with a code
// (the code's low 16 bits). Which field is which: format/record_fields.h;
// the record's layout and bytes: format/record_codec.h.
#ifndef XRB_POINTS_RECORD_H
#define XRB_POINTS_RECORD_H

#include <array>
#include <cfloat>
#include <cstdint>
#include <iterator>

#include "format/record_codec.h"

namespace xrb::points {

using format::Field;
using format::FieldKind;
using format::kFields;

// The library's data set holds the one set "XRBData", built from the data
// schema, whose keys are those of kFields in the same order. Sets and keys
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

// The text of a code in a table of code texts; other codes read as the
// empty text.
template <size_t N>
constexpr const char* TextOfCode(const char* const (&texts)[N], int code) {
    return code >= 0 && static_cast<size_t>(code) < N ? texts[code] : "";
}

// Texts of the element-type and the element-location codes.
inline const char* ElementTypeText(int code) { return TextOfCode(format::kElementTypeCodeTexts, code); }
inline const char* ElementLocationText(int code) { return TextOfCode(format::kElementLocationCodeTexts, code); }

// The text of a code of a kCode field.
inline const char* CodeText(const Field& field, int code) { return format::CodeText(*field.value, code); }

}  // namespace xrb::points

#endif  // XRB_POINTS_RECORD_H
