// Feeds arbitrary text to the kernel CPU-list parser that reads the processor topology.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/topology.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  uint64_t mask = 0;
  qxCpuListParse(std::string_view(reinterpret_cast<const char*>(data), size), &mask);
  return 0;
}
