// Feeds arbitrary bytes to the PE string-table reader: whatever the headers and the resource
// directory say, it reads only inside the bytes and ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/sys/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HostByteSource source = HostByteSourceMemory(data, size);
  std::vector<uint16_t> units;
  for (uint32_t block : {1u, 2u}) {
    if (PeReadStringBlock(source, block, &units) && units.size() * 2 > size) std::abort();
  }
  return 0;
}
