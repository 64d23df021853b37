#include "shell/command_line.h"

#include <cstring>
#include <sys/stat.h>

namespace {

bool HoldsBlank(const char* text) {
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ') return true;
  return false;
}

bool IsAbsolutePath(const char* text) {
  if (text[0] != '/') return false;
  const char* end = std::strchr(text + 1, '/');
  std::string first = end ? std::string(text, end) : std::string(text);
  struct stat info;
  return first.size() > 1 && lstat(first.c_str(), &info) == 0;
}

// "dir/a.krv", "./a.krv", "../a.krv": a "/" after the first character, and what stands before the
// first "/" is not an existing file other than a folder. When it is one ("a.kv2/L2"), the rest is
// a switch written straight after a file name.
bool IsPathWithFolder(const char* text) {
  const char* slash = std::strchr(text, '/');
  if (!slash || slash == text) return false;
  struct stat info;
  return stat(std::string(text, slash).c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

}  // namespace

std::string CommandLineJoin(int count, const char* const* arguments) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    if (i > 0) text += ' ';
    if (std::strchr(argument, '"') == nullptr &&
        (!argument[0] || HoldsBlank(argument) || IsAbsolutePath(argument) || IsPathWithFolder(argument)))
      text += '"' + std::string(argument) + '"';
    else
      text += argument;
  }
  return text;
}
