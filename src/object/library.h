// RCXRBBase: all state of one open XRB file.
//
// The exports in src/api check the handle and call one operation of this
// class. The operations are implemented by subsystem:
//   src/object/library.cc        construction, destruction, attributes
//   src/schema/enum_tables.cc    BuildEnumTables
//   src/schema/set_builder.cc    SchemaMSDCreate, SchemaRulesCreate, MultiMSD*,
//                                BuildBlocks, the five set accessors
//   src/file/open.cc             XRBOpen, ResetFileState
//   src/file/close.cc            XRBClose, XRBSave, XRBModified, AnySetModified,
//                                WriteBlocks, ValidateBlocks
//   src/file/write_path.cc       BeginChange, AppendPoints, CommitChange, Unchanged
//   src/file/xrb_header.cc       RCXRBHeader, ReadHeader, WriteHeader, DeleteHeader
//   src/points/store.cc          XRBStoreDataPoint
//   src/points/point_index.cc    BuildPointRows, BuildPointIndex, ComparePointIndexEntries,
//                                SetFilePointer, MarkPointsChanged
//   src/points/read.cc           GetDataPoint, ReadDataPointRecord, ListDataPoints
#ifndef XRB_OBJECT_LIBRARY_H
#define XRB_OBJECT_LIBRARY_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "format/point_chain.h"
#include "format/point_window.h"
#include "korlib.h"
#include "xrblib.h"

struct BlockSchema;
struct EnumList;
class RCXRBHeader;
namespace xrb::format {
class PointSource;
}

// One entry of the data-point index and of the rows: the record at `offset`
// holds `node` and `element`.
using PointIndexEntry = xrb::format::ChainEntry;

// The component identifier of a library object.
constexpr unsigned int kLibraryComponentId = 0xa04f0025u;

class RCXRBBase : public RCCompBase {
public:
    RCXRBBase();
    ~RCXRBBase() override;

    // True when construction got its enumeration tables.
    bool IsComplete() const { return parameterEnumLists != nullptr && materialEnumLists != nullptr; }

    // ---- Attributes (src/object/library.cc) ----
    unsigned short GetPartial() const { return partial; }
    unsigned short GetDataSource() const { return dataSource; }
    unsigned short SetDataSource(unsigned short value);
    RCString GetUserHeadStr() const { return userHeadStr; }
    int SetUserHeadStr(const char* text);
    int GetWorstCalPoint() const { return worstCalPoint; }
    int SetWorstCalPoint(int value);
    // Gives partial, data source, user heading and worst calculation point
    // the values of a fresh object.
    void ResetHeaderValues();

    // Reports XRB_ERR_NOT_OPEN under `function` when no file is open. The
    // caller goes on either way.
    void CheckOpen(const char* function);

    // ---- Schemas and sets (src/schema) ----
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
    // parameter set (modes 1 and 2). Runs with the stream right behind the
    // parameter block: totals beyond the bytes left in the file fail.
    int AllocateBlockLists();
    // Brings the load-case (selector 0) or material (1) list up to `count`
    // sets with the schema's defaults, as the open builds them one block at
    // a time. 1, or 0 when a set cannot be built.
    int GrowBlockList(int selector, int count);
    int XRBGetHeaderMSD(int* set);
    int XRBGetParameterMSD(int* set);
    int XRBGetLoadMSD(int* set, int index);
    int XRBGetMaterialMSD(int* set, int index);
    int XRBGetDataMSD(int* set);

    // ---- File lifecycle (src/file) ----
    int XRBOpen(const char* fileName, int mode);
    void ResetFileState();
    int ReadHeader();
    int WriteHeader();
    // Destroys the header object, if any.
    void DeleteHeader();
    // Gives the file's lock up, if one is held (src/file/file_lock.cc).
    void ReleaseLock();
    int XRBClose(int unused);
    int XRBSave(int skip, int unused);
    int XRBModified(int* state);
    int AnySetModified(int* found);
    int WriteBlocks();
    // Cuts off what failed stores left behind the block area (a create), or
    // behind the longer of the block area and the old file (an update).
    int CutTail();
    int ValidateBlocks();

    // ---- The write path (src/file/write_path.cc) ----
    // Every change to the file passes through these three.
    // Before the first byte of a change: clears a failed write (the
    // stream's bytes are written again first) and, in mode 2, writes and
    // syncs the journal before any byte that was there changes.
    int BeginChange();
    // Appends the points of `source` at dataEnd: BeginChange, the points'
    // bytes, then pointCount and dataEnd grow. A store that fails leaves
    // both as they were and the stream's buffer without its bytes.
    int AppendPoints(const xrb::format::PointSource& source, const char* function);
    // The close of modes 2, 3 and 4: blocks, header record, the tail cut
    // and a sync. A mode-2 session that changed nothing writes nothing.
    int CommitChange();
    // Mode 2: nothing was written, no set is changed and the header record
    // values are those the file has.
    int Unchanged(bool* unchanged);

