/*
 * korlib: the utility library under xrblib.
 *
 * It supplies the reference-counted component base, strings, a buffered
 * binary file stream, a 512-byte header record, keyed data sets, validation
 * rules, cycle histograms, message texts, version registration, memory and
 * the per-thread error record.
 *
 * Conventions of every RF call below:
 *   - results are 1 (or another nonzero value) for success and 0 for failure;
 *   - a failure records an error for the calling thread (RFErrorGetLast)
 *     unless the call's comment says otherwise;
 *   - data sets, rules and histograms are int handles issued from one
 *     process-wide registry; 0 is never a valid handle, and a released handle
 *     reads as not live (AddRef on it gives 0);
 *   - text that korlib hands out through a caller's `char**` is a copy made
 *     with RFRealloc; the caller gives it back with RFFree.
 *
 * The C part compiles as C99 and C++11. The classes at the end are C++ only.
 */
#ifndef KORLIB_H
#define KORLIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KORLIB_BUILDING)
#    define KORLIB_API __declspec(dllexport)
#  else
#    define KORLIB_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define KORLIB_API __attribute__((visibility("default")))
#else
#  define KORLIB_API
#endif

#ifdef __cplusplus
class RCIo;
extern "C" {
#else
typedef struct RCIo RCIo;
#endif

/* ---- Error codes korlib records for its own failures ------------------- */
#define KOR_ERR_ARGUMENT   (-327681) /* an argument is null, negative or out of range */
#define KOR_ERR_HANDLE     (-327682) /* a handle is not live, or of another kind */
#define KOR_ERR_NOT_FOUND  (-327683) /* no such set, key, rule or level */
#define KOR_ERR_CONVERSION (-327684) /* a value cannot be converted to the key's type */
#define KOR_ERR_MEMORY     (-327685) /* memory cannot be had */
#define KOR_ERR_IO         (-327686) /* the operating system failed a read, write, seek or close */
#define KOR_ERR_FORMAT     (-327687) /* bytes are not of the expected form, or are damaged */
#define KOR_ERR_STATE      (-327688) /* the object is not in a state that allows the call */
#define KOR_ERR_EXISTS     (-327689) /* a set or key of that name exists already */

/* ---- Key value types ---------------------------------------------------- */
#define KOR_TYPE_TEXT   1
#define KOR_TYPE_LONG   2
#define KOR_TYPE_DOUBLE 3
#define KOR_TYPE_DATE   5

/* ---- Stream byte-order codes -------------------------------------------- */
#define KOR_STREAM_LITTLE_ENDIAN 101 /* little-endian integers, IEEE 754 reals */
#define KOR_STREAM_BIG_ENDIAN    102 /* big-endian integers, IEEE 754 reals */

/* ---- Stream open modes (RCIo::open, RFIoCreate) ------------------------ */
#define KOR_MODE_READ       1 /* an existing file, read and never written */
#define KOR_MODE_UPDATE     2 /* an existing file, read and written */
#define KOR_MODE_CREATE     3 /* a file created, or truncated when it exists */
#define KOR_MODE_CREATE_NEW 4 /* a file created; fails when the file exists */

/* ---- Stream locks (RCIo::OpenLocked) ----------------------------------- */
#define KOR_LOCK_SHARED    1 /* a shared flock(2) lock: readers */
#define KOR_LOCK_EXCLUSIVE 2 /* an exclusive flock(2) lock: one writer */

/* ---- Stream seek origins (RCIo::seek) ---------------------------------- */
#define KOR_SEEK_FROM_START   0 /* the offset counts from the start of the file */
#define KOR_SEEK_FROM_CURRENT 1 /* from the current position */
#define KOR_SEEK_FROM_END     2 /* from the end of the file */

/* ---- Serialise directions (RFMultiSetDataSerialise, RFHistSerialise) --- */
#define KOR_SERIALISE_WRITE 0 /* the object is written at the stream position */
#define KOR_SERIALISE_READ  1 /* the object is read from the stream position */

/* ---- Handles ------------------------------------------------------------ */
/* korlib issues fewer live data-set, rules and histogram handles than this
 * together; a call that would need more fails. */
#define KOR_HANDLE_CAPACITY 4194304 /* 2^22 */

/* ---- Limit types of validation rules ------------------------------------ */
#define KOR_LIMIT_NONE     0 /* the end is not checked */
#define KOR_LIMIT_BELOW    1 /* value < limit */
#define KOR_LIMIT_AT_MOST  2 /* value <= limit */
#define KOR_LIMIT_ABOVE    3 /* value > limit */
#define KOR_LIMIT_AT_LEAST 4 /* value >= limit */

/* ---- Memory ------------------------------------------------------------- */

/* Resizes `block` (null for a new block) to `bytes`. The old contents are
 * kept; with `clear` nonzero the added room reads as zero bytes. A size of 0
 * gives a valid empty block. Null when memory cannot be had or the size
 * overflows; `block` is then untouched. */
KORLIB_API void* RFRealloc(void* block, size_t bytes, int clear);
/* Gives back a block from RFRealloc; null is ignored. */
KORLIB_API void RFFree(void* block);

/* ---- Checksums ---------------------------------------------------------- */

/* Extends the CRC-32C `crc` (0 to start) over `count` bytes: the checksum of
 * every korlib form. */
KORLIB_API uint32_t RFChecksum(uint32_t crc, const void* bytes, size_t count);

/* ---- Errors ------------------------------------------------------------- */

/* Records code, message, function name and flag as the calling thread's last
 * error and returns 0. Null texts are recorded as empty. When memory for the
 * texts cannot be had the record becomes a static one: KOR_ERR_MEMORY,
 * "memory cannot be had to record an error", function "RFErrorSet". */
KORLIB_API int RFErrorSet(int code, const char* message, const char* function, int flag);
/* 1 and the last error of this thread, or 0 when none is recorded. The texts
 * stay valid until the next error on this thread or RFErrorClear. Any output
 * pointer may be null. */
KORLIB_API int RFErrorGetLast(int* code, const char** message, const char** function, int* flag);
/* Forgets this thread's last error. */
KORLIB_API void RFErrorClear(void);

/* ---- Message texts ------------------------------------------------------ */

/* Opens the message text table `name` and returns its handle (nonzero).
 * Opening the same name again gives the same handle; each open is matched
 * by one RFTextRelease. `a` and `b` are reserved and must be 1 and 0.
 * The table "xrblib" holds the texts of the codes -262244 to -262250. */
KORLIB_API unsigned int RFTextCreate(const char* name, int a, int b);
/* Stores the text of `code` at `text`: 1 when the table has one, else 0 and
 * a generic text. Never stores null. The text lives as long as the process. */
KORLIB_API int RFTextGet(unsigned int table, int code, const char** text);
KORLIB_API int RFTextRelease(unsigned int table);

/* ---- Version registration ----------------------------------------------- */
KORLIB_API int RFVersionLoad(const char* name, int major, int minor, int build, const char* date, const char* time);
/* 1 and what RFVersionLoad recorded under `name`, 0 when nothing was. The
 * texts live as long as the process. Output pointers may be null. */
KORLIB_API int RFVersionGet(const char* name, int* major, int* minor, int* build, const char** date, const char** time);

/* ---- Keyed data sets ---------------------------------------------------- */
/* A data set holds named sets; a set holds keys in creation order; a key has
 * a type (KOR_TYPE_*) and one value. A new key is of type text and empty;
 * after RFMultiSetDataSetType it holds the empty value of that type (empty
 * text, 0, 0.0, empty date). Every successful Set... call marks the data set
 * changed. */

/* A new data set with one reference; 0 on failure. */
KORLIB_API int RFMultiSetDataCreate(const char* name);
/* A new data set named `name`, with one reference, holding a copy of every
 * set and key of `h` in the same order: descriptions, types, values, the
 * attached rules handles (no reference taken, as for the original) and the
 * change mark. Later changes to either do not reach the other. 0 on failure. */
KORLIB_API int RFMultiSetDataCopy(int h, const char* name);
KORLIB_API int RFMultiSetDataCreateSet(int h, const char* set, const char* description);
KORLIB_API int RFMultiSetDataCreateKey(int h, const char* set, const char* key, const char* description);
KORLIB_API int RFMultiSetDataSetType(int h, const char* set, const char* key, int type);
/* Attaches a rules handle (0 detaches). The data set does not take a reference. */
KORLIB_API int RFMultiSetDataSetValidateHandle(int h, const char* set, int rules);

/* Setters convert to the key's type: text to a long key must be a whole
 * decimal number in 32-bit range, text to a double key a decimal real; a
 * double to a long key must be integral and in range. Text that is not a
 * number of the key's type fails with KOR_ERR_CONVERSION. */
KORLIB_API int RFMultiSetDataSetString(int h, const char* set, const char* key, const char* text);
KORLIB_API int RFMultiSetDataSetLong(int h, const char* set, const char* key, int value);
KORLIB_API int RFMultiSetDataSetDouble(int h, const char* set, const char* key, double value);
/* Getters convert from the key's type. GetString gives a copy that the caller
 * frees with RFFree, and its length; `length` may be null. */
KORLIB_API int RFMultiSetDataGetString(int h, const char* set, const char* key, char** text, int* length);
KORLIB_API int RFMultiSetDataGetLong(int h, const char* set, const char* key, int* value);
KORLIB_API int RFMultiSetDataGetDouble(int h, const char* set, const char* key, double* value);

/* Values by position. A set's position is its place in creation order (as
 * RFMultiSetDataGetSetName counts), a key's its place in its set (as
 * RFMultiSetDataGetKeyName counts). Sets and keys are never removed, so a
 * position found once names the same key for the data set's life, and a
 * caller that reads or writes the same keys many times can find them once.
 * GetKeyIndex stores the positions of a key found by name. The ...At calls
 * convert, change and fail as the calls by name above; a position out of
 * range fails with KOR_ERR_ARGUMENT. They are the fast way for a host that
 * moves the same keys many times (every data point of a file, say): find
 * each key's positions once with GetKeyIndex, then call only ...At, which
 * skips the set and key look-up by name that every call by name makes. */
KORLIB_API int RFMultiSetDataGetKeyIndex(int h, const char* set, const char* key, int* setIndex, int* keyIndex);
KORLIB_API int RFMultiSetDataSetStringAt(int h, int setIndex, int keyIndex, const char* text);
KORLIB_API int RFMultiSetDataSetLongAt(int h, int setIndex, int keyIndex, int value);
KORLIB_API int RFMultiSetDataSetDoubleAt(int h, int setIndex, int keyIndex, double value);
KORLIB_API int RFMultiSetDataGetStringAt(int h, int setIndex, int keyIndex, char** text, int* length);
KORLIB_API int RFMultiSetDataGetLongAt(int h, int setIndex, int keyIndex, int* value);
KORLIB_API int RFMultiSetDataGetDoubleAt(int h, int setIndex, int keyIndex, double* value);

/* AddRef gives the new count, or 0 for a handle that is not live. Release
 * gives 1 when the handle was live (the data set is destroyed with its last
 * reference), else 0. */
KORLIB_API int RFMultiSetDataAddRef(int h);
KORLIB_API int RFMultiSetDataRelease(int h);

/* direction KOR_SERIALISE_WRITE (0) writes the whole data set at the stream
 * position, KOR_SERIALISE_READ (1) reads one into `h`; either leaves the
 * stream right behind the form and stores its length in bytes at `count`
 * (may be null). Reading fills the existing data
 * set: values of keys it holds are replaced (converted to their types),
 * keys and sets it lacks are added, its types and rules handles are kept.
 * Damaged or truncated bytes fail with KOR_ERR_FORMAT and change nothing. */
KORLIB_API int RFMultiSetDataSerialise(int h, RCIo* stream, int direction, int64_t* count);
/* Reads one form into `h` as RFMultiSetDataSerialise with direction 1 does,
 * and only a form that holds a set named `set`: one without it fails with
 * KOR_ERR_NOT_FOUND and changes nothing. For a reader that cannot make
 * sense of a form without the set it expects. */
KORLIB_API int RFMultiSetDataReadRequiring(int h, RCIo* stream, const char* set, int64_t* count);

/* state -1 on input: clears the change mark and leaves -1. Any other input:
 * stores 1 when the data set changed since the mark was cleared, else 0. */
KORLIB_API int RFMultiSetDataModified(int h, int* state);

/* Nonzero when every key of `set` meets the rules of `rules` (0: the rules
 * handle attached to the set with RFMultiSetDataSetValidateHandle). `level`
 * 0 checks every level, another value only that level; `flags` must be 0.
 * A failed check is no error: it returns 0 with nothing recorded. */
KORLIB_API int RFMultiSetDataValidateSet(int h, int rules, const char* set, int level, int flags);
/* Checks one key (`rules` 0: the set's attached rules, as above): stores 1
 * or 0 at `passed`, and at `rule` (may be null) a
 * description of the rule, such as "one of: A, B" or "1 <= value <= 200",
 * which the caller frees with RFFree. A key without a rule passes with an
 * empty description. */
KORLIB_API int RFMultiSetDataCheckKey(int h, int rules, const char* set, const char* key, int level, int* passed,
                                      char** rule, int* ruleLength);

/* Walking a data set. Names stay valid while the data set lives and the set
 * or key is not removed. */
KORLIB_API int RFMultiSetDataGetName(int h, const char** name);
KORLIB_API int RFMultiSetDataGetSetCount(int h, int* count);
KORLIB_API int RFMultiSetDataGetSetName(int h, int index, const char** set);
KORLIB_API int RFMultiSetDataGetKeyCount(int h, const char* set, int* count);
KORLIB_API int RFMultiSetDataGetKeyName(int h, const char* set, int index, const char** key);
KORLIB_API int RFMultiSetDataGetType(int h, const char* set, const char* key, int* type);
KORLIB_API int RFMultiSetDataGetRefCount(int h, int* count);

/* ---- Validation rules --------------------------------------------------- */
/* A rules object holds numbered levels and, per level, keys with rules:
 * allowed texts, a lower and an upper limit with a limit type each
 * (KOR_LIMIT_*), or "not checked". `end` 0 is the lower end, 1 the upper. */
KORLIB_API int RFValidateDataCreate(const char* name);
/* A new rules object named `name`, with one reference, holding a copy of
 * every level and rule key of `r`; later changes to either do not reach the
 * other. 0 on failure. */
KORLIB_API int RFValidateDataCopy(int r, const char* name);
KORLIB_API int RFValidateDataRelease(int r);
KORLIB_API int RFValidateDataAddRef(int r);
KORLIB_API int RFValidateDataSetLevelName(int r, int level, const char* name);
KORLIB_API int RFValidateDataCreateKey(int r, const char* key, int level);
KORLIB_API int RFValidateDataSetString(int r, const char* key, int level, const char* text);
KORLIB_API int RFValidateDataSetLLimit(int r, const char* key, int level, int value, int end);
KORLIB_API int RFValidateDataSetDLimit(int r, const char* key, int level, double value, int end);
KORLIB_API int RFValidateDataSetLimitType(int r, const char* key, int level, int type, int end);
KORLIB_API int RFValidateDataSetNoCheck(int r, const char* key, int level, int flag);

/* ---- Histograms --------------------------------------------------------- */
/* A rainflow cycle histogram: `rangeBins` range bins of width `rangeWidth`
 * from 0, by `meanBins` mean bins of width `meanWidth` from `meanMin`. A
 * range-only histogram has one mean bin, and then the mean is not looked at.
 * Counts are doubles; only bins with a nonzero count are stored. A new
 * histogram has one range bin of width 1 and one mean bin. */
KORLIB_API int RFHistCreate(void);
/* A histogram's shape, the one description of it that korlib, xrbbulk.h
 * (XRBHistShape) and xrblib.hpp (xrb::Shape converts to and from it) share.
 * A shape RFHistSetBins takes has rangeBins and meanBins at least 1 with a
 * product below 2^32, rangeWidth and meanWidth finite and above 0, meanMin
 * finite. */
typedef struct KORHistShape {
    uint32_t rangeBins, meanBins;
    double rangeWidth, meanMin, meanWidth;
} KORHistShape;
KORLIB_API int RFHistAddRef(int h);
KORLIB_API int RFHistRelease(int h);
/* direction KOR_SERIALISE_WRITE writes (form 3), KOR_SERIALISE_READ reads
 * (form 0) into `h`, replacing its shape and counts. `length` receives the bytes written or read. */
KORLIB_API int RFHistSerialise(int h, RCIo* stream, int direction, int64_t* length, int form);
/* Shapes the histogram and clears its counts. rangeBins and meanBins at
 * least 1 with a product below 2^32; widths finite and above 0. */
KORLIB_API int RFHistSetBins(int h, int rangeBins, double rangeWidth, int meanBins, double meanMin, double meanWidth);
KORLIB_API int RFHistGetBins(int h, int* rangeBins, double* rangeWidth, int* meanBins, double* meanMin,
                             double* meanWidth);
KORLIB_API int RFHistSetCount(int h, int rangeBin, int meanBin, double cycles);
KORLIB_API int RFHistGetCount(int h, int rangeBin, int meanBin, double* cycles);
/* Adds `cycles` to the bin holding (range, mean); bins are half-open
 * [low, low + width). Outside the shape: 0. */
KORLIB_API int RFHistAddCycles(int h, double range, double mean, double cycles);
/* The number of bins with a nonzero count, and the i-th of them in storage
 * order (range-major): for walking a histogram without probing every bin. */
KORLIB_API int RFHistGetUsedCount(int h, int* count);
KORLIB_API int RFHistGetUsed(int h, int index, int* rangeBin, int* meanBin, double* cycles);
/* Many cells in one call: as RFHistSetCount for element 0, 1, ... count-1 of
 * the three arrays in turn (a later element of the same bin wins; a count of
 * 0 removes the bin). Every element is checked first: a bin outside the
 * shape or a count that is not finite fails the call with KOR_ERR_ARGUMENT
 * and changes nothing. count 0 changes nothing, and then the arrays may be
 * null. */
KORLIB_API int RFHistSetCounts(int h, int count, const int* rangeBins, const int* meanBins, const double* cycles);
/* Every bin with a nonzero count in one call: stores their number at `count`
 * and, in storage order as RFHistGetUsed gives them, the bins and counts in
 * the first `count` elements of the arrays (any array may be null). When
 * `capacity`, the elements each array holds, is below the number, the call
 * stores only the number and fails with KOR_ERR_ARGUMENT: a caller may ask
 * with capacity 0 and grow its arrays. */
KORLIB_API int RFHistGetUsedAll(int h, int capacity, int* rangeBins, int* meanBins, double* cycles, int* count);

/* ---- Streams, for C hosts ----------------------------------------------- */
/* mode: KOR_MODE_READ (1) read an existing file, KOR_MODE_UPDATE (2) read
 * and write an existing file, KOR_MODE_CREATE (3) create or truncate,
 * KOR_MODE_CREATE_NEW (4) create only if it does not exist. */
KORLIB_API RCIo* RFIoCreate(const char* fileName, int mode);
KORLIB_API int RFIoClose(RCIo* stream); /* flushes, closes and destroys; 0 when a write was lost */
/* Removes a file and syncs its directory, so that the removal is on stable
 * storage. 1 also when there is no such file. */
KORLIB_API int RFIoRemove(const char* fileName);

#ifdef __cplusplus
} /* extern "C" */

