// The file under an RCIo: one descriptor and the system calls the stream
// makes on it, each behind korlib's fault hook and, in the fault-injection
// build, reported to the power-loss simulator (power_loss.h).
//
// Every call that fails returns false (or -1) with errno set; the caller
// words the error record.
#ifndef KORLIB_STREAM_FILE_H
#define KORLIB_STREAM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kor {

class StreamFile {
public:
    StreamFile() = default;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile();

    // Opens `name` with the open(2) flags of a stream mode (KOR_MODE_READ,
    // KOR_MODE_UPDATE, KOR_MODE_CREATE: create or truncate,
    // KOR_MODE_CREATE_NEW: create new). Never blocks: what is not a
    // regular file (a FIFO, a device, a directory) is refused with
    // `*refused` set to a text that says what it is. On success `*size` is
    // the file's size and `*created` whether the open made the file.
    // With `noFollow` a symbolic link as the last part of the name fails
    // (ELOOP); with `permissions` >= 0 a file the open creates gets exactly
    // those permission bits, whatever the umask.
    //
    // With `lock` (KOR_LOCK_SHARED or KOR_LOCK_EXCLUSIVE) the descriptor is
    // locked (flock, without waiting) before the open changes anything, and
    // the name is checked to lead still to the file opened (one renamed
    // over it meanwhile is opened again). A lock held elsewhere fails with
    // EWOULDBLOCK and `*holder` KOR_LOCK_SHARED when only shared locks are
    // held, else KOR_LOCK_EXCLUSIVE.
    bool Open(const std::string& name, int mode, int64_t* size, bool* created, const char** refused,
              bool noFollow = false, int permissions = -1, int lock = 0, int* holder = nullptr);
    // A dup(2) of the descriptor; -1 with errno on failure.
    int Duplicate() const;
    // Closes the descriptor, and nothing else.
    void Drop();
    bool IsOpen() const { return fd_ >= 0; }

    // Writes all `count` bytes at `offset`; a short write is a failure.
    bool WriteAll(const uint8_t* bytes, size_t count, int64_t offset);
    // Reads up to `count` bytes at `offset`, fewer only at the end of the
    // file. -1 on failure.
    int64_t ReadUpTo(uint8_t* bytes, size_t count, int64_t offset);
    // Asks the system to start writing the `count` bytes written at
    // `offset` to storage now, without waiting, so that a later Sync has
    // less left to wait for. A hint only: nothing is reported.
    void StartWriteback(int64_t offset, size_t count);
    // Puts the written bytes on stable storage (fdatasync).
    bool Sync();
    // Cuts or extends the file to `size` bytes.
    bool Truncate(int64_t size);
    // The device, inode, owner and permission bits of the open file.
    bool Identify(uint64_t* device, uint64_t* inode, uint32_t* owner, uint32_t* permissions) const;
    // Closes the descriptor; false when close(2) reports a failure.
    bool Close();

private:
    int fd_ = -1;
};

// Puts the directory entry of `path` on stable storage: syncs the
// directory that holds it.
bool SyncDirectoryOf(const std::string& path);

// Removes `path` and syncs its directory. An absent file is no failure.
bool RemoveFile(const std::string& path);

}  // namespace kor

#endif  // KORLIB_STREAM_FILE_H