    // ---- Rollback journal of mode 2 (src/file/journal.cc) ----
    // With the stream open: mode 1 refuses a file with a valid journal;
    // mode 2 rolls such a file back and removes any journal; modes 3 and 4
    // remove any journal.
    int JournalAtOpen(int mode);
    // Mode 2: writes and syncs the journal before the first change.
    int JournalBeforeChange();
    // After the close synced the file: removes the journal.
    int JournalAfterClose();
    // After a successful open that rolled back: leaves a record with code 0
    // that says so.
    int ReportRollBack();

    // ---- Data points (src/points) ----
    int XRBStoreDataPoint(int set, int histogram);
    // Builds the rows by walking the chain.
    int BuildPointRows();
    // Makes the object ready for reads that collect the rows as they go,
    // from row 0: checks that pointCount records fit the data area and gets
    // the rows' room. A data area whose length cannot be that of pointCount
    // whole points means a damaged chain: then the whole chain is walked at
    // once, and the walk says where it is damaged.
    int StartPointRows();
    // Walks the chain from row rowsWalked to its end, with the checks and
    // messages of BuildPointRows; the rows are then built.
    int FinishPointRows();
    // Builds the index from the rows (walking the chain when they are out
    // of date); the stream is left at dataEnd, where the walk ends.
    int BuildPointIndex();
    // After a store or an open: the rows, the index, the cell total and the
    // bytes the bulk reads hold are out of date.
    void MarkPointsChanged();
    static int ComparePointIndexEntries(const PointIndexEntry& a, const PointIndexEntry& b);
    int SetFilePointer(int node, int element);
    int GetDataPoint(int* mode, int* node, int* element, int* set, int* histogram, int* found);
    int ReadDataPointRecord(int* node, int* element, int* set);
    int ListDataPoints(int* cursor, int* node, int* element, int* found);

    // ---- Fields, in declaration order ----
    int headerSet = 0;
    int parameterSet = 0;
    int* loadSets = nullptr;
    int* materialSets = nullptr;
    int dataSet = 0;
    int parameterRules = 0;
    int materialRules = 0;
    int loadSetCount = 0;
    int materialSetCount = 0;
    // Set by a successful XRBOpen, cleared by XRBClose and by a failed XRBOpen.
    unsigned char openFlag = 0;
    RCIo stream;
    int blocksWritten = 0;
    int openMode = 0;
    unsigned char indexBuilt = 0;
    PointIndexEntry* pointIndex = nullptr;
    int64_t lastRecordLength = 0;
    int fileOpSys = 0;
    RCXRBHeader* header = nullptr;
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    unsigned short partial = 0;
    unsigned short dataSource = 8;
    RCString userHeadStr;
    int32_t worstCalPoint = 0;
    EnumList* parameterEnumLists = nullptr;
    EnumList* materialEnumLists = nullptr;
    int materialKeyCount = 20;

    // Beyond the fields above:
    // the number of entries of the last successful index build.
    int32_t indexCount = 0;
    // Slots of loadSets / materialSets that hold a set (the arrays' room),
    // so that the destructor releases sets above the counts too.
    int loadSetSlots = 0;
    int materialSetSlots = 0;
    // The entries of the last successful walk of the chain in storage order
    // (row r is the r-th record stored), valid while rowsBuilt is set.
    PointIndexEntry* pointRows = nullptr;
    unsigned char rowsBuilt = 0;
    // The number of histogram cells of all data points, -1 when not counted
    // since the rows were last built.
    int64_t cellTotal = -1;
    // While rowsBuilt is clear: the reads in storage order collect the rows
    // as they go. The first rowsWalked entries of pointRows are known (with
    // the walk's checks), the record of row rowsWalked starts at walkOffset,
    // and the histograms of the known rows hold cellsWalked cells.
    int32_t rowsWalked = 0;
    int64_t walkOffset = 0;
    int64_t cellsWalked = 0;
    // The bytes of the data area the bulk reads decode from.
    xrb::format::PointWindow pointWindow;
    // The threads of a bulk read (xrbbulk.h: RFXRBBulkSetThreads); -1 until
    // set, then XRB_BULK_THREADS or 1 is taken on first use.
    int bulkThreads = -1;
    // The journal of this mode-2 session is written; the open rolled an
    // interrupted update back; the file's length when the journal was made.
    unsigned char journalWritten = 0;
    unsigned char rolledBack = 0;
    int64_t openLength = 0;
    // Where the last WriteBlocks ended.
    int64_t blockEnd = 0;
    // This session has begun writing the file (BeginChange ran).
    unsigned char changeBegun = 0;
    // The descriptor of the file's lock, held from the open to the close;
    // -1 when none is held (src/file/file_lock.h).
    int lockDescriptor = -1;
    // The thread inside a call on this object, or none (an id that is no
    // thread's); see src/api/busy.h.
    std::atomic<std::thread::id> busyThread{};
};

#endif  // XRB_OBJECT_LIBRARY_H