/* ========================================================================= */
/* C++ classes                                                               */
/* ========================================================================= */

/* A reference-counted component with an identifier. A new component holds
 * one reference; Release gives the references left and never destroys: the
 * owner destroys at 0. */
class KORLIB_API RCCompBase {
public:
    explicit RCCompBase(unsigned int id);
    virtual ~RCCompBase();
    unsigned int GetID() const;
    int AddRef();
    int Release();
    int RefCount() const;

private:
    RCCompBase(const RCCompBase&);
    RCCompBase& operator=(const RCCompBase&);
    unsigned int m_id;
    volatile int m_refs; /* changed with atomic operations */
};

/* An owned, nul-terminated text. */
class KORLIB_API RCString {
public:
    RCString();
    RCString(const char* text);
    RCString(const char* text, size_t length);
    RCString(const RCString& other);
    ~RCString();
    RCString& operator=(const char* text);
    RCString& operator=(const RCString& other);
    bool Assign(const char* text, size_t length);
    const char* Text() const;
    operator const char*() const { return Text(); }
    size_t Length() const;
    bool IsEmpty() const { return Length() == 0; }
    /* Replaces the content, printf-style. False when formatting failed. */
    bool Format(const char* format, ...)
#  if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#  endif
        ;
    bool operator==(const char* text) const;

private:
    char* m_text;
    size_t m_length;
    size_t m_capacity;
};

