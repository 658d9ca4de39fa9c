// RCXRBBase: one open XRB file, a thin facade over its three parts.
//
// The exports in src/api check the handle and call one operation of this
// class, which orchestrates or forwards to
//   description  the analysis description (src/schema/description.h)
//   points       the data area and its points (src/points/point_area.h)
//   journal      the rollback journal of an update (src/file/journal.h)
//   writes       the one write path of every change (src/file/write_path.h)
// The facade itself holds the stream, the header record and its values, the
// file's lock, the mode and open flag and the busy mark:
//   src/object/library.cc   construction, attributes, header record, the set
//                           accessors, the point calls, what a commit writes
//   src/object/open.cc      XRBOpen, ResetFileState
//   src/object/close.cc     XRBClose, XRBSave, XRBModified
#ifndef XRB_OBJECT_LIBRARY_H
#define XRB_OBJECT_LIBRARY_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "file/journal.h"
#include "file/write_path.h"
#include "korlib.h"
#include "points/point_area.h"
#include "schema/description.h"
#include "xrblib.h"

class RCXRBHeader;
namespace xrb::format {
class PointSource;
}

// The component identifier of a library object.
constexpr unsigned int kLibraryComponentId = 0xa04f0025u;

class RCXRBBase : public RCCompBase, private xrb::file::CommitContent {
public:
    RCXRBBase();
    ~RCXRBBase() override;
    RCXRBBase(const RCXRBBase&) = delete;
    RCXRBBase& operator=(const RCXRBBase&) = delete;

    // True when construction got its enumeration tables.
    bool IsComplete() const { return description.IsComplete(); }

    // ---- Attributes ----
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

    // ---- The five set accessors ----
    int XRBGetHeaderMSD(int* set);
    int XRBGetParameterMSD(int* set);
    int XRBGetLoadMSD(int* set, int index);
    int XRBGetMaterialMSD(int* set, int index);
    int XRBGetDataMSD(int* set);

    // ---- File lifecycle ----
    int XRBOpen(const char* fileName, int mode);
    void ResetFileState();
    int ReadHeader();
    int WriteHeader() override;
    // Destroys the header object, if any.
    void DeleteHeader();
    // Gives the file's lock up, if one is held.
    void ReleaseLock();
    // An object belongs to the process that opened its file: false in a
    // forked child, whose copy of the lock and the stream is its parent's.
    bool OwnedByThisProcess() const;
    // 0 with an error record under `function` when the object's file was
    // opened by another process (this one is a fork of it); else 1.
    int RefuseInChild(const char* function) const;
    int XRBClose(int unused);
    int XRBSave(int skip, int unused);
    int XRBModified(int* state);

    // ---- Data points ----
    int XRBStoreDataPoint(int set, int histogram);
    // A store of the points of `source` through the write path.
    int AppendPoints(const xrb::format::PointSource& source, const char* function);
    int GetDataPoint(int* mode, int* node, int* element, int* set, int* histogram, int* found);
    int ListDataPoints(int* cursor, int* node, int* element, int* found);
    int SetFilePointer(int node, int element) { return points.SetFilePointer(node, element); }

    // ---- State ----
    // True while a file is open (openFlag).
    bool IsOpen() const { return openFlag != 0; }
    // The thread inside a call on this object, or none (an id that is no
    // thread's); see src/api/busy.h.
    std::atomic<std::thread::id>& BusyOwner() { return busyThread; }

    // Set by a successful XRBOpen, cleared by XRBClose and by a failed XRBOpen.
    unsigned char openFlag = 0;
    RCIo stream;
    int openMode = 0;
    unsigned short partial = 0;
    unsigned short dataSource = 8;
    RCString userHeadStr;
    int32_t worstCalPoint = 0;
    // The process that opened the file (0 before any open).
    pid_t openedBy = 0;
    // The descriptor of the file's lock, held from the open to the close;
    // -1 when none is held (src/file/file_lock.h).
    int lockDescriptor = -1;

    // The parts, in the order they are built.
    xrb::schema::Description description;
    xrb::file::Journal journal;
    xrb::file::WritePath writes{stream, journal};
    xrb::points::PointArea points{stream, writes};

private:
    RCXRBHeader* header = nullptr;
    std::atomic<std::thread::id> busyThread{};

    // What a save or a commit writes besides the points.
    int Unchanged(bool* unchanged) override;
    int WriteBlocks(int64_t at, int64_t* end) override;
    // Whether the blocks, written now, would be the bytes the file holds at
    // dataEnd.
    bool BlocksAsInFile();
    void ValidateBlocks() override;
};

#endif  // XRB_OBJECT_LIBRARY_H
