// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as used by iSCSI
// and ext4: the checksum of every korlib form (header record, data set,
// histogram). Crc32c("123456789") is 0xE3069283.
#ifndef KORLIB_CRC32C_H
#define KORLIB_CRC32C_H

#include <cstddef>
#include <cstdint>

namespace kor {

// Extends `crc` (0 to start) over `size` bytes.
uint32_t Crc32c(uint32_t crc, const void* data, size_t size);

}  // namespace kor

#endif  // KORLIB_CRC32C_H
