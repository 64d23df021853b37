// Feeds arbitrary text as a list file through InputListNextName, with series names checked against
// a fake file system: every name fits its buffer, holds no "?" and no leading or trailing blank, no
// comment comes through, include lists stay within their limit, and the names of a series end.
// Byte 0: how many series names the fake file system holds (a name exists while that many have been asked about). Byte 1: the size of
// the name buffer the formatter gets for a last check of InputFormatSeriesName.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/list_names.h"

namespace {

uint32_t gExistingLeft = 0;
bool FakeExists(const char*) {
  if (!gExistingLeft) return false;
  --gExistingLeft;
  return true;
}

bool IsBlank(char c) { return uint8_t(c) <= ' '; }

// Explicit ranges may run to four billion names, each as long as a line: a run stops after this
// many names or this much name text, so that one input stays a fraction of a second.
constexpr uint32_t kMaxNames = 4000;
constexpr size_t kMaxNameText = size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 200000) return 0;
  gExistingLeft = data[0];
  const size_t formatSize = data[1];
  data += 2;
  size -= 2;
  const int fd = memfd_create("list", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) std::abort();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ListNameState* state = ListNamesOpen(path);
  if (!state) std::abort();
  state->fileExists = FakeExists;
  std::vector<char> name(LIST_NAME_SIZE + 1, 0x55);
  FrameRangeList include{};
  size_t text = 0;
  for (uint32_t names = 0; names < kMaxNames && text < kMaxNameText; ++names) {
    InputListNextName(name.data(), state, &include);
    if (name[LIST_NAME_SIZE] != 0x55) std::abort();
    const size_t length = std::strlen(name.data());
    if (!length) break;
    text += length;
    if (std::strchr(name.data(), '?') || name[0] == '#' || IsBlank(name[0]) || IsBlank(name[length - 1])) std::abort();
    if (include.count < 0 || include.count > RANGE_LIST_MAX) std::abort();
  }
  RangeListFree(&include);
  // A series's last name formatted into a buffer of any size stays inside it.
  if (state->seriesPattern[0]) {
    std::vector<char> small(formatSize + 1, 0x55);
    if (InputFormatSeriesName(small.data(), formatSize, state->seriesPattern, state->seriesCounter) &&
        std::strlen(small.data()) >= formatSize)
      std::abort();
    if (small[formatSize] != 0x55) std::abort();
  }
  ListNamesClose(state);
  close(fd);
  return 0;
}
