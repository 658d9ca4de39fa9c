// The analysis description of one open file: the header, parameter and
// data sets, the load-case and material lists, the rules of the parameter
// and material sets and their enumeration tables.
//
// The block area of a file holds the parameter set, then loadSets[0 ..
// loadSetCount - 1], then materialSets[0 .. materialSetCount - 1], each in
// korlib's serialised form directly behind the one before.
#ifndef XRB_SCHEMA_DESCRIPTION_H
#define XRB_SCHEMA_DESCRIPTION_H

#include <cstdint>

#include "korlib.h"

struct BlockSchema;
struct EnumList;

namespace xrb::schema {

class Description {
public:
    // Builds the enumeration tables.
    Description();
    // Releases every set and rules object held.
    ~Description();
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    // True when construction got its enumeration tables.
    bool IsComplete() const { return parameterEnumLists_ != nullptr && materialEnumLists_ != nullptr; }

    // ---- Building ----
    // The per-key enumeration lists of the parameter and material rules;
    // left null when their room cannot be had (IsComplete is then false).
    void BuildEnumTables();
    int SchemaMSDCreate(int* slot, const char* dataSetName, int keyCount, const BlockSchema& schema, int rules);
    int SchemaRulesCreate(int* slot, const char* rulesName, int keyCount, const BlockSchema& schema,
                          const EnumList* enumLists);
    int MultiMSDAllocate(int wanted, int* count, int** sets, const char* baseName, int keyCount,
                         const BlockSchema& schema, int rules);
    int MultiMSDResize(int total, int selector);
    // The block-building steps of an open, before any block is read.
    int BuildBlocks(int subVersion);
    // Brings the load-case and material lists to the totals read from the
    // parameter set (modes 1 and 2). Runs with `stream` right behind the
    // parameter block: totals beyond the bytes left in the file fail.
    int AllocateBlockLists(RCIo& stream);
    // Brings the load-case (selector 0) or material (1) list up to `count`
    // sets with the schema's defaults, as the open builds them one block at
    // a time. 1, or 0 when a set cannot be built.
    int GrowBlockList(int selector, int count);
    // Empties both lists (their sets stay built for a later open).
    void ClearLists();

    // ---- The five set accessors: a reference added for the caller ----
    // Without an `open` file each reports so and goes on. `createMode`: the
    // file is being created, so the load-case and material lists first
    // follow the parameter set's totals.
    int GetHeaderSet(int* set, bool open);
    int GetParameterSet(int* set, bool open);
    int GetLoadSet(int* set, int index, bool open, bool createMode);
    int GetMaterialSet(int* set, int index, bool open, bool createMode);
    int GetDataSet(int* set, bool open);

    // ---- Change marks and the block area ----
    // With *state -1: clears the change marks of the blocks' sets first.
    // Then *state is 1 when a set of the block area is changed.
    int Modified(int* state);
    int AnySetModified(int* found);
    // Reads the block area of an existing file from `stream`, which stands
    // at its start (dataEnd). The load-case and material totals of the
    // parameter block are checked against the bytes left behind it, and
    // each set is built only when its block is read. Every block must hold
    // the set the library reads from it.
    int ReadBlocks(RCIo& stream);
    // Writes the block area at `at` on `stream` and gives the byte behind
    // it in `*end`; the lists first follow the parameter set's totals.
    int WriteBlocks(RCIo& stream, int64_t at, int64_t* end);
    // True when the parameter set and every material set pass their rules.
    bool ValidateBlocks();

    // ---- What the description holds, read-only ----
    int headerSet() const { return headerSet_; }
    int parameterSet() const { return parameterSet_; }
    int dataSet() const { return dataSet_; }
    // The load-case sets, loadSets()[0 .. loadSetCount() - 1].
    const int* loadSets() const { return loadSets_; }
    int loadSetCount() const { return loadSetCount_; }
    // The material sets, materialSets()[0 .. materialSetCount() - 1].
    const int* materialSets() const { return materialSets_; }
    int materialSetCount() const { return materialSetCount_; }
    int parameterRules() const { return parameterRules_; }
    int materialRules() const { return materialRules_; }
    const EnumList* parameterEnumLists() const { return parameterEnumLists_; }
    const EnumList* materialEnumLists() const { return materialEnumLists_; }
    // The keys of a material set of the file's sub-version.
    int materialKeyCount() const { return materialKeyCount_; }

private:
    int headerSet_ = 0;
    int parameterSet_ = 0;
    int* loadSets_ = nullptr;
    int* materialSets_ = nullptr;
    int dataSet_ = 0;
    int parameterRules_ = 0;
    int materialRules_ = 0;
    int loadSetCount_ = 0;
    int materialSetCount_ = 0;
    // Slots of loadSets_ / materialSets_ that hold a set (the arrays' room),
    // so that the destructor releases sets above the counts too.
    int loadSetSlots_ = 0;
    int materialSetSlots_ = 0;
    EnumList* parameterEnumLists_ = nullptr;
    EnumList* materialEnumLists_ = nullptr;
    int materialKeyCount_ = 20;
};

}  // namespace xrb::schema

#endif  // XRB_SCHEMA_DESCRIPTION_H
