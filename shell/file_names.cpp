/*
 * Works on path text, mostly without asking the disk. FullPath is the shared core: PathMakeFull,
 * PathCanonicalize and PathCheckOutputNotInput send their names through it to get a rooted form
 * resolved by reading the text. Results that replace a caller's buffer are built in a separate
 * string first and copied by Store, so the source may be that same buffer and a refusal comes
 * before the first byte is written. The disk is asked where text cannot answer: whether a path is
 * a folder, how large a file is, whether it exists and whether two names share one file.
 */
#include "shell/file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/tool_runner.h"
#include "platform/buf_file.h"
#include "shell/switches.h"

namespace {

// The full form of a path, or an empty text when the current folder cannot be read.
std::string FullPath(const char* path) {
  std::string joined;
  if (path[0] != '/') {
    std::vector<char> current(PATH_TEXT_SIZE);
    // ERANGE means that the buffer is too small, so it doubles and tries again; other errors, such
    // as a removed current folder, end with the empty text.
    while (!getcwd(current.data(), current.size())) {
      if (errno != ERANGE) return {};
      current.resize(current.size() * 2);
    }
    joined = std::string(current.data()) + "/";
  }
  joined += path;
  std::vector<std::string> parts;
  for (size_t start = 0; start < joined.size();) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing to drop, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  // The joined text is not empty here, since it starts with "/" or with the current folder, so
  // back() is valid. "/a/.." leaves no parts and becomes "/".
  if (full.empty() || joined.back() == '/') full += "/";
  return full;
}

bool Store(char* out, size_t size, const std::string& text) {
  // The size counts the terminator: 11 characters need 12 bytes.
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool PathAddSlash(char* path, size_t size) {
  SwitchTrimBlanks(path);
  size_t length = std::strlen(path);
  if (length == 0 || path[length - 1] == '/') return true;
  // Two more bytes are needed, for the slash and the terminator.
  if (length + 2 > size) return false;
  path[length] = '/';
  path[length + 1] = 0;
  return true;
}

bool PathMakeFull(char* path, size_t size) {
  std::string full = FullPath(path);
  return !full.empty() && Store(path, size, full);
}

bool PathCanonicalize(char* path, bool, bool keepFolder, bool keepName, bool keepExtension, size_t size) {
  std::string trimmed(path);
  SwitchTrimBlanks(trimmed.data());
  // Trimming moves the terminator but not the string's own length, which has to follow it.
  trimmed.resize(std::strlen(trimmed.c_str()));
  if (trimmed.empty()) return Store(path, size, trimmed);
  std::string full = FullPath(trimmed.c_str());
  if (full.empty()) return false;
  // Without its last slash, a missing "/a/b/" splits into folder "/a/" and name "b".
  if (full.size() > 1 && full.back() == '/') full.pop_back();
  struct stat info;
  std::string folder, name, extension;
  if (stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    folder = full == "/" ? full : full + "/";
  } else {
    size_t slash = full.rfind('/');
    folder = full.substr(0, slash + 1);
    name = full.substr(slash + 1);
    if (const char* dot = PathFindExtension(name.c_str())) {
      // The dot points into name, so the extension is copied before name is cut.
      extension = dot;
      name.resize(size_t(dot - name.c_str()));
    }
  }
  return Store(path, size, (keepFolder ? folder : "") + (keepName ? name : "") + (keepExtension ? extension : ""));
}

const char* PathFindExtension(const char* path) {
  for (const char* p = path + std::strlen(path); p > path;) {
    --p;
    if (*p == '/') return nullptr;
    if (*p == '.') return p;
  }
  return nullptr;
}

char* PathMakeTempName(char* out, const char* folder, const char* prefix, uint32_t value, size_t outSize) {
  char name[13];
  // Each group of 0 to 15 becomes a letter from A to P.
  for (int i = 0; i < 8; ++i) name[i] = char('A' + ((value >> (4 * i)) & 15));
  for (int i = 0; i < 8 && prefix && prefix[i]; ++i) name[i] = prefix[i];
  std::memcpy(name + 8, ".AAA", 5);
  return Store(out, outSize, std::string(folder) + name) ? out : nullptr;
}

uint64_t PathGetFileSize(const char* name) {
  BufFile* file = BufFileOpen(0, name, BUF_FILE_READ_ONLY);
  uint64_t size = BufFileSize(file);
  BufFileClose(file);
  return size;
}

bool PathConfirmOverwrite(const char* name, bool toolWindow) {
  BufFile* existing = BufFileOpen(0, name, BUF_FILE_READ_ONLY);
  if (!existing) return true;
  // Closed before asking, so the file is not held open while the user decides.
  BufFileClose(existing);
  std::string question = std::string("File ") + name + " exists, overwrite?";
  // Over the tool window the runner's box is used, with No as the default (flags 0).
  return toolWindow ? ToolAskYesNoCancel(question.c_str(), 0) == 1 : ToolAskYesNo(question.c_str(), true);
}

bool PathCheckOutputNotInput(const char* output, const char* input) {
  std::string fullOutput = FullPath(output), fullInput = FullPath(input);
  struct stat outputInfo, inputInfo;
  // Equal full paths are enough even when neither file exists. An inode number is unique within
  // one device, so both are compared.
  bool same = fullOutput == fullInput ||
              (stat(output, &outputInfo) == 0 && stat(input, &inputInfo) == 0 &&
               outputInfo.st_dev == inputInfo.st_dev && outputInfo.st_ino == inputInfo.st_ino);
  if (!same) return true;
  ToolShowInfo("Output filename must be different than the input filename.", true);
  return false;
}

char* StrCopyEnd(char* destination, const char* source) { return stpcpy(destination, source); }
