// Helpers shared by the test programs: temporary files, whole-file bytes,
// byte damage, and assertions that print korlib's last error on failure.
#ifndef XRB_TEST_SUPPORT_H
#define XRB_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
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

// The calling thread's korlib error as "code function: message", or
// "no error recorded".
std::string LastError();
int LastErrorCode();
std::string LastErrorMessage();
std::string LastErrorFunction();

}  // namespace xrbtest

// Expects a korlib or xrblib call to succeed (nonzero), printing the last
// error when it does not.
#define EXPECT_KOR_OK(call) EXPECT_NE(0, (call)) << #call << " failed: " << ::xrbtest::LastError()
#define ASSERT_KOR_OK(call) ASSERT_NE(0, (call)) << #call << " failed: " << ::xrbtest::LastError()

#endif  // XRB_TEST_SUPPORT_H