/* A text to hand out. Bound to a caller's text and length addresses, every
 * assignment places a copy (from RFRealloc, which the caller frees with
 * RFFree) and its length there; the copy outlives the binding. Unbound, it
 * owns its text, and GetPtr/GetLenPtr let a getter such as
 * RFMultiSetDataGetString fill it. */
class KORLIB_API RCComStr {
public:
    RCComStr();
    RCComStr(char** text, int* length);
    ~RCComStr();
    RCComStr& operator=(const char* text);
    const char* Text() const;
    int Length() const;
    /* Gives up any text held and returns the slots for a getter to fill. */
    char** GetPtr();
    int* GetLenPtr();

private:
    RCComStr(const RCComStr&);
    RCComStr& operator=(const RCComStr&);
    char** m_boundText;
    int* m_boundLength;
    char* m_text;
    int m_length;
};

/* A buffered binary stream over one regular file.
 *
 * Writes and reads go through one buffer window; a seek only moves the
 * position, so seeking inside the window costs no system call. Values are
 * put and got in the representation of the code given to StartWriteStream /
 * StartReadStream (KOR_STREAM_*). A write error is never lost: the failing
 * Put, every later Put, Flush, FinishWriteStream, Sync and close return 0
 * until Retry has written the buffered bytes again. A close that succeeds
 * after writing has put the bytes (and a created file's directory entry) on
 * stable storage. */
