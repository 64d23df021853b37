/*
 * Sends the bytes through a buffered temporary file beside the target, which is replaced only
 * after the writes and the close have succeeded.
 */
#include "tools/front/whole_file.h"

#include <algorithm>
#include <string>

#include "platform/buf_file.h"
#include "platform/file_paths.h"

bool ToolWriteWholeFile(const char* name, const char* bytes, size_t length) {
  const std::string temporary = std::string(name) + ".tmp";
  BufFile* file = BufFileCreate(0x10000, temporary.c_str());
  if (!file) return false;
  bool written = true;
  for (size_t done = 0; written && done < length;) {
    const int32_t piece = int32_t(std::min<size_t>(length - done, 1u << 20));
    written = BufFileWriteBytes(file, bytes + done, piece) == piece;
    done += size_t(piece);
  }
  // The close stands first so that it runs even after a failed write, and before the replacement.
  if (!BufFileClose(file) || !written || PathReplaceFile(name, temporary.c_str()) != PATH_DONE) {
    PathDeleteFile(temporary.c_str());
    return false;
  }
  return true;
}
