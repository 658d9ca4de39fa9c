// Little-endian byte buffers for korlib's serialised forms.
//
// ByteWriter appends to a growable buffer; ByteReader reads a span and
// never reads past its end: once a read would overrun, every later read
// fails and Ok() stays false.
#ifndef KORLIB_BYTES_H
#define KORLIB_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kor {

class ByteWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        U64(bits);
    }
    // A text as a 32-bit length and its bytes.
    void Text(std::string_view text) {
        U32(static_cast<uint32_t>(text.size()));
        Bytes(text.data(), text.size());
    }
    void Bytes(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    // Overwrites 4 bytes at `offset` (for a length known only at the end).
    void PatchU32(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    size_t Size() const { return bytes_.size(); }
    const uint8_t* Data() const { return bytes_.data(); }
    std::vector<uint8_t>& Buffer() { return bytes_; }

private:
    // Values are stored little-endian whatever the host's order.
    void Raw(const void* v, size_t n) {
        uint64_t x = 0;
        std::memcpy(&x, v, n);
        for (size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool Ok() const { return ok_; }
    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    const uint8_t* Position() const { return p_; }

    uint8_t U8() { return static_cast<uint8_t>(Raw(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Raw(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Raw(4)); }
    uint64_t U64() { return Raw(8); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    double F64() {
        const uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A text written by ByteWriter::Text; fails if its length overruns.
    bool Text(std::string* out) {
        const uint32_t n = U32();
        if (!ok_ || n > Left()) return ok_ = false;
        out->assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return true;
    }
    bool Bytes(void* out, size_t n) {
        if (!ok_ || n > Left()) return ok_ = false;
        std::memcpy(out, p_, n);
        p_ += n;
        return true;
    }
    bool Skip(size_t n) {
        if (!ok_ || n > Left()) return ok_ = false;
        p_ += n;
        return true;
    }

private:
    uint64_t Raw(size_t n) {
        if (!ok_ || n > Left()) {
            ok_ = false;
            return 0;
        }
        uint64_t x = 0;
        for (size_t i = 0; i < n; ++i) x |= static_cast<uint64_t>(p_[i]) << (8 * i);
        p_ += n;
        return x;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

}  // namespace kor

#endif  // KORLIB_BYTES_H