class KORLIB_API RCIo {
public:
    RCIo();
    virtual ~RCIo();

    void SetFilename(const char* name);
    const char* GetFilename() const;
    int IsOpen() const;

    /* mode KOR_MODE_READ (1) reads an existing file and never writes it;
     * KOR_MODE_UPDATE (2) reads and writes an existing file; KOR_MODE_CREATE
     * (3) creates or truncates; KOR_MODE_CREATE_NEW (4) creates only a new
     * file.
     * Any other mode fails, and so does a name that is not a regular file
     * (a FIFO, a device, a directory), without blocking. */
    virtual int open(int mode);
    /* open() with two choices more: `noFollow` nonzero refuses a name whose
     * last part is a symbolic link; `permissions` 0 to 07777 gives a file
     * this open creates exactly those permission bits, whatever the umask
     * (-1 as open(): 0666 less the umask). */
    int OpenWith(int mode, int noFollow, int permissions);
    /* OpenWith that locks the file it opens: the flock(2) lock `lock`
     * (KOR_LOCK_SHARED or KOR_LOCK_EXCLUSIVE) is taken without waiting on
     * the very descriptor the stream reads and writes, before the open
     * changes anything (the cut of KOR_MODE_CREATE), and then the name is
     * checked to lead still to the file opened: a file renamed over the name
     * meanwhile is opened again. A lock held by another open file fails the
     * call with KOR_ERR_STATE, nothing changed, and `*holder` (never null)
     * KOR_LOCK_SHARED when only shared locks are held, else
     * KOR_LOCK_EXCLUSIVE; 0 on any other outcome. The lock lasts until the
     * stream and every copy of its descriptor (CopyDescriptor) are closed. */
    int OpenLocked(int mode, int lock, int noFollow, int permissions, int* holder);
    /* A copy (dup(2)) of the open stream's descriptor, which keeps the
     * stream's lock after the stream closes; the caller closes it. -1 with an
     * error record when the stream is not open or no descriptor is left. */
    int CopyDescriptor() const;
    /* Closes the stream without writing what it buffered and without a
     * sync: for a process that does not own the open file (a forked
     * child), whose bytes are its parent's to write. */
    void Abandon();
    /* The device, inode, owner and permission bits of the open file. */
    int Identity(uint64_t* device, uint64_t* inode, uint32_t* owner, uint32_t* permissions) const;
    virtual int tell(int64_t* position);
    /* origin KOR_SEEK_FROM_START, KOR_SEEK_FROM_CURRENT or KOR_SEEK_FROM_END. */
    virtual int seek(int64_t offset, int origin);
    /* Flushes, syncs when the stream wrote, truncated or created the file,
     * and closes; 0 when a write was lost or the sync or the close failed. */
    virtual int close();

