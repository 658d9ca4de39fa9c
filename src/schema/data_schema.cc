// The data block: the values of one data point, one key per value of the
// record (format/record_fields.h). No rules; the same keys for every
// sub-version.
#include <array>
#include <iterator>
#include <utility>

#include "format/record_fields.h"
#include "korlib.h"
#include "schema/block_schema.h"

namespace {

using xrb::format::kValueFields;

constexpr SchemaKey KeyOf(const xrb::format::ValueField& field) {
    return {field.key,
            field.description,
            xrb::format::KeyType(field.kind),
            xrb::format::DefaultText(field),
            kCheckNone,
            kNoList,
            0.0,
            0.0,
            0,
            0};
}

template <size_t... I>
constexpr std::array<SchemaKey, sizeof...(I)> KeysOf(std::index_sequence<I...>) {
    return {KeyOf(kValueFields[I])...};
}

constexpr std::array<SchemaKey, kDataKeyCount> kDataKeys = KeysOf(std::make_index_sequence<kDataKeyCount>());

}  // namespace

const BlockSchema kDataSchema = {
    "XRB File Data Block", kDataSetName, "XRB Data", nullptr, kDataKeyCount, kDataKeyCount, kDataKeys.data(),
};
