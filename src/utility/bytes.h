// The one coding of fixed-width values in korlib and xrblib, and the
// little-endian byte buffers of korlib's serialised forms.
//
// LoadLittle / StoreLittle move a 2-, 4- or 8-byte integer or real at an
// unaligned address in little-endian order whatever the host's order.
// LoadOrdered / StoreOrdered do the same in the order a stream code names
// at run time: with `swap` set the bytes go in the order opposite to the
// host's (a big-endian stream on a little-endian host, and the reverse).
//
// ByteWriter appends to a growable buffer; ByteReader reads a span and
// never reads past its end: once a read would overrun, every later read
// fails and Ok() stays false.
#ifndef KORLIB_BYTES_H
#define KORLIB_BYTES_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kor {

// The unsigned integer of the width of T (2, 4 or 8 bytes).
template <typename T>
using CodeBits = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;

constexpr uint16_t ByteSwapped(uint16_t v) { return __builtin_bswap16(v); }
constexpr uint32_t ByteSwapped(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint64_t ByteSwapped(uint64_t v) { return __builtin_bswap64(v); }

// True when the host stores integers little-endian.
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

template <typename T>
T LoadOrdered(const uint8_t* at, bool swap) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "a 2-, 4- or 8-byte value");
    CodeBits<T> bits;
    std::memcpy(&bits, at, sizeof bits);
    if (swap) bits = ByteSwapped(bits);
    return std::bit_cast<T>(bits);
}

template <typename T>
void StoreOrdered(uint8_t* at, T value, bool swap) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "a 2-, 4- or 8-byte value");
    CodeBits<T> bits = std::bit_cast<CodeBits<T>>(value);
    if (swap) bits = ByteSwapped(bits);
    std::memcpy(at, &bits, sizeof bits);
}

template <typename T>
T LoadLittle(const uint8_t* at) {
    return LoadOrdered<T>(at, !kHostIsLittleEndian);
}

template <typename T>
void StoreLittle(uint8_t* at, T value) {
    StoreOrdered<T>(at, value, !kHostIsLittleEndian);
}

class ByteWriter {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Little(v); }
    void U32(uint32_t v) { Little(v); }
    void U64(uint64_t v) { Little(v); }
    void I32(int32_t v) { Little(v); }
    void F64(double v) { Little(v); }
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
    void PatchU32(size_t offset, uint32_t v) { StoreLittle(bytes_.data() + offset, v); }
    size_t Size() const { return bytes_.size(); }
    const uint8_t* Data() const { return bytes_.data(); }
    std::vector<uint8_t>& Buffer() { return bytes_; }

private:
    // Values are stored little-endian whatever the host's order.
    template <typename T>
    void Little(T v) {
        uint8_t coded[sizeof(T)];
        StoreLittle(coded, v);
        bytes_.insert(bytes_.end(), coded, coded + sizeof(T));
    }
    std::vector<uint8_t> bytes_;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool Ok() const { return ok_; }
    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    const uint8_t* Position() const { return p_; }

    uint8_t U8() {
        if (!ok_ || Left() < 1) {
            ok_ = false;
            return 0;
        }
        return *p_++;
    }
    uint16_t U16() { return Little<uint16_t>(); }
    uint32_t U32() { return Little<uint32_t>(); }
    uint64_t U64() { return Little<uint64_t>(); }
    int32_t I32() { return Little<int32_t>(); }
    double F64() { return Little<double>(); }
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
    template <typename T>
    T Little() {
        if (!ok_ || sizeof(T) > Left()) {
            ok_ = false;
            return T{};
        }
        const T value = LoadLittle<T>(p_);
        p_ += sizeof(T);
        return value;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

}  // namespace kor

#endif  // KORLIB_BYTES_H