    int StartWriteStream(int code);
    int Put(int16_t value);
    int Put(int32_t value);
    int Put(int64_t value);
    int Put(uint64_t value);
    int Put(float value);
    int Put(double value);
    int PutBytes(const void* bytes, size_t count);
    int FinishWriteStream(int64_t* count);

    int StartReadStream(int code);
    int Get(int16_t* value);
    int Get(int32_t* value);
    int Get(int64_t* value);
    int Get(uint64_t* value);
    int Get(float* value);
    int Get(double* value);
    /* Reads exactly `count` bytes, or fails. */
    int GetBytes(void* bytes, size_t count);
    int FinishReadStream();

    /* Writes buffered bytes to the file. */
    int Flush();
    /* Flushes and puts every byte written on stable storage (fdatasync),
     * and a created file's directory entry (fsync of the directory). 1 at
     * once in mode 1. A failed sync leaves the stream failed for good. */
    int Sync();
    /* After a failed write: writes the buffered bytes again and, when they
     * reach the file, leaves the failed state (1; 1 also when nothing
     * failed). The bytes of the call that failed may be in the file in part
     * or not at all: the caller writes them again. */
    int Retry();
    /* Forgets the buffered bytes at and behind `offset` that are not on
     * disk yet (what a failed operation wrote): the file's own bytes stand
     * there again. */
    int Discard(int64_t offset);
    /* 1 while a write failure stands. */
    int Failed() const;
    /* Flushes and cuts (or extends) the file to `size` bytes. */
    int Truncate(int64_t size);
    /* The size of the file as the stream sees it, buffered writes included. */
    int64_t Size() const;
    /* The mode of the open file, 0 when none. */
    int Mode() const;
    /* The bytes between the position and the end of the file, 0 if beyond. */
    int64_t Remaining() const;

private:
    RCIo(const RCIo&);
    RCIo& operator=(const RCIo&);
    struct State;
    State* m_state;
};

