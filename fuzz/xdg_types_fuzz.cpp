// Feeds arbitrary mimeapps.list and desktop entry texts to the readers and writers of the file-type
// check. The input is the mimeapps.list text, a zero byte, then the desktop entry text. The default
// that is set is the one read back and leaves the other types alone; the program of an Exec line
// this side writes reads back as it was given; nothing reads past its text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/file_types.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string mimeapps = input.substr(0, zero);
  const std::string desktop = zero == std::string::npos ? std::string() : input.substr(zero + 1);

  for (const BrowserFileTypeEntry& type : BrowserFileTypes) {
    const std::string set = XdgSetDefaultEntry(mimeapps, type.mimeType, std::string(type.progId) + ".desktop");
    Check(XdgDefaultEntry(set, type.mimeType) == std::string(type.progId) + ".desktop");
    for (const BrowserFileTypeEntry& other : BrowserFileTypes)
      if (&other != &type) Check(XdgDefaultEntry(set, other.mimeType) == XdgDefaultEntry(mimeapps, other.mimeType));
  }
  const std::string exec = XdgDesktopValue(desktop, "Exec");
  const std::string program = XdgExecProgram(exec);
  BrowserIsFamilyCommand(exec);
  // Whatever a program path holds, the Exec line written for it names it again.
  const std::string written = "[Desktop Entry]\nExec=" + XdgExecLine(desktop, "kivoplay") + "\n";
  Check(XdgExecProgram(XdgDesktopValue(written, "Exec")) == desktop);
  return program.size() > exec.size() ? 1 : 0;
}
