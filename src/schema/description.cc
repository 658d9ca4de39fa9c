// The analysis description: building keyed data sets and validation rules
// from the schema tables, the enumeration tables, the load-case and material
// set lists, the five accessors that hand the sets out, and the block area.
#include "schema/description.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>

#include "format/format_error.h"
#include "korlib.h"
#include "report/function_names.h"
#include "report/report.h"
#include "schema/block_schema.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace xrb::schema {
namespace {

// Every rules object has this one level.
constexpr int kValidationLevel = 200;
constexpr char kValidationLevelName[] = "Full XRB File";
constexpr int kLowerEnd = 0;
constexpr int kUpperEnd = 1;
constexpr int kNoCheckFlag = 1;

// The sub-version that selects the short parameter and material schemas.
constexpr int kShortSchemaSubVersion = 0;

// MultiMSDResize list selectors.
constexpr int kSelectLoadCases = 0;
constexpr int kSelectMaterials = 1;

// Base names of the generated data-set names ("Load 0", "Material 0") and
// prefixes of the default names MultiMSDResize writes ("Load Case Number  0":
// the prefix ends in a blank and the format adds another).
constexpr char kLoadBaseName[] = "Load";
constexpr char kMaterialBaseName[] = "Material";
constexpr char kLoadCaseNamePrefix[] = "Load Case Number ";
constexpr char kMaterialNamePrefix[] = "Material Number ";

// korlib issues fewer live handles than its capacity, so no list can hold
// more sets; a larger total is a memory failure before any room is asked for.
constexpr int kMaxListSets = KOR_HANDLE_CAPACITY;

// Validation options of RFMultiSetDataValidateSet: every level, no flags.
constexpr int kEveryLevel = 0;
constexpr int kNoFlags = 0;
// Asks Modified to clear the change marks first.
constexpr int kClearMarks = -1;
constexpr int kClearRoom = 1;

// Block kinds, as the messages name them.
constexpr char kParameterBlock[] = "parameter block";
constexpr char kLoadBlock[] = "load-case block";
constexpr char kMaterialBlock[] = "material block";
constexpr int kNoIndex = -1;

// Function names of the reports made here; the blocks are read by an open.
constexpr const char* kReadBlocksFunction = xrb::names::kOpen;
constexpr const char* kModifiedFunction = xrb::names::kModified;
constexpr const char* kAllocateFunction = xrb::names::kAllocate;
constexpr const char* kGetHeaderFunction = xrb::names::kGetHeaderMSD;
constexpr const char* kGetParameterFunction = xrb::names::kGetParameterMSD;
constexpr const char* kGetLoadFunction = xrb::names::kGetLoadMSD;
constexpr const char* kGetMaterialFunction = xrb::names::kGetMaterialMSD;
constexpr const char* kGetDataFunction = xrb::names::kGetDataMSD;

// A limit of a long key, truncated toward zero and held in 32-bit range.
int LongLimit(double limit) {
    if (limit >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (limit <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(limit);
}

// The two key counts of the parameter and material schemas: index 0 for a
// file of sub-version 0, 1 for every other.
constexpr int kShortForm = 0;
constexpr int kFullForm = 1;
constexpr int kForms = 2;

int FormOf(int subVersion) { return subVersion == kShortSchemaSubVersion ? kShortForm : kFullForm; }

// The rules and sets that every open starts from, built once per process
// from the schema tables and never changed afterwards: an open copies them,
// so several threads may copy them at once. The sets carry their schema
// defaults; the parameter and material sets have these rules attached.
struct SchemaPrototypes {
    int parameterRules[kForms] = {};
    int materialRules[kForms] = {};
    int header = 0;
    int parameter[kForms] = {};
    int data = 0;
    int load = 0;
    int material[kForms] = {};

    void ReleaseAll() {
        for (int form = 0; form < kForms; ++form) {
            if (parameter[form] != 0) RFMultiSetDataRelease(parameter[form]);
            if (material[form] != 0) RFMultiSetDataRelease(material[form]);
            if (parameterRules[form] != 0) RFValidateDataRelease(parameterRules[form]);
            if (materialRules[form] != 0) RFValidateDataRelease(materialRules[form]);
        }
        for (int h : {header, data, load}) {
            if (h != 0) RFMultiSetDataRelease(h);
        }
    }
};

const int kParameterKeyCounts[kForms] = {kParameterShortKeyCount, kParameterKeyCount};
const int kMaterialKeyCounts[kForms] = {kMaterialShortKeyCount, kMaterialKeyCount};

std::mutex prototypesMutex;
std::atomic<const SchemaPrototypes*> prototypesBuilt{nullptr};

// Releases every set held in the first `slots` entries of `sets`, then the
// array.
void ReleaseSetList(int* sets, int slots) {
    if (sets == nullptr) return;
    for (int i = 0; i < slots; ++i) {
        if (sets[i] != 0) RFMultiSetDataRelease(sets[i]);
    }
    RFFree(sets);
}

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

// A block total as a count of blocks: a negative total is an empty list.
int64_t BlockCount(int total) { return total > 0 ? total : 0; }

// With the stream right behind the parameter block: the load-case and
// material totals ask for no more blocks than the bytes left could hold, each
// block taking at least XRB_MIN_BLOCK_BYTES.
int CheckBlockTotals(int parameterSet, RCIo& stream, int64_t* loadBlocks, int64_t* materialBlocks) {
    int loadTotal = 0;
    int materialTotal = 0;
    if (RFMultiSetDataGetLong(parameterSet, kParameterSetName, kLoadCaseTotalKey, &loadTotal) == 0) return 0;
    if (RFMultiSetDataGetLong(parameterSet, kParameterSetName, kMaterialTotalKey, &materialTotal) == 0) return 0;
    const int64_t room = stream.Remaining() / XRB_MIN_BLOCK_BYTES;
    *loadBlocks = BlockCount(loadTotal);
    *materialBlocks = BlockCount(materialTotal);
    if (*loadBlocks > room) {
        return xrb::FormatError(kReadBlocksFunction, "LoadCaseTotal %d asks for more blocks than the file holds",
                                loadTotal);
    }
    if (*materialBlocks > room - *loadBlocks) {
        return xrb::FormatError(kReadBlocksFunction, "MaterialTotal %d asks for more blocks than the file holds",
                                materialTotal);
    }
    return 1;
}

// Reads the block at the stream position into `set`; a block that does not
// hold the set `setName` fails, naming the block and the set.
int ReadBlock(RCIo& stream, int set, const char* setName, const char* block, int index) {
    int64_t at = 0;
    if (stream.tell(&at) == 0) return 0;
    int64_t count = 0;
    if (RFMultiSetDataReadRequiring(set, &stream, setName, &count) != 0) return 1;
    int code = 0;
    RFErrorGetLast(&code, nullptr, nullptr, nullptr);
    if (code != KOR_ERR_NOT_FOUND) return 0;
    char name[64];
    if (index == kNoIndex) {
        std::snprintf(name, sizeof name, "%s", block);
    } else {
        std::snprintf(name, sizeof name, "%s %d", block, index);
    }
    return xrb::FormatError(kReadBlocksFunction, "%s at offset %" PRId64 " holds no set \"%s\"", name, at, setName);
}

// Writes sets[0 .. count - 1] one behind the other at the stream position.
int WriteSets(RCIo& stream, const int* sets, int count) {
    int64_t written = 0;
    for (int i = 0; i < count; ++i) {
        if (RFMultiSetDataSerialise(sets[i], &stream, KOR_SERIALISE_WRITE, &written) == 0) return 0;
    }
    return 1;
}

// Hands out a held set with one reference added for the caller. A set that
// does not exist yet (before the first open) is not handed out. Without an
// open file the call reports so and goes on.
int HandOut(int held, int* out, const char* function, bool open) {
    if (!open) xrb::Report(XRB_ERR_NOT_OPEN, function, xrb::kReportFlagClear);
    if (out == nullptr) return xrb::ReportNullAddress(function, "set");
    if (held == 0) return xrb::Report(XRB_ERR_NOT_OPEN, function, xrb::kReportFlagClear);
    *out = held;
    RFMultiSetDataAddRef(held);
    return 1;
}

}  // namespace

Description::Description() { BuildEnumTables(); }

Description::~Description() {
    if (headerSet_ != 0) RFMultiSetDataRelease(headerSet_);
    if (parameterSet_ != 0) RFMultiSetDataRelease(parameterSet_);
    if (dataSet_ != 0) RFMultiSetDataRelease(dataSet_);
    // Slots at or above the counts can still hold sets of an earlier, larger
    // count; the array's room says how far sets were built.
    ReleaseSetList(loadSets_, loadSetSlots_ > loadSetCount_ ? loadSetSlots_ : loadSetCount_);
    ReleaseSetList(materialSets_, materialSetSlots_ > materialSetCount_ ? materialSetSlots_ : materialSetCount_);
    if (parameterRules_ != 0) RFValidateDataRelease(parameterRules_);
    if (materialRules_ != 0) RFValidateDataRelease(materialRules_);
    RFFree(parameterEnumLists_);
    RFFree(materialEnumLists_);
}

void Description::BuildEnumTables() {
    parameterEnumLists_ = NewEnumTable(kParameterSchema);
    materialEnumLists_ = NewEnumTable(kMaterialSchema);
}

void Description::ClearLists() {
    loadSetCount_ = 0;
    materialSetCount_ = 0;
}

int Description::SchemaMSDCreate(int* slot, const char* dataSetName, int keyCount, const BlockSchema& schema,
                                 int rules) {
    if (slot == nullptr || keyCount < 0 || keyCount > schema.keyCount) return 0;
    if (*slot != 0) {
        RFMultiSetDataRelease(*slot);
        *slot = 0;
    }
    *slot = RFMultiSetDataCreate(dataSetName);
    if (*slot == 0) return 0;
    const int h = *slot;
    if (!RFMultiSetDataCreateSet(h, schema.setName, schema.setDescription)) return 0;
    for (int i = 0; i < keyCount; ++i) {
        const SchemaKey& key = schema.keys[i];
        if (!RFMultiSetDataCreateKey(h, schema.setName, key.keyName, key.keyDescription)) return 0;
        if (!RFMultiSetDataSetType(h, schema.setName, key.keyName, key.keyType)) return 0;
        if (key.defaultText[0] != '\0' && !RFMultiSetDataSetString(h, schema.setName, key.keyName, key.defaultText)) {
            return 0;
        }
    }
    if (rules != 0 && !RFMultiSetDataSetValidateHandle(h, schema.setName, rules)) return 0;
    return 1;
}

int Description::SchemaRulesCreate(int* slot, const char* rulesName, int keyCount, const BlockSchema& schema,
                                   const EnumList* enumLists) {
    if (slot == nullptr || keyCount < 0 || keyCount > schema.keyCount) return 0;
    if (*slot != 0) {
        RFValidateDataRelease(*slot);
        *slot = 0;
    }
    *slot = RFValidateDataCreate(rulesName);
    if (*slot == 0) return 0;
    const int r = *slot;
    if (!RFValidateDataSetLevelName(r, kValidationLevel, kValidationLevelName)) return 0;
    for (int i = 0; i < keyCount; ++i) {
        const SchemaKey& key = schema.keys[i];
        const char* name = key.keyName;
        if (!RFValidateDataCreateKey(r, name, kValidationLevel)) return 0;
        switch (key.checkKind) {
            case kCheckEnumeration: {
                const EnumList list = enumLists != nullptr ? enumLists[i] : kNoList;
                for (int t = 0; t < list.count; ++t) {
                    if (!RFValidateDataSetString(r, name, kValidationLevel, list.texts[t])) return 0;
                }
                break;
            }
            case kCheckLimits:
                if (key.keyType == KOR_TYPE_LONG) {
                    const int lower = LongLimit(key.lowerLimit);
                    const int upper = LongLimit(key.upperLimit);
                    if (!RFValidateDataSetLLimit(r, name, kValidationLevel, lower, kLowerEnd)) return 0;
                    if (!RFValidateDataSetLLimit(r, name, kValidationLevel, upper, kUpperEnd)) return 0;
                } else {
                    if (!RFValidateDataSetDLimit(r, name, kValidationLevel, key.lowerLimit, kLowerEnd)) return 0;
                    if (!RFValidateDataSetDLimit(r, name, kValidationLevel, key.upperLimit, kUpperEnd)) return 0;
                }
                if (!RFValidateDataSetLimitType(r, name, kValidationLevel, key.lowerLimitType, kLowerEnd)) return 0;
                if (!RFValidateDataSetLimitType(r, name, kValidationLevel, key.upperLimitType, kUpperEnd)) return 0;
                break;
            case kCheckNone:
                if (!RFValidateDataSetNoCheck(r, name, kValidationLevel, kNoCheckFlag)) return 0;
                break;
            default: break;
        }
    }
    return 1;
}

namespace {

// Builds the prototypes with `lib`'s builders and enumeration tables, once;
// null when they cannot be built (a later call tries again).
const SchemaPrototypes* Prototypes(Description& lib) {
    if (!lib.IsComplete()) return nullptr;
    const SchemaPrototypes* built = prototypesBuilt.load(std::memory_order_acquire);
    if (built != nullptr) return built;
    std::lock_guard<std::mutex> lock(prototypesMutex);
    built = prototypesBuilt.load(std::memory_order_relaxed);
    if (built != nullptr) return built;
    SchemaPrototypes* p = new (std::nothrow) SchemaPrototypes;
    if (p == nullptr) {
        xrb::Report(XRB_ERR_NO_MEMORY, xrb::names::kBuildBlocks, xrb::kReportFlagSet);
        return nullptr;
    }
    bool ok = lib.SchemaMSDCreate(&p->header, kHeaderSchema.dataSetName, kHeaderKeyCount, kHeaderSchema, 0) &&
              lib.SchemaMSDCreate(&p->data, kDataSchema.dataSetName, kDataKeyCount, kDataSchema, 0) &&
              lib.SchemaMSDCreate(&p->load, kLoadBaseName, kLoadKeyCount, kLoadSchema, 0);
    for (int form = 0; form < kForms && ok; ++form) {
        ok = lib.SchemaRulesCreate(&p->parameterRules[form], kParameterSchema.rulesName, kParameterKeyCounts[form],
                                   kParameterSchema, lib.parameterEnumLists()) &&
             lib.SchemaRulesCreate(&p->materialRules[form], kMaterialSchema.rulesName, kMaterialKeyCounts[form],
                                   kMaterialSchema, lib.materialEnumLists()) &&
             lib.SchemaMSDCreate(&p->parameter[form], kParameterSchema.dataSetName, kParameterKeyCounts[form],
                                 kParameterSchema, p->parameterRules[form]) &&
             lib.SchemaMSDCreate(&p->material[form], kMaterialBaseName, kMaterialKeyCounts[form], kMaterialSchema,
                                 p->materialRules[form]);
    }
    if (!ok) {
        p->ReleaseAll();
        delete p;
        return nullptr;
    }
    prototypesBuilt.store(p, std::memory_order_release);
    return p;
}

// The prototype of a list's sets for these builder arguments, or 0 when
// none fits them.
int ListPrototype(const SchemaPrototypes& p, const BlockSchema& schema, int keyCount, int rules) {
    if (&schema == &kLoadSchema && keyCount == kLoadKeyCount && rules == 0) return p.load;
    if (&schema == &kMaterialSchema && rules != 0) {
        for (int form = 0; form < kForms; ++form) {
            if (keyCount == kMaterialKeyCounts[form]) return p.material[form];
        }
    }
    return 0;
}

// Replaces the set in `slot` with a copy of `prototype` named `name`.
int CopyInto(int* slot, int prototype, const char* name) {
    if (*slot != 0) {
        RFMultiSetDataRelease(*slot);
        *slot = 0;
    }
    *slot = RFMultiSetDataCopy(prototype, name);
    return *slot != 0 ? 1 : 0;
}

// Replaces the rules in `slot` with a copy of `prototype`.
int CopyRulesInto(int* slot, int prototype, const char* name) {
    if (*slot != 0) {
        RFValidateDataRelease(*slot);
        *slot = 0;
    }
    *slot = RFValidateDataCopy(prototype, name);
    return *slot != 0 ? 1 : 0;
}

}  // namespace

int Description::MultiMSDAllocate(int wanted, int* count, int** sets, const char* baseName, int keyCount,
                                  const BlockSchema& schema, int rules) {
    if (count == nullptr || sets == nullptr) return 0;
    // A negative total reads as an empty list.
    if (wanted < 0) wanted = 0;
    // The room of the array, for the lists of this object; another array is
    // taken to have exactly `count` slots.
    int* slots = sets == &loadSets_ ? &loadSetSlots_ : sets == &materialSets_ ? &materialSetSlots_ : nullptr;
    if (wanted > *count) {
        if (wanted > kMaxListSets) return xrb::Report(XRB_ERR_NO_MEMORY, kAllocateFunction, xrb::kReportFlagSet);
        const int room = slots != nullptr ? *slots : *count;
        if (wanted > room || *sets == nullptr) {
            // The room of this object's lists grows at least twofold, so a
            // list brought up one set at a time (as an open reads its
            // blocks) is grown a few times only.
            int grownRoom = wanted;
            if (slots != nullptr && room > grownRoom / 2) grownRoom = room < kMaxListSets / 2 ? 2 * room : kMaxListSets;
            void* grown = RFRealloc(*sets, static_cast<size_t>(grownRoom) * sizeof(int), 1);
            if (grown == nullptr) return xrb::Report(XRB_ERR_NO_MEMORY, kAllocateFunction, xrb::kReportFlagSet);
            *sets = static_cast<int*>(grown);
            if (slots != nullptr) *slots = grownRoom;
        }
        // Every new slot gets a copy of one set with the schema's shape and
        // defaults, under the slot's name: the process's prototype when one
        // fits, else one built here for this call.
        const SchemaPrototypes* prototypes = Prototypes(*this);
        int prototype = prototypes != nullptr ? ListPrototype(*prototypes, schema, keyCount, rules) : 0;
        int built = 0;
        if (prototype == 0) {
            if (!SchemaMSDCreate(&built, baseName, keyCount, schema, rules)) {
                if (built != 0) RFMultiSetDataRelease(built);
                return 0;
            }
            prototype = built;
        }
        RCString name;
        bool copied = true;
        for (int i = *count; i < wanted && copied; ++i) {
            copied = name.Format("%s %d", baseName, i) && CopyInto(&(*sets)[i], prototype, name.Text());
        }
        if (built != 0) RFMultiSetDataRelease(built);
        if (!copied) return 0;
    }
    *count = wanted;
    return 1;
}

int Description::MultiMSDResize(int total, int selector) {
    const bool loads = selector == kSelectLoadCases;
    if (!loads && selector != kSelectMaterials) return 0;
    const int start = loads ? loadSetCount_ : materialSetCount_;
    const int done =
        loads ? MultiMSDAllocate(total, &loadSetCount_, &loadSets_, kLoadBaseName, kLoadKeyCount, kLoadSchema, 0)
              : MultiMSDAllocate(total, &materialSetCount_, &materialSets_, kMaterialBaseName, materialKeyCount_,
                                 kMaterialSchema, materialRules_);
    if (!done) return 0;
    RCString name;
    for (int i = start; i < total; ++i) {
        if (!name.Format("%s %d", loads ? kLoadCaseNamePrefix : kMaterialNamePrefix, i)) return 0;
        if (loads) {
            if (!RFMultiSetDataSetLong(loadSets_[i], kLoadSetName, kLoadCaseIdKey, i + 1)) return 0;
            if (!RFMultiSetDataSetString(loadSets_[i], kLoadSetName, kLoadCaseNameKey, name.Text())) return 0;
        } else {
            if (!RFMultiSetDataSetString(materialSets_[i], kMaterialSetName, kGroupNameKey, name.Text())) return 0;
        }
    }
    return 1;
}

int Description::BuildBlocks(int subVersion) {
    const int form = FormOf(subVersion);
    materialKeyCount_ = kMaterialKeyCounts[form];
    const SchemaPrototypes* p = Prototypes(*this);
    if (p == nullptr) return 0;
    if (!CopyRulesInto(&parameterRules_, p->parameterRules[form], kParameterSchema.rulesName)) return 0;
    if (!CopyRulesInto(&materialRules_, p->materialRules[form], kMaterialSchema.rulesName)) return 0;
    if (!CopyInto(&headerSet_, p->header, kHeaderSchema.dataSetName)) return 0;
    if (subVersion != XRB_SUB_VERSION) {
        RCString text;
        if (!text.Format("%d", subVersion)) return 0;
        if (!RFMultiSetDataSetString(headerSet_, kHeaderSetName, kMinorRevisionKey, text.Text())) return 0;
    }
    if (!CopyInto(&parameterSet_, p->parameter[form], kParameterSchema.dataSetName)) return 0;
    if (!CopyInto(&dataSet_, p->data, kDataSchema.dataSetName)) return 0;
    return 1;
}

int Description::AllocateBlockLists(RCIo& stream) {
    // Every block still to be read takes at least one byte behind the stream
    // position, so totals beyond the bytes left come from a damaged file and
    // fail here, before sets are built for them.
    int64_t left = stream.IsOpen() ? stream.Remaining() : INT64_MAX;
    int total = 0;
    if (!RFMultiSetDataGetLong(parameterSet_, kParameterSetName, kLoadCaseTotalKey, &total)) return 0;
    if (total > left) return 0;
    if (!MultiMSDAllocate(total, &loadSetCount_, &loadSets_, kLoadBaseName, kLoadKeyCount, kLoadSchema, 0)) return 0;
    left -= loadSetCount_;
    if (!RFMultiSetDataGetLong(parameterSet_, kParameterSetName, kMaterialTotalKey, &total)) return 0;
    if (total > left) return 0;
    return MultiMSDAllocate(total, &materialSetCount_, &materialSets_, kMaterialBaseName, materialKeyCount_,
                            kMaterialSchema, materialRules_);
}

int Description::GrowBlockList(int selector, int count) {
    if (selector == kSelectLoadCases)
        return MultiMSDAllocate(count, &loadSetCount_, &loadSets_, kLoadBaseName, kLoadKeyCount, kLoadSchema, 0);
    if (selector == kSelectMaterials)
        return MultiMSDAllocate(count, &materialSetCount_, &materialSets_, kMaterialBaseName, materialKeyCount_,
                                kMaterialSchema, materialRules_);
    return 0;
}

int Description::GetHeaderSet(int* set, bool open) { return HandOut(headerSet_, set, kGetHeaderFunction, open); }

int Description::GetParameterSet(int* set, bool open) {
    return HandOut(parameterSet_, set, kGetParameterFunction, open);
}

int Description::GetDataSet(int* set, bool open) { return HandOut(dataSet_, set, kGetDataFunction, open); }

int Description::GetLoadSet(int* set, int index, bool open, bool createMode) {
    if (!open) xrb::Report(XRB_ERR_NOT_OPEN, kGetLoadFunction, xrb::kReportFlagClear);
    if (createMode) {
        int total = 0;
        if (!RFMultiSetDataGetLong(parameterSet_, kParameterSetName, kLoadCaseTotalKey, &total)) return 0;
        if (!MultiMSDAllocate(total, &loadSetCount_, &loadSets_, kLoadBaseName, kLoadKeyCount, kLoadSchema, 0)) {
            return 0;
        }
    }
    if (index < 0 || index >= loadSetCount_) {
        return xrb::ReportIndex(XRB_ERR_LOAD_INDEX, kGetLoadFunction, index, loadSetCount_);
    }
    return HandOut(loadSets_[index], set, kGetLoadFunction, true);
}

int Description::GetMaterialSet(int* set, int index, bool open, bool createMode) {
    if (!open) xrb::Report(XRB_ERR_NOT_OPEN, kGetMaterialFunction, xrb::kReportFlagClear);
    if (createMode) {
        int total = 0;
        if (!RFMultiSetDataGetLong(parameterSet_, kParameterSetName, kMaterialTotalKey, &total)) return 0;
        if (!MultiMSDAllocate(total, &materialSetCount_, &materialSets_, kMaterialBaseName, materialKeyCount_,
                              kMaterialSchema, materialRules_)) {
            return 0;
        }
    }
    if (index < 0 || index >= materialSetCount_) {
        return xrb::ReportIndex(XRB_ERR_MATERIAL_INDEX, kGetMaterialFunction, index, materialSetCount_);
    }
    return HandOut(materialSets_[index], set, kGetMaterialFunction, true);
}

int Description::Modified(int* state) {
    if (state == nullptr) return xrb::ReportNullAddress(kModifiedFunction, "state");
    if (*state == kClearMarks) {
        if (RFMultiSetDataModified(parameterSet_, state) == 0) return 0;
        for (int i = 0; i < loadSetCount_; ++i) {
            if (RFMultiSetDataModified(loadSets_[i], state) == 0) return 0;
        }
        for (int i = 0; i < materialSetCount_; ++i) {
            if (RFMultiSetDataModified(materialSets_[i], state) == 0) return 0;
        }
    }
    int found = 0;
    const int result = AnySetModified(&found);
    *state = result != 0 && found != 0 ? 1 : 0;
    return result;
}

int Description::AnySetModified(int* found) {
    if (found == nullptr) return xrb::ReportNullAddress(kModifiedFunction, "found");
    *found = 0;
    int changed = 0;
    if (RFMultiSetDataModified(parameterSet_, &changed) == 0) return 0;
    if (changed != 0) {
        *found = 1;
        return 1;
    }
    for (int i = 0; i < loadSetCount_; ++i) {
        if (RFMultiSetDataModified(loadSets_[i], &changed) == 0) return 0;
        if (changed != 0) {
            *found = 1;
            return 1;
        }
    }
    for (int i = 0; i < materialSetCount_; ++i) {
        if (RFMultiSetDataModified(materialSets_[i], &changed) == 0) return 0;
        if (changed != 0) {
            *found = 1;
            return 1;
        }
    }
    return 1;
}

int Description::ReadBlocks(RCIo& stream) {
    if (ReadBlock(stream, parameterSet_, kParameterSetName, kParameterBlock, kNoIndex) == 0) return 0;
    int64_t loadBlocks = 0;
    int64_t materialBlocks = 0;
    if (CheckBlockTotals(parameterSet_, stream, &loadBlocks, &materialBlocks) == 0) return 0;
    // Each set is built when its block is read, so a file that fails
    // part-way has cost only what it holds.
    for (int i = 0; i < loadBlocks; ++i) {
        if (GrowBlockList(kSelectLoadCases, i + 1) == 0) return 0;
        if (ReadBlock(stream, loadSets_[i], kLoadSetName, kLoadBlock, i) == 0) return 0;
    }
    for (int i = 0; i < materialBlocks; ++i) {
        if (GrowBlockList(kSelectMaterials, i + 1) == 0) return 0;
        if (ReadBlock(stream, materialSets_[i], kMaterialSetName, kMaterialBlock, i) == 0) return 0;
    }
    return 1;
}

int Description::WriteBlocks(RCIo& stream, int64_t at, int64_t* end) {
    if (stream.seek(at, KOR_SEEK_FROM_START) == 0) return 0;
    int64_t written = 0;
    if (RFMultiSetDataSerialise(parameterSet_, &stream, KOR_SERIALISE_WRITE, &written) == 0) return 0;

    int total = 0;
    if (RFMultiSetDataGetLong(parameterSet_, kParameterSetName, kLoadCaseTotalKey, &total) == 0) return 0;
    if (total != loadSetCount_ && MultiMSDResize(total, kSelectLoadCases) == 0) return 0;
    if (WriteSets(stream, loadSets_, loadSetCount_) == 0) return 0;

    if (RFMultiSetDataGetLong(parameterSet_, kParameterSetName, kMaterialTotalKey, &total) == 0) return 0;
    if (total != materialSetCount_ && MultiMSDResize(total, kSelectMaterials) == 0) return 0;
    if (WriteSets(stream, materialSets_, materialSetCount_) == 0) return 0;
    return stream.tell(end);
}

bool Description::ValidateBlocks() {
    if (RFMultiSetDataValidateSet(parameterSet_, parameterRules_, kParameterSetName, kEveryLevel, kNoFlags) == 0) {
        return false;
    }
    for (int i = 0; i < materialSetCount_; ++i) {
        if (RFMultiSetDataValidateSet(materialSets_[i], materialRules_, kMaterialSetName, kEveryLevel, kNoFlags) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace xrb::schema