/* The serialised form of a histogram (what RFHistSerialise writes, form 3)
 * at the byte level, for a caller that moves many histograms through its
 * own buffers. The form is little-endian on every host:
 *   a 44-byte head (magic "KHST", version 1, form 3, 2 reserved zero bytes,
 *   uint32 rangeBins, uint32 meanBins, float64 rangeWidth, meanMin,
 *   meanWidth, uint32 n), n entries of 12 bytes (uint32 cell, float64
 *   cycles), and a uint32 CRC32C of everything before it.
 * Cell and cycle arrays are passed with a stride in bytes, so that both
 * separate arrays and arrays of (cell, cycles) structs serve.
 * Failures record KOR_ERR_FORMAT under "RFHistSerialise", with the messages
 * RFHistSerialise gives for the same bytes. */
class KORLIB_API RCHistForm {
public:
    static const size_t kHeadBytes = 44;
    static const size_t kEntryBytes = 12;
    static const size_t kCheckBytes = 4;
    /* Where the head's fields stand, and the cycles inside an entry. */
    static const size_t kVersionOffset = 4;
    static const size_t kFormOffset = 5;
    static const size_t kReservedOffset = 6;
    static const size_t kCountOffset = 40;
    static const size_t kEntryCyclesOffset = 4;

    typedef KORHistShape Shape;

