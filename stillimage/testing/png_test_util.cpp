/*
 * Builds PNG files as byte vectors, with lengths and checksums computed from the data given, and
 * provides the file system side of the tests. PngFile puts a file together from the smaller
 * builders, compressing the raw rows on the way. The folder and child-process helpers work
 * together: folders are removed when the test process exits normally, and a forked child must not
 * trigger that.
 */
#include "stillimage/testing/png_test_util.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

Bytes PngSignature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

static void PutBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PngChunk(Bytes& file, const char* type, const Bytes& data) {
  PutBe32(file, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so it starts after the four length
  // bytes.
  size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  PutBe32(file, static_cast<uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
}

Bytes PngIhdr(uint32_t width, uint32_t height, int depth, int colourType, int interlace) {
  Bytes h;
  PutBe32(h, width);
  PutBe32(h, height);
  h.insert(h.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0, static_cast<uint8_t>(interlace)});
  return h;
}

Bytes Zlib(const Bytes& raw, int level) {
  // An upper bound for the buffer; compress2 replaces it with the real size, to which out is then
  // cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

Bytes PngFile(const Bytes& ihdr, const Bytes& raw, const std::vector<std::pair<std::string, Bytes>>& extra) {
  Bytes file = PngSignature();
  PngChunk(file, "IHDR", ihdr);
  for (const auto& [type, data] : extra) PngChunk(file, type.c_str(), data);
  PngChunk(file, "IDAT", Zlib(raw));
  PngChunk(file, "IEND", {});
  return file;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Removes the folders a test process made when it ends (forked children leave through _exit).
struct Folders {
  std::vector<std::string> made;
  ~Folders() {
    for (const std::string& dir : made) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

}  // namespace

std::string TestFolder(const std::string& name) {
  static Folders folders;
  // The process id keeps test programs that run at the same time out of each other's folders.
  std::string dir = testing::TempDir() + "stillimage_" + name + "_" + std::to_string(::getpid());
  if (std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) throw std::runtime_error(dir);
  folders.made.push_back(dir);
  return dir;
}

bool RunUnderFileLimit(uint64_t limit, const std::function<bool()>& save) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // With the signal ignored, a write past the limit fails with an error that save can report,
    // instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // _exit skips static destructors, so the child does not delete the folders its parent still
    // uses.
    _exit(save() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
