// Feeds arbitrary command texts to the filter switch parser: the text stays terminated and never grows,
// every record has a filter type and a frame list within its limit, and everything is freed (the
// sanitizers see any leak or stray access). A failed parse returns nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/filter_switches.h"
#include "shell/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= SWITCH_TEXT_SIZE) return 0;
  std::vector<char> command(size + 1, 0);
  std::memcpy(command.data(), data, size);
  FilterRecord* records = reinterpret_cast<FilterRecord*>(&command);
  const int32_t count = FilterParseSwitches(command.data(), &records);
  if (std::strlen(command.data()) > size) std::abort();
  if (count < -1 || (count <= 0 && records)) std::abort();
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].type < FILTER_CROP || records[i].type > FILTER_ROTATE) std::abort();
    if (records[i].frames.count < 0 || records[i].frames.count > RANGE_LIST_MAX) std::abort();
  }
  FilterFreeList(records, count);
  return 0;
}