    /* The form's length for n entries: 48 + 12 n. */
    static uint64_t Size(uint64_t n) { return kHeadBytes + kEntryBytes * n + kCheckBytes; }
    /* Null when the shape is one RFHistSetBins takes, else why not (a text
     * that lives as long as the process). */
    static const char* ShapeProblem(uint64_t rangeBins, double rangeWidth, uint64_t meanBins, double meanMin,
                                    double meanWidth);
    /* Writes the form of `shape` and n entries to `out` (Size(n) bytes).
     * The caller has checked the shape and the entries. */
    static void Encode(const Shape& shape, uint32_t n, const uint32_t* cells, size_t cellStride, const double* cycles,
                       size_t cycleStride, uint8_t* out);
    /* 1 when `remaining` bytes can hold a form with no entries. */
    static int CheckRoom(int64_t remaining);
    /* Checks the head and stores its shape and entry count; `remaining` is
     * the number of bytes behind the head that can hold the rest. */
    static int DecodeHead(const uint8_t* head, int64_t remaining, Shape* shape, uint32_t* n);
    /* Checks the checksum of the whole form (Size(n) bytes at `form`, whose
     * head DecodeHead accepted) and the entries, and stores them. Nothing
     * is stored before the checksum matched; entries are checked as they
     * are stored. */
    static int DecodeEntries(const uint8_t* form, const Shape& shape, uint32_t n, uint32_t* cells, size_t cellStride,
                             double* cycles, size_t cycleStride);
};

