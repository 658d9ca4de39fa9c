// The values of the data-point record as constant data, made from
// XRB_POINT_FIELDS (xrblib_format.h): the one list of them from which the
// data set's schema, the record's coding, RFXRBBulkFields, xrbtool and the
// Python module take theirs.
#ifndef XRB_FORMAT_RECORD_FIELDS_H
#define XRB_FORMAT_RECORD_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "korlib.h"
#include "xrbbulk.h"
#include "xrblib_format.h"

namespace xrb::format {

// The kinds of the record's fields: those of the values, numbered as
// XRB_FIELD_KIND_*, and the two fields that are not values.
enum class FieldKind {
    kInt32 = XRB_FIELD_KIND_INT32,  // int32 from an integer: the node and the element
    kInt16 = XRB_FIELD_KIND_INT16,  // int16: the low 16 bits of an integer
    kReal = XRB_FIELD_KIND_REAL,    // float32: the nearest to a real
    kCode = XRB_FIELD_KIND_CODE,    // int16 code, shown in the set as a text
    kLink,                          // int64, not a value
    kReserved,                      // int16 0, not a value
};

struct ValueField {
    const char* key;          // the key of the "XRBData" set
    const char* description;  // the key's description
    FieldKind kind;
    int offset;                // in the record
    int width;                 // in the record
    size_t valueOffset;        // in XRBPointValues
    const char* const* texts;  // kCode: the texts of the codes 0 .. textCount - 1; otherwise null
    int textCount;
};

// The code texts of each field, as arrays named after the key (a field that
// is not a code has the one-entry array of XRB_NO_CODE_TEXTS, not used).
#define XRB_CODE_TEXTS_(key, description, kind, member, offset, texts) \
  inline constexpr const char* k##key##CodeTexts[] = texts;
XRB_POINT_FIELDS(XRB_CODE_TEXTS_)
#undef XRB_CODE_TEXTS_

#define XRB_IS_CODE_(kind) (XRB_FIELD_KIND_##kind == XRB_FIELD_KIND_CODE)
#define XRB_VALUE_FIELD_(key, description, kind, member, offset, texts) \
  ValueField{#key,                                                      \
             description,                                               \
             static_cast<FieldKind>(XRB_FIELD_KIND_##kind),             \
             offset,                                                    \
             XRB_FIELD_WIDTH_##kind,                                    \
             offsetof(XRBPointValues, member),                          \
             XRB_IS_CODE_(kind) ? k##key##CodeTexts : nullptr,          \
             XRB_IS_CODE_(kind) ? static_cast<int>(std::size(k##key##CodeTexts)) : 0},
inline constexpr ValueField kValueFields[] = {XRB_POINT_FIELDS(XRB_VALUE_FIELD_)};
#undef XRB_VALUE_FIELD_

// Each member of XRBPointValues has the C type of its field's kind.
#define XRB_MEMBER_TYPE_(key, description, kind, member, offset, texts)                   \
  static_assert(std::is_same_v<decltype(XRBPointValues::member), XRB_FIELD_CTYPE_##kind>, \
                #key " is held in XRBPointValues::" #member " as its kind's type");       \
  static_assert(sizeof(XRB_FIELD_CTYPE_##kind) == XRB_FIELD_WIDTH_##kind, #key " has its type's width");
XRB_POINT_FIELDS(XRB_MEMBER_TYPE_)
#undef XRB_MEMBER_TYPE_
#undef XRB_IS_CODE_

static_assert(std::size(kValueFields) == XRB_POINT_FIELD_COUNT);

// The type of a field's key in the set.
constexpr int32_t KeyType(FieldKind kind) {
    switch (kind) {
        case FieldKind::kInt32:
        case FieldKind::kInt16: return KOR_TYPE_LONG;
        case FieldKind::kReal: return KOR_TYPE_DOUBLE;
        case FieldKind::kCode:
        case FieldKind::kLink:
        case FieldKind::kReserved: return KOR_TYPE_TEXT;
    }
    return KOR_TYPE_TEXT;
}

// The default of a field's key in the set: zero, or the text of code 0.
constexpr const char* DefaultText(const ValueField& field) {
    switch (field.kind) {
        case FieldKind::kInt32:
        case FieldKind::kInt16: return "0";
        case FieldKind::kReal: return "0.0";
        case FieldKind::kCode: return field.texts[0];
        case FieldKind::kLink:
        case FieldKind::kReserved: return "";
    }
    return "";
}

// The text of a code of a kCode field; a code without a text reads as "".
constexpr const char* CodeText(const ValueField& field, int code) {
    return code >= 0 && code < field.textCount ? field.texts[code] : "";
}

}  // namespace xrb::format

#endif  // XRB_FORMAT_RECORD_FIELDS_H
