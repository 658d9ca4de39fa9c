// libFuzzer entry point of the reader harness (see harness.h).
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return xrbfuzz::FuzzReader(data, size); }
