// libFuzzer entry point of the header harness (see harness.h).
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return xrbfuzz::FuzzHeader(data, size); }
