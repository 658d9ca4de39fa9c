#include "test_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "korlib.h"

namespace xrbtest {

FileSizeLimit::FileSizeLimit(int64_t bytes) {
    // The signal a write past the limit raises would end the process.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // On Linux RLIM_INFINITY has all bits set, so it is kept as -1 and becomes the same rlim_t
    // again when Lift casts it back.
    saved_ = static_cast<int64_t>(limit.rlim_cur);
    // Only the soft limit moves. An unprivileged process could not raise a lowered hard limit
    // again in Lift.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() { Lift(); }

void FileSizeLimit::Lift() {
    // The destructor calls this again after an early lift; a second pass would overwrite any limit
    // or signal handler set since.
    if (lifted_) return;
    lifted_ = true;
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The limit goes back before the signal handler, so no write can meet the small limit with
    // SIGXFSZ no longer ignored.
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previous_);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrbtest-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // With an error code a failed removal does not throw, which inside a destructor would end the
    // process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void SetByte(const std::string& path, int64_t offset, uint8_t value) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    // An offset outside the file, negative ones included, throws std::out_of_range here, before
    // anything is written.
    bytes.at(static_cast<size_t>(offset)) = value;
    WriteBytes(path, bytes);
}

void IncrementByte(const std::string& path, int64_t offset, int delta) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    // The sum is cut to 8 bits and wraps: 0xFF plus 1 is stored as 0x00.
    bytes.at(static_cast<size_t>(offset)) = static_cast<uint8_t>(bytes.at(static_cast<size_t>(offset)) + delta);
    WriteBytes(path, bytes);
}

void ShrinkTo(const std::string& path, int64_t size) {
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

namespace {
template <typename T>
T LittleEndianAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(bytes.at(offset + i)) << (8 * i);
    T value;
    // Copying the bits keeps a float's pattern: 00 00 80 3F gives x = 0x3F800000, read as 1.0f.
    std::memcpy(&value, &x, sizeof(T));
    return value;
}
}  // namespace

int16_t I16At(const std::vector<uint8_t>& bytes, size_t offset) { return LittleEndianAt<int16_t>(bytes, offset); }
int32_t I32At(const std::vector<uint8_t>& bytes, size_t offset) { return LittleEndianAt<int32_t>(bytes, offset); }
int64_t I64At(const std::vector<uint8_t>& bytes, size_t offset) { return LittleEndianAt<int64_t>(bytes, offset); }
float F32At(const std::vector<uint8_t>& bytes, size_t offset) { return LittleEndianAt<float>(bytes, offset); }

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
    constexpr uint32_t kReflectedPolynomial = 0x82F63B78u;
    // This undoes the inversion at the previous call's end, so feeding a result back in continues
    // the checksum over the next piece.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kReflectedPolynomial : 0u);
    }
    return ~crc;
}

std::string TextOf(int h, const char* set, const char* key) {
    char* text = nullptr;
    int length = -1;
    if (RFMultiSetDataGetString(h, set, key, &text, &length) == 0) return "<failed>";
    // Built from the length, so embedded NULs survive; korlib's buffer is freed only after the
    // copy.
    std::string copy(text, static_cast<size_t>(length));
    RFFree(text);
    return copy;
}

int LongOf(int h, const char* set, const char* key) {
    int value = -12345;
    EXPECT_KOR_OK(RFMultiSetDataGetLong(h, set, key, &value)) << key;
    return value;
}

double DoubleOf(int h, const char* set, const char* key) {
    double value = -12345.0;
    EXPECT_KOR_OK(RFMultiSetDataGetDouble(h, set, key, &value)) << key;
    return value;
}

int KeyCountOf(int h, const char* set) {
    int count = -1;
    return RFMultiSetDataGetKeyCount(h, set, &count) != 0 ? count : -1;
}

std::string NameOf(int h) {
    const char* name = nullptr;
    if (RFMultiSetDataGetName(h, &name) == 0 || name == nullptr) return "<failed>";
    return name;
}

int RefCountOf(int h) {
    int count = -1;
    return RFMultiSetDataGetRefCount(h, &count) != 0 ? count : -1;
}

bool IsLiveSet(int h) {
    if (RFMultiSetDataAddRef(h) == 0) return false;
    RFMultiSetDataRelease(h);
    return true;
}

bool IsLiveRules(int r) {
    if (RFValidateDataAddRef(r) == 0) return false;
    RFValidateDataRelease(r);
    return true;
}

Reported LastReport() {
    Reported r;
    const char* message = nullptr;
    const char* function = nullptr;
    r.any = RFErrorGetLast(&r.code, &message, &function, &r.flag) != 0;
    if (r.any) {
        r.message = message != nullptr ? message : "";
        r.function = function != nullptr ? function : "";
    }
    return r;
}

std::string LastError() {
    int code = 0, flag = 0;
    const char* message = nullptr;
    const char* function = nullptr;
    if (RFErrorGetLast(&code, &message, &function, &flag) == 0) return "no error recorded";
    return std::to_string(code) + " " + function + ": " + message;
}

int LastErrorCode() {
    int code = 0;
    return RFErrorGetLast(&code, nullptr, nullptr, nullptr) ? code : 0;
}

std::string LastErrorMessage() {
    const char* message = nullptr;
    return RFErrorGetLast(nullptr, &message, nullptr, nullptr) ? message : "";
}

std::string LastErrorFunction() {
    const char* function = nullptr;
    return RFErrorGetLast(nullptr, nullptr, &function, nullptr) ? function : "";
}

int InChild(const std::function<void()>& body) {
    // Otherwise the child would inherit pending stdio output and body could print it a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An EXPECT failing in here is counted only in the child's memory; the parent sees just
        // the wait status.
        body();
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // This is the raw status, to be taken apart with WIFEXITED and its kin: on Linux exit code 3
    // arrives as 768.
    return status;
}

}  // namespace xrbtest
