// RFXRBBulkFields: the values of the data-point record (format/record_fields.h)
// as a table of XRBFieldInfo, built once from the constant table.
#include <array>
#include <iterator>
#include <utility>

#include "format/record_fields.h"
#include "xrbbulk.h"

namespace {

using xrb::format::kValueFields;
using xrb::format::ValueField;

// The initialisers are positional, so their order must follow the members of XRBFieldInfo.
constexpr XRBFieldInfo InfoOf(const ValueField& field) {
    return {field.key,
            field.description,
            static_cast<int>(field.kind),
            xrb::format::KeyType(field.kind),
            xrb::format::DefaultText(field),
            field.offset,
            field.width,
            field.valueOffset,
            field.texts,
            field.textCount};
}

template <size_t... I>
constexpr std::array<XRBFieldInfo, sizeof...(I)> InfosOf(std::index_sequence<I...>) {
    return {InfoOf(kValueFields[I])...};
}

constexpr auto kInfos = InfosOf(std::make_index_sequence<std::size(kValueFields)>());

}  // namespace

// The table has static storage: the caller must not free it. A null count is allowed and only
// skips the length.
extern "C" XRBBULK_API const XRBFieldInfo* RFXRBBulkFields(int* count) {
    if (count != nullptr) *count = static_cast<int>(kInfos.size());
    return kInfos.data();
}
