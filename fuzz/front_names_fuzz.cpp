// Feeds arbitrary text to the front end's name routines, both series detections and the file-kind
// sniffer. Byte 0: the output kind (low 5 bits) and the sniffer's flags (bits 5 and 6). The rest is
// a selection text; its lines are also the file set of the series detections (the first line is
// the name asked about), and its bytes the file sniffed as ".kv2", ".exe" and ".scr". The routines
// keep every name whole, a series text names its first member, and sniffing ends with a kind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tools/front/file_series.h"
#include "tools/front/file_sniff.h"
#include "tools/front/front_state.h"
#include "tools/front/selection_names.h"

namespace {

std::set<std::string> gFiles;
bool InSet(const char* name) { return gFiles.count(name) != 0; }

// A folder of the target's own for the sniffed files, removed when the process ends (its name is
// never freed, so that the exit handler can still read it).
const std::string& SniffFolder() {
  static const std::string* folder = [] {
    setenv("ZEL_HEADLESS", "1", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-fuzz-XXXXXX").string();
    const std::string* made = new std::string(mkdtemp(pattern.data()) ? pattern : std::string());
    std::atexit([] {
      if (!SniffFolder().empty()) std::filesystem::remove_all(SniffFolder());
    });
    return made;
  }();
  return *folder;
}

void CheckNames(const std::string& text, int32_t kind) {
  for (const char* rest = text.c_str(); rest;) {
    std::string name;
    rest = ToolDlgTakeName(&name, rest);
    if (ToolDlgFindExtension(name.c_str()) > name.c_str() + name.size()) std::abort();
    if (ToolDlgNameOffset(name.c_str()) > int32_t(name.size())) std::abort();
    std::string quoted, dropped, removed;
    if (ToolDlgQuoteName(&quoted, name.c_str()) < name.size()) std::abort();
    ToolDlgDropPathFolder(&dropped, name.c_str(), "/v");
    ToolDlgRemoveOffsets('|', &removed, name.c_str());
    if (dropped.size() > name.size() || removed.size() > name.size()) std::abort();
    std::string output = name;
    if (ToolDlgOutputName(&output, kind) != int32_t(output.size()) || output.find('?') != std::string::npos) std::abort();
  }
}

void CheckSeries(const std::string& text) {
  gFiles.clear();
  std::string first;
  size_t lines = 0;
  for (size_t at = 0; at <= text.size() && lines < 300; ++lines) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (!lines) first = line;
    gFiles.insert(line);
    at = end + 1;
  }
  BrowserSetSeriesExistsCheck(InSet);
  std::string series;
  int32_t low, high;
  if (BrowserFindSeries(&series, &low, &high, first.c_str()) && (low < 0 || high < 0 || series.find('*') == std::string::npos))
    std::abort();
  std::string selection = text;
  if (BrowserFindFirstRunSeries(&series, &low, &high, first.c_str(), &selection) && low > high) std::abort();
  BrowserSetSeriesExistsCheck(nullptr);
}

void CheckSniff(const uint8_t* data, size_t size, uint32_t flags) {
  if (SniffFolder().empty()) return;
  for (const char* name : {"/f.kv2", "/f.exe", "/f.SCR"}) {
    const std::string path = SniffFolder() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const int32_t kind = BrowserSniffFileKind(path.c_str(), flags);
    if (kind != 0 && kind != 1 && kind != 2 && kind != 3 && kind != 16) std::abort();
    if (BrowserSelfPlayText.size() > 1023 || BrowserSelfPlayOffset >= 0x80000000u) std::abort();
    std::filesystem::remove(path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  const int32_t kind = data[0] & 31;
  const uint32_t flags = (data[0] >> 5) & 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckNames(text, kind);
  CheckSeries(text);
  CheckSniff(data + 1, size - 1, flags);
  return 0;
}