/* Type codes of header record variables. */
enum RTType {
    RT_INT16 = 5,  /* 16-bit integer, 2 bytes */
    RT_INT32 = 9,  /* 32-bit integer, 4 bytes */
    RT_INT64 = 11, /* 64-bit integer, 8 bytes */
    RT_STRING = 14 /* RCString: 1 length byte, then `length` bytes, zero padded */
};

/* The first bytes of every header record, "KORHDR\r\n" (the CR LF shows
 * text-mode damage), and where the file identifier stands (int32,
 * little-endian). */
#  define KOR_HEADER_SIGNATURE      "KORHDR\r\n"
#  define KOR_HEADER_SIGNATURE_SIZE 8
#  define KOR_HEADER_FILE_ID_OFFSET 12

/* The header record at offset 0 of a file: `size` bytes, little-endian,
 * with a CRC32C of its own. It holds the base's variables (signature, file
 * identifier, major revision, sub-version, operating-system code, creation
 * and update times) and the variables registered with AddVar, each at byte
 * offset 2 * position. */
class KORLIB_API RCHeader {
public:
    /* fileId is written to and demanded from the record; revision -1 reads
     * any major revision, another value demands it; size is the record's
     * length in bytes (128 to 65535). Throws std::bad_alloc when memory
     * cannot be had. */
    RCHeader(int fileId, int revision, int size);
    virtual ~RCHeader();
    virtual RCHeader& operator=(const RCHeader& other);
    /* Prepares a new file's record: major revision, sub-version and
     * operating-system code; both dates become now. */
    virtual int Create(int majorRevision, int subVersion, int opSys);

    /* Registers a variable: its address, position (byte offset / 2), type
     * code and, for strings, the longest text kept. 0 when it does not fit
     * the record or overlaps another variable. */
    int AddVar(void* address, int position, int type, int length);

    /* Reads the record at offset 0, whatever the stream position, checks it
     * and fills every variable; the position is restored. Fails with
     * KOR_ERR_FORMAT for a short, foreign or damaged record. */
    int ReadFromFile(RCIo* stream);
    /* Writes the record at offset 0; update 1 sets the update time to now.
     * The position is restored. */
    int WriteToFile(RCIo* stream, int update);

    int GetOpSys() const;
    int GetSubver() const;
    int GetMajorRevision() const;
    int GetFileId() const;
    int64_t GetCreationTime() const; /* seconds since 1970-01-01 UTC */
    int64_t GetUpdateTime() const;
    int GetSize() const;

private:
    RCHeader(const RCHeader&);
    struct State;
    State* m_state;
};

#endif /* __cplusplus */

#endif /* KORLIB_H */
