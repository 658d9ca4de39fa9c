#include "crc32c.h"

#include <array>

#include "korlib.h"

#if defined(__x86_64__) && defined(__GNUC__)
#  include <nmmintrin.h>
#  define KORLIB_HAVE_SSE42_CRC 1
#endif

namespace kor {
namespace {

// Slicing-by-8 tables, built at compile time.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}
constexpr auto kTables = MakeTables();

uint32_t Portable(uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 8) {
        const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- != 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(KORLIB_HAVE_SSE42_CRC)
// The hardware form runs three streams at once over blocks of three
// stretches of kStretch bytes, since one crc32 instruction waits for the one
// before it; the streams are joined by shifting the first two over the bytes
// behind them (ShiftTables).
constexpr size_t kStretch = 64;

// The register after `bytes` zero bytes, from register c, bit by bit.
constexpr uint32_t ShiftBitwise(uint32_t c, size_t bytes) {
    for (size_t k = 0; k < 8 * bytes; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    return c;
}

// Shifting a register over `bytes` zero bytes is linear: byte j of the
// register contributes table[j][that byte].
using ShiftTable = std::array<std::array<uint32_t, 256>, 4>;
constexpr ShiftTable MakeShiftTable(size_t bytes) {
    std::array<uint32_t, 32> ofBit{};
    for (int bit = 0; bit < 32; ++bit) ofBit[bit] = ShiftBitwise(uint32_t{1} << bit, bytes);
    ShiftTable t{};
    for (int j = 0; j < 4; ++j) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((b >> bit) & 1) c ^= ofBit[8 * j + bit];
            t[j][b] = c;
        }
    }
    return t;
}
constexpr ShiftTable kShiftOne = MakeShiftTable(kStretch);
constexpr ShiftTable kShiftTwo = MakeShiftTable(2 * kStretch);

uint32_t Shift(const ShiftTable& t, uint32_t c) {
    return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
}

__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t c, const uint8_t* p, size_t n) {
    uint64_t c64 = c;
    while (n >= 3 * kStretch) {
        uint64_t c1 = 0;
        uint64_t c2 = 0;
        for (size_t at = 0; at < kStretch; at += 8) {
            uint64_t v0, v1, v2;
            __builtin_memcpy(&v0, p + at, 8);
            __builtin_memcpy(&v1, p + kStretch + at, 8);
            __builtin_memcpy(&v2, p + 2 * kStretch + at, 8);
            c64 = _mm_crc32_u64(c64, v0);
            c1 = _mm_crc32_u64(c1, v1);
            c2 = _mm_crc32_u64(c2, v2);
        }
        c64 = Shift(kShiftTwo, static_cast<uint32_t>(c64)) ^ Shift(kShiftOne, static_cast<uint32_t>(c1)) ^
              static_cast<uint32_t>(c2);
        p += 3 * kStretch;
        n -= 3 * kStretch;
    }
    while (n >= 8) {
        uint64_t v;
        __builtin_memcpy(&v, p, 8);
        c64 = _mm_crc32_u64(c64, v);
        p += 8;
        n -= 8;
    }
    c = static_cast<uint32_t>(c64);
    while (n-- != 0) c = _mm_crc32_u8(c, *p++);
    return c;
}

bool HasHardware() {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#if defined(KORLIB_HAVE_SSE42_CRC)
    if (HasHardware()) return ~Hardware(c, p, size);
#endif
    return ~Portable(c, p, size);
}

}  // namespace kor

extern "C" uint32_t RFChecksum(uint32_t crc, const void* bytes, size_t count) {
    return bytes != nullptr ? kor::Crc32c(crc, bytes, count) : crc;
}
