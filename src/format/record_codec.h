// The 62-byte data-point record: its fields in file order, and its bytes
// encoded from and decoded to the values of XRBPointValues in the byte order
// of a stream code. The values are those of XRB_POINT_FIELDS
// (format/record_fields.h); between them stand the int64 link at
// XRB_FIELD_LINK (the offset behind the histogram) and the int16 0 at
// XRB_FIELD_RESERVED.
#ifndef XRB_FORMAT_RECORD_CODEC_H
#define XRB_FORMAT_RECORD_CODEC_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "format/record_fields.h"
#include "korlib.h"
#include "utility/bytes.h"
#include "xrbbulk.h"
#include "xrblib_format.h"

namespace xrb::format {

constexpr size_t kNoValue = SIZE_MAX;

struct Field {
    const char* key;  // the key of the "XRBData" set; null for the fields that are not values
    FieldKind kind;
    int offset;               // in the record
    size_t valueOffset;       // in XRBPointValues; kNoValue for the fields that are not values
    const ValueField* value;  // the value's row of kValueFields; null for the fields that are not values
};

constexpr int Width(FieldKind kind) {
    switch (kind) {
        case FieldKind::kInt32:
        case FieldKind::kReal: return 4;
        case FieldKind::kLink: return 8;
        case FieldKind::kInt16:
        case FieldKind::kCode:
        case FieldKind::kReserved: return 2;
    }
    return 0;
}

constexpr bool OnlyNodeAndElementAreInt32() {
    for (const ValueField& value : kValueFields) {
        if (value.kind == FieldKind::kInt32 && value.offset != XRB_FIELD_NODE && value.offset != XRB_FIELD_ELEMENT) {
            return false;
        }
    }
    return true;
}
static_assert(OnlyNodeAndElementAreInt32(), "a further 32-bit value needs a kind of its own in the store and the read");

// Every field of the record in record order: the values of kValueFields
// (in record order themselves) with the link and the reserved field put in
// at their places.
constexpr auto kFields = [] {
    constexpr Field kLinkField{nullptr, FieldKind::kLink, XRB_FIELD_LINK, kNoValue, nullptr};
    constexpr Field kReservedField{nullptr, FieldKind::kReserved, XRB_FIELD_RESERVED, kNoValue, nullptr};
    std::array<Field, std::size(kValueFields) + 2> fields{};
    size_t at = 0;
    bool linkPlaced = false;
    bool reservedPlaced = false;
    for (const ValueField& value : kValueFields) {
        if (!linkPlaced && XRB_FIELD_LINK < value.offset) {
            fields[at++] = kLinkField;
            linkPlaced = true;
        }
        if (!reservedPlaced && XRB_FIELD_RESERVED < value.offset) {
            fields[at++] = kReservedField;
            reservedPlaced = true;
        }
        fields[at++] = Field{value.key, value.kind, value.offset, value.valueOffset, &value};
    }
    if (!linkPlaced) fields[at++] = kLinkField;
    if (!reservedPlaced) fields[at++] = kReservedField;
    return fields;
}();

// A value's width in the record is that of its kind.
constexpr bool WidthsAgree() {
    for (const ValueField& value : kValueFields) {
        if (value.width != Width(value.kind)) return false;
    }
    return true;
}
static_assert(WidthsAgree(), "every value has its record kind's width");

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
static_assert(kFields[0].offset == XRB_FIELD_NODE && kFields[1].offset == XRB_FIELD_ELEMENT &&
                  kFields[2].kind == FieldKind::kLink && kFields[2].offset == XRB_RECORD_LINK_OFFSET,
              "the index walk reads node, element and link as the first 16 bytes");

// The widths of the values agree with the record's.
constexpr bool ValuesHaveRecordWidths() {
    for (const Field& field : kFields) {
        if (field.valueOffset == kNoValue) continue;
        const size_t width = static_cast<size_t>(Width(field.kind));
        for (const Field& other : kFields) {
            if (&other == &field || other.valueOffset == kNoValue) continue;
            if (other.valueOffset > field.valueOffset && other.valueOffset < field.valueOffset + width) return false;
        }
        if (field.valueOffset + width > sizeof(XRBPointValues)) return false;
    }
    return true;
}
static_assert(ValuesHaveRecordWidths(), "every value of XRBPointValues has its field's width");

// One record's bytes, encoded and decoded in the byte order of a stream
// code (KOR_STREAM_BIG_ENDIAN most significant byte first, any other code
// least significant byte first), so that a record moves with one PutBytes or
// GetBytes and holds exactly the bytes Put and Get of each field would move.
class RecordBytes {
public:
    explicit RecordBytes(int streamCode)
        : swap_((streamCode == KOR_STREAM_BIG_ENDIAN) != (std::endian::native == std::endian::big)) {}

    template <typename T>
    void Store(uint8_t* record, int offset, T value) const {
        kor::StoreOrdered(record + offset, value, swap_);
    }

    template <typename T>
    T Load(const uint8_t* record, int offset) const {
        return kor::LoadOrdered<T>(record + offset, swap_);
    }

    // The record of `values` with `link`, in XRB_RECORD_SIZE bytes at `record`.
    void Encode(const XRBPointValues& values, int64_t link, uint8_t* record) const {
        EncodeFields(reinterpret_cast<const uint8_t*>(&values), link, record,
                     std::make_index_sequence<std::size(kFields)>());
    }

    // The values and the link of the record at `record`.
    void Decode(const uint8_t* record, XRBPointValues* values, int64_t* link) const {
        DecodeFields(record, reinterpret_cast<uint8_t*>(values), std::make_index_sequence<std::size(kFields)>());
        if (link != nullptr) *link = Load<int64_t>(record, XRB_FIELD_LINK);
    }

private:
    // One field each, unrolled at compile time over kFields.
    template <size_t... I>
    void EncodeFields(const uint8_t* from, int64_t link, uint8_t* record, std::index_sequence<I...>) const {
        (EncodeField<I>(from, link, record), ...);
    }
    template <size_t... I>
    void DecodeFields(const uint8_t* record, uint8_t* to, std::index_sequence<I...>) const {
        (DecodeField<I>(record, to), ...);
    }
    template <size_t I>
    void EncodeField(const uint8_t* from, int64_t link, uint8_t* record) const {
        constexpr Field field = kFields[I];
        if constexpr (field.kind == FieldKind::kLink) {
            Store(record, field.offset, link);
        } else if constexpr (field.valueOffset == kNoValue) {
            Store(record, field.offset, uint16_t{0});
        } else {
            using Bits = std::conditional_t<Width(field.kind) == 2, uint16_t, uint32_t>;
            Bits bits;
            std::memcpy(&bits, from + field.valueOffset, sizeof bits);
            Store(record, field.offset, bits);
        }
    }
    template <size_t I>
    void DecodeField(const uint8_t* record, uint8_t* to) const {
        constexpr Field field = kFields[I];
        if constexpr (field.valueOffset != kNoValue) {
            using Bits = std::conditional_t<Width(field.kind) == 2, uint16_t, uint32_t>;
            const Bits bits = Load<Bits>(record, field.offset);
            std::memcpy(to + field.valueOffset, &bits, sizeof bits);
        }
    }

    bool swap_;  // the stream's byte order is not the host's
};

}  // namespace xrb::format

#endif  // XRB_FORMAT_RECORD_CODEC_H
