// The bodies of the fuzz harnesses, callable from a libFuzzer entry point
// and from the regression replay of the test suite alike. Each takes any
// bytes, runs them through one reader of the library, and returns 0; a
// broken invariant aborts, like a sanitizer report.
#ifndef XRB_FUZZ_HARNESS_H
#define XRB_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xrbfuzz {

// The whole reader: the bytes become a file, opened in mode 1; every
// accessor, every data point in storage order (one by one, and in batches
// through the bulk interface), the listing, a lookup of each listed pair
// (one by one and in one bulk lookup), close.
int FuzzReader(const uint8_t* data, size_t size);
// The data-set deserialiser (RFMultiSetDataSerialise, read direction), with
// a write and a second read of what it accepted.
int FuzzDataSet(const uint8_t* data, size_t size);
// The histogram deserialiser (RFHistSerialise, read direction), the same way.
int FuzzHistogram(const uint8_t* data, size_t size);
// The header record (RCHeader::ReadFromFile) with the library's variables.
int FuzzHeader(const uint8_t* data, size_t size);

// The harness of a name: "reader", "dataset", "histogram", "header"; null
// for any other.
using Harness = int (*)(const uint8_t*, size_t);
Harness HarnessByName(const std::string& name);
extern const char* const kHarnessNames[4];

// An in-memory file with a path that the library can open (a memfd under
// /proc/self/fd).
class MemFile {
public:
    MemFile();
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool Assign(const uint8_t* data, size_t size);
    std::vector<uint8_t> Bytes() const;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace xrbfuzz

#endif  // XRB_FUZZ_HARNESS_H
