// The enumeration tables of the library object: per key of the parameter
// and material schemas, the texts its rule allows.
#include "korlib.h"
#include "object/library.h"
#include "schema/block_schema.h"

namespace {

constexpr int kClearRoom = 1;

// A table of one entry per key of `schema`, each the key's enumeration list
// (empty for a key without one); null when the room cannot be had.
EnumList* NewEnumTable(const BlockSchema& schema) {
    auto* table =
        static_cast<EnumList*>(RFRealloc(nullptr, static_cast<size_t>(schema.keyCount) * sizeof(EnumList), kClearRoom));
    if (table == nullptr) return nullptr;
    for (int i = 0; i < schema.keyCount; ++i) {
        if (schema.keys[i].enumList.count > 0) table[i] = schema.keys[i].enumList;
    }
    return table;
}

}  // namespace

void RCXRBBase::BuildEnumTables() {
    parameterEnumLists = NewEnumTable(kParameterSchema);
    materialEnumLists = NewEnumTable(kMaterialSchema);
}
