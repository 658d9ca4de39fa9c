// Helpers shared by the test programs: temporary files, whole-file bytes,
// byte damage, values of data sets read back through korlib, the last error
// report, and assertions that print korlib's last error on failure.
#ifndef XRB_TEST_SUPPORT_H
#define XRB_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xrbtest {

// A fresh directory under the system's temporary directory, removed with
// its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path()/name
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// While it lives, no file of this process grows beyond `bytes`: a write
// past the limit fails with EFBIG, like a write to a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(int64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Whether the limit holds.
    bool ok() const { return ok_; }
    // Lifts the limit early (the disk has room again).
    void Lift();

private:
    int64_t saved_ = -1;
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
    bool lifted_ = false;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

// Byte damage in a file on disk.
void SetByte(const std::string& path, int64_t offset, uint8_t value);
void IncrementByte(const std::string& path, int64_t offset, int delta = 1);
void ShrinkTo(const std::string& path, int64_t size);

// Little-endian values at an offset of a byte vector.
int16_t I16At(const std::vector<uint8_t>& bytes, size_t offset);
int32_t I32At(const std::vector<uint8_t>& bytes, size_t offset);
int64_t I64At(const std::vector<uint8_t>& bytes, size_t offset);
float F32At(const std::vector<uint8_t>& bytes, size_t offset);

// CRC-32C (Castagnoli) of `size` bytes, extending `crc` (0 to start): the
// checksum of korlib's forms, computed bit by bit.
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size);

// The value of a key read back through korlib's getters: "<failed>" when
// the text cannot be had; the numbers expect their getter to succeed.
std::string TextOf(int h, const char* set, const char* key);
int LongOf(int h, const char* set, const char* key);
double DoubleOf(int h, const char* set, const char* key);
// -1 when the count cannot be had; "<failed>" for the name.
int KeyCountOf(int h, const char* set);
std::string NameOf(int h);
int RefCountOf(int h);

// True while a data-set or rules handle is live; probes with a reference
// that is given back at once.
bool IsLiveSet(int h);
bool IsLiveRules(int r);

// The calling thread's last korlib error report, all of it.
struct Reported {
    bool any = false;
    int code = 0;
    std::string message;
    std::string function;
    int flag = -1;
};
Reported LastReport();

// The calling thread's korlib error as "code function: message", or
// "no error recorded".
std::string LastError();
int LastErrorCode();
std::string LastErrorMessage();
std::string LastErrorFunction();

// Runs `body` in a child process, which ends without closing anything (as
// a kill does); its wait status, -1 when the child could not be started or
// waited for.
int InChild(const std::function<void()>& body);

}  // namespace xrbtest

// Expects a korlib or xrblib call to succeed (nonzero), printing the last
// error when it does not.
#define EXPECT_KOR_OK(call) EXPECT_NE(0, (call)) << #call << " failed: " << ::xrbtest::LastError()
#define ASSERT_KOR_OK(call) ASSERT_NE(0, (call)) << #call << " failed: " << ::xrbtest::LastError()

#endif  // XRB_TEST_SUPPORT_H
