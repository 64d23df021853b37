/*
 * Supplies byte input and output, in-memory bitmaps and packed bit rows for image code. Files and
 * memory blocks are both reached through an ImgIoCallbacks table whose handle is a descriptor, a
 * pointer or a slot number, so a handle must go only to the functions set beside it. Memory slots
 * live in per-thread state, while a created file gathers its bytes under a temporary name until
 * ImgFileFinish settles its fate. Descriptors tie a header, palette and bottom-up pixel rows to an
 * inclusive rectangle; the checks run before pixels are moved, and flipping goes through the
 * bit-row functions.
 */
#include "stillimage/image_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "platform/file_paths.h"

// Each thread gets its own state on first use, so the memory slots need no lock, but a slot number
// means something only on the thread that opened it.
ImgThreadState& ImgThread() {
  thread_local ImgThreadState state;
  return state;
}

// ---- Files ----

namespace {

// A created target: the descriptor of the temporary file and both names.
struct ImgFileTarget {
  // Stays -1 until an open succeeds, which is what the retry loop in ImgFileCreate tests.
  int fd;
  std::string temporary;
  std::string final;
};

// Loops because read may deliver fewer bytes than asked. Reaching the end of the file is still
// success, so a caller must compare *bytesRead with its request; only a read error returns 0, and
// even then the bytes already received are counted.
int FileRead(intptr_t handle, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  int fd = static_cast<int>(handle);
  uint32_t done = 0;
  while (done < bytes) {
    ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, bytes - done);
    // A signal interrupted the call before any data moved, so the same request is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *bytesRead = done;
      return 0;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *bytesRead = done;
  return 1;
}

// Repeats partial writes until all bytes are out. Unlike FileRead, a short total counts as
// failure, though *bytesWritten still tells how far it got.
int WriteAll(int fd, const void* buffer, uint32_t bytes, uint32_t* bytesWritten) {
  uint32_t done = 0;
  while (done < bytes) {
    ssize_t n = ::write(fd, static_cast<const uint8_t*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  *bytesWritten = done;
  return done == bytes;
}

// Methods 0, 1 and 2 count from the start, the current position and the end; any value other than
// 0 or 1 is taken as the end. Positions must stay below IMG_SEEK_FAILED, since the result is 32
// bits wide and that value is reserved for failure.
uint32_t SeekFd(int fd, int32_t distance, int method) {
  int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(fd, distance, whence);
  if (at < 0 || at >= static_cast<off_t>(IMG_SEEK_FAILED)) return IMG_SEEK_FAILED;
  return static_cast<uint32_t>(at);
}

uint32_t FileSeek(intptr_t handle, int32_t distance, int method) {
  return SeekFd(static_cast<int>(handle), distance, method);
}

void FileClose(intptr_t handle) { ::close(static_cast<int>(handle)); }

// Valid only for handles made by ImgFileCreate; those from ImgFileOpenRead hold a plain descriptor
// number instead of a pointer.
ImgFileTarget* TargetOf(intptr_t handle) { return reinterpret_cast<ImgFileTarget*>(handle); }

int TargetWrite(intptr_t handle, const void* buffer, uint32_t bytes, uint32_t* bytesWritten) {
  return WriteAll(TargetOf(handle)->fd, buffer, bytes, bytesWritten);
}

uint32_t TargetSeek(intptr_t handle, int32_t distance, int method) {
  return SeekFd(TargetOf(handle)->fd, distance, method);
}

// Closing without ImgFileFinish discards the written bytes.
void TargetClose(intptr_t handle) {
  ImgFileTarget* target = TargetOf(handle);
  ::close(target->fd);
  ::unlink(target->temporary.c_str());
  delete target;
}

}  // namespace

int32_t ImgFileOpenRead(const char* path, ImgIoCallbacks* io) {
  // A named pipe opens without waiting for a writer and is then refused as no regular file.
  int fd = PathOpenForReading(path);
  if (fd < 0) return IMG_CANNOT_OPEN;
  struct stat st;
  // The check uses the open descriptor rather than the path, so it describes the very file that
  // will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return IMG_CANNOT_OPEN;
  }
  *io = {fd, FileRead, nullptr, FileSeek, FileClose};
  return IMG_OK;
}

// Writes go to a new file next to the final one, which keeps both on the same file system for the
// later rename and leaves an existing final file untouched until then. On success the handle owns
// the target, which must be released exactly once, by ImgFileFinish or by the close callback.
int32_t ImgFileCreate(const char* path, ImgIoCallbacks* io) {
  // Shared by all threads of the process; together with the process id it keeps temporary names
  // apart.
  static std::atomic<uint32_t> counter{0};
  if (!path || !*path) return IMG_CANNOT_CREATE;
  auto* target = new ImgFileTarget{-1, {}, path};
  for (int attempt = 0; attempt < 16 && target->fd < 0; ++attempt) {
    char suffix[48];
    // For example, path "a.jpg" in process 1234 with the counter at 0 gives "a.jpg.1234-0.part".
    std::snprintf(suffix, sizeof suffix, ".%d-%u.part", static_cast<int>(::getpid()), counter.fetch_add(1));
    target->temporary = target->final + suffix;
    // O_EXCL makes the open fail when the name exists, so a leftover file is never overwritten;
    // the loop then tries the next counter value. Any other error would only repeat, so it ends
    // the loop.
    target->fd = ::open(target->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (target->fd < 0 && errno != EEXIST) break;
  }
  if (target->fd < 0) {
    delete target;
    return IMG_CANNOT_CREATE;
  }
  *io = {reinterpret_cast<intptr_t>(target), nullptr, TargetWrite, TargetSeek, TargetClose};
  return IMG_OK;
}

// Takes only tables filled by ImgFileCreate. Returns true only if the file now stands under its
// final name; the target is deleted and the table cleared either way, so the close callback must
// not be used afterwards.
bool ImgFileFinish(ImgIoCallbacks* io, bool keep) {
  ImgFileTarget* target = TargetOf(io->handle);
  bool kept = false;
  if (keep) {
    // Closing can report a delayed write error, so it comes before the rename and a failure there
    // prevents it; the previous final file then survives.
    kept = ::close(target->fd) == 0;
    target->fd = -1;
    kept = kept && ::rename(target->temporary.c_str(), target->final.c_str()) == 0;
  } else {
    ::close(target->fd);
  }
  if (!kept) ::unlink(target->temporary.c_str());
  delete target;
  *io = {};
  return kept;
}

// ---- Memory sources and targets ----

struct ImgMemPiece {
  // Owned by the piece, allocated in ImgMemWrite and released in ImgMemCloseTarget.
  uint8_t* bytes;
  uint32_t count;
  // Offset in the finished output where the first byte of this piece belongs.
  uint32_t position;
};

namespace {

// Slot numbers run from 1 to IMG_MEM_SLOTS. A number outside that range or a closed slot gives
// null, which the callers turn into a failure or a no-op.
ImgMemSource* SourceSlot(intptr_t slot) {
  if (slot < 1 || slot > IMG_MEM_SLOTS) return nullptr;
  ImgMemSource* s = &ImgThread().memSources[slot - 1];
  return s->inUse ? s : nullptr;
}

ImgMemTarget* TargetSlot(intptr_t slot) {
  if (slot < 1 || slot > IMG_MEM_SLOTS) return nullptr;
  ImgMemTarget* t = &ImgThread().memTargets[slot - 1];
  return t->inUse ? t : nullptr;
}

// Computes in 64 bits so that neither a negative result nor one beyond 32 bits can wrap. With
// current 10 and distance -4, method 1 gives 6, while distance -11 gives IMG_SEEK_FAILED. The end
// is no upper limit.
uint32_t Reposition(uint32_t current, uint32_t end, int32_t distance, int method) {
  int64_t base = method == 0 ? 0 : method == 1 ? current : end;
  int64_t at = base + distance;
  if (at < 0 || at >= IMG_SEEK_FAILED) return IMG_SEEK_FAILED;
  return static_cast<uint32_t>(at);
}

}  // namespace

// Takes the first free slot of this thread, or returns -1 when all are taken. The block is not
// copied, so it must outlive the slot.
int32_t ImgMemOpenSource(const void* pointer, uint32_t size, uint32_t access) {
  if (access != IMG_MEM_READ_ACCESS) return -1;
  ImgMemSource* slots = ImgThread().memSources;
  for (int i = 0; i < IMG_MEM_SLOTS; ++i) {
    if (slots[i].inUse) continue;
    slots[i] = {i + 1, static_cast<const uint8_t*>(pointer), pointer ? size : 0, 0};
    return i + 1;
  }
  return -1;
}

// Reads stop at the end of the block (a null base has size 0).
int ImgMemRead(intptr_t slot, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  ImgMemSource* s = SourceSlot(slot);
  if (!s) return 0;
  uint32_t position = static_cast<uint32_t>(s->position);
  // A seek may have left the position past the end; then nothing is available and the read
  // succeeds with 0 bytes.
  uint32_t available = position < s->size ? s->size - position : 0;
  uint32_t n = bytes < available ? bytes : available;
  if (n) std::memcpy(buffer, s->base + position, n);
  s->position += static_cast<int32_t>(n);
  *bytesRead = n;
  return 1;
}

uint32_t ImgMemSeek(intptr_t slot, int32_t distance, int method) {
  ImgMemSource* s = SourceSlot(slot);
  if (!s) return IMG_SEEK_FAILED;
  uint32_t at = Reposition(static_cast<uint32_t>(s->position), s->size, distance, method);
  // The position is kept in a signed 32-bit field, hence the tighter limit than in Reposition.
  if (at == IMG_SEEK_FAILED || at > 0x7FFFFFFF) return IMG_SEEK_FAILED;
  s->position = static_cast<int32_t>(at);
  return at;
}

void ImgMemCloseSource(intptr_t slot) {
  if (ImgMemSource* s = SourceSlot(slot)) *s = {};
}

int32_t ImgMemOpenTarget() {
  ImgMemTarget* slots = ImgThread().memTargets;
  for (int i = 0; i < IMG_MEM_SLOTS; ++i) {
    if (slots[i].inUse) continue;
    slots[i] = {};
    slots[i].inUse = i + 1;
    return i + 1;
  }
  return -1;
}

// Each write is stored as a separate copy with its position, and nothing is merged until
// ImgMemCollectTarget. The caller may therefore reuse its buffer at once, and seeking back to
// patch earlier bytes costs no search.
int ImgMemWrite(intptr_t slot, const void* buffer, uint32_t bytes, uint32_t* bytesWritten) {
  *bytesWritten = 0;
  ImgMemTarget* t = TargetSlot(slot);
  if (!t) return 0;
  if (uint64_t{t->position} + bytes >= IMG_SEEK_FAILED) return 0;
  if (t->pieceCount == t->pieceCapacity) {
    uint32_t capacity = t->pieceCapacity ? t->pieceCapacity * 2 : 16;
    // The result goes to a separate variable because a failed realloc leaves the old array valid
    // and still owned by the slot.
    auto* grown = static_cast<ImgMemPiece*>(std::realloc(t->pieces, capacity * sizeof(ImgMemPiece)));
    if (!grown) return 0;
    t->pieces = grown;
    t->pieceCapacity = capacity;
  }
  // malloc(0) may return null, which would look like a lack of memory, so an empty write asks for
  // one byte.
  auto* copy = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!copy) return 0;
  if (bytes) std::memcpy(copy, buffer, bytes);
  t->pieces[t->pieceCount++] = {copy, bytes, t->position};
  t->position += bytes;
  // Size is the furthest end reached: 10 bytes written at 0, then 2 at position 4, leave position
  // 6 and size 10.
  if (t->position > t->size) t->size = t->position;
  *bytesWritten = bytes;
  return 1;
}

// Methods 0 and 1 only; any other leaves the position and returns it.
uint32_t ImgMemSeekTarget(intptr_t slot, int32_t distance, int method) {
  ImgMemTarget* t = TargetSlot(slot);
  if (!t) return IMG_SEEK_FAILED;
  if (method != 0 && method != 1) return t->position;
  uint32_t at = Reposition(t->position, t->size, distance, method);
  if (at != IMG_SEEK_FAILED) t->position = at;
  return at;
}

void ImgMemCloseTarget(intptr_t slot) {
  ImgMemTarget* t = TargetSlot(slot);
  if (!t) return;
  for (uint32_t i = 0; i < t->pieceCount; ++i) std::free(t->pieces[i].bytes);
  std::free(t->pieces);
  *t = {};
}

// Joins the pieces into one block that the caller must release with std::free. The slot stays open
// and still has to be closed. A target without any bytes is reported as IMG_NO_MEMORY.
int32_t ImgMemCollectTarget(int32_t slot, void** out, uint32_t* size) {
  ImgMemTarget* t = TargetSlot(slot);
  if (!t || t->size == 0) return IMG_NO_MEMORY;
  // Zeroed memory gives a defined value to gaps left by seeking forward between writes.
  auto* block = static_cast<uint8_t*>(std::calloc(t->size, 1));
  if (!block) return IMG_NO_MEMORY;
  // Replays pieces in the order written, so where two overlap the later one wins, as it would in a
  // file.
  for (uint32_t i = 0; i < t->pieceCount; ++i)
    std::memcpy(block + t->pieces[i].position, t->pieces[i].bytes, t->pieces[i].count);
  *out = block;
  *size = t->size;
  return IMG_OK;
}

ImgIoCallbacks ImgMemSourceCallbacks(int32_t slot) {
  return {slot, ImgMemRead, nullptr, ImgMemSeek, ImgMemCloseSource};
}

ImgIoCallbacks ImgMemTargetCallbacks(int32_t slot) {
  return {slot, nullptr, ImgMemWrite, ImgMemSeekTarget, ImgMemCloseTarget};
}

// A path takes precedence over memory when both are set. The caller closes through io->close in
// either case, which also frees the slot of a memory source.
int32_t ImgOpenSource(const ImgSource& source, ImgIoCallbacks* io) {
  if (source.path) return ImgFileOpenRead(source.path, io);
  if (!source.memory) return IMG_CANNOT_OPEN;
  int32_t slot = ImgMemOpenSource(source.memory, source.memorySize, IMG_MEM_READ_ACCESS);
  if (slot < 0) return IMG_CANNOT_OPEN;
  *io = ImgMemSourceCallbacks(slot);
  return IMG_OK;
}

// Measures by seeking to the end and then back to where the source stood, so reading can continue
// undisturbed.
uint32_t ImgSourceSize(const ImgIoCallbacks& io) {
  uint32_t here = io.seek(io.handle, 0, 1);
  if (here == IMG_SEEK_FAILED) return IMG_SEEK_FAILED;
  uint32_t end = io.seek(io.handle, 0, 2);
  if (io.seek(io.handle, static_cast<int32_t>(here), 0) == IMG_SEEK_FAILED) return IMG_SEEK_FAILED;
  return end;
}

// ---- Descriptors ----

namespace {

// Depth n maps to bit n, for example 8 to 0x100, which lets a set of permitted depths travel as
// one mask. Depths outside 0 to 63 give 0 and so match no mask.
uint64_t DepthBit(int32_t depth) { return depth >= 0 && depth < 64 ? uint64_t{1} << depth : 0; }

bool KnownDepth(int32_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

int32_t GreyStep(int32_t depth) {
  // Each entry is 255 divided by the highest index of that depth, rounded down: depth 4 has
  // indexes to 15, and 255 / 15 = 17.
  static const int32_t steps[9] = {0, 255, 85, 36, 17, 8, 4, 2, 1};
  return depth >= 1 && depth <= 8 ? steps[depth] : 0;
}

// Rounds the row up to whole 4-byte units. Width 5 at depth 24 needs 120 bits: (120 + 31) / 8 =
// 18, and clearing the low two bits gives 16 bytes.
int64_t RowBytesFor(int64_t width, int32_t depth) { return ((width * depth + 31) / 8) & ~int64_t{3}; }

}  // namespace

// Header, palette and pixels share one zeroed block, in that order, so freeing the header releases
// everything. A 5 by 2 image at depth 24 takes 40 + 0 + 2 * 16 = 72 bytes. On failure the
// descriptor is left empty.
int32_t ImgDescriptorAlloc(ImgDescriptor* d, int32_t width, int32_t height, int32_t depth) {
  *d = {};
  if (!KnownDepth(depth)) return IMG_BAD_DEPTH;
  if (width <= 0 || height <= 0) return IMG_BAD_SIZE;
  // A request for 4 bits is stored with 8 bits per pixel; this must precede the palette and row
  // sizes, which derive from the depth.
  if (depth == 4) depth = 8;
  int32_t paletteCount = depth < 16 ? 1 << depth : 0;
  int64_t rowBytes = RowBytesFor(width, depth);  // at most 2^31 * 32 / 8: no overflow in 64 bits
  // Leaves room for the header and the largest palette, so the total fits in 32 signed bits.
  // Testing rowBytes first also bounds the product.
  if (rowBytes > INT32_MAX || rowBytes * height > INT32_MAX - 40 - 4 * 256) return IMG_NO_MEMORY;
  int64_t total = 40 + 4 * int64_t{paletteCount} + rowBytes * height;
  auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1));
  if (!block) return IMG_NO_MEMORY;
  auto* h = reinterpret_cast<ImgBitmapHeader*>(block);
  h->size = 40;
  h->width = width;
  h->height = height;
  h->planes = 1;
  h->bitCount = static_cast<uint16_t>(depth);
  h->sizeImage = static_cast<uint32_t>(rowBytes * height);
  h->clrUsed = h->clrImportant = static_cast<uint32_t>(paletteCount);
  d->header = h;
  d->palette = block + 40;
  d->paletteCount = paletteCount;
  // Needs the header, its colour count and the palette pointer set above; it does nothing at depth
  // 24.
  ImgDescriptorSetGreyRamp(d);
  d->pixels = d->palette + 4 * paletteCount;
  d->rowBytes = static_cast<int32_t>(rowBytes);
  d->right = width - 1;
  d->bottom = height - 1;
  return IMG_OK;
}

// Meant for descriptors from ImgDescriptorAlloc, whose header starts the block. Clearing the
// fields makes a second call on the same descriptor harmless.
void ImgDescriptorFree(ImgDescriptor* d) {
  if (!d->header) return;
  std::free(d->header);
  *d = {};
}

// Writes an even ramp from black for depths up to 8, such as 0, 17, 34 up to 255 for a full depth
// 4 palette. Depths 16 and 32 have no palette here, so only the flag records greyness.
void ImgDescriptorSetGreyRamp(ImgDescriptor* d) {
  ImgBitmapHeader* h = d->header;
  if (!h) return;
  int32_t depth = h->bitCount;
  if (depth == 16 || depth == 32) {
    d->flags |= IMG_DESCRIPTOR_GREY;
    return;
  }
  int32_t step = GreyStep(depth);
  if (!step) return;
  uint32_t n = h->clrUsed ? h->clrUsed : 1u << depth;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t v = static_cast<uint8_t>(i * step);
    uint8_t* e = d->palette + 4 * i;
    e[0] = e[1] = e[2] = v;
    e[3] = 0;
  }
  d->flags |= IMG_DESCRIPTOR_GREY;
}

// Besides checking, this puts reversed rectangle edges in order inside the caller's descriptor, so
// later code can rely on left <= right and top <= bottom. Size faults are reported before
// compression, and compression before depth.
int32_t ImgDescriptorValidate(ImgDescriptor* d, uint64_t allowedDepths) {
  if (!d || !d->pixels) return IMG_NULL_POINTER;
  const ImgBitmapHeader* h = d->header;
  if (!h) return IMG_BAD_SIZE;
  if (d->right < d->left) std::swap(d->left, d->right);
  if (d->bottom < d->top) std::swap(d->top, d->bottom);
  int32_t depth = h->bitCount;
  // Edges are inclusive, so the largest right edge accepted is 65534 at depth 1 and 32767
  // otherwise.
  int32_t maxRight = depth == 1 ? 65535 : 32768;
  if (d->left < 0 || d->top < 0 || d->right >= h->width || d->right >= maxRight || d->bottom >= 32768 ||
      d->bottom >= h->height || int64_t{d->rowBytes} < int64_t{h->width} * depth / 8)
    return IMG_BAD_SIZE;
  if (h->compression != 0) return IMG_COMPRESSED;
  if (!(allowedDepths & DepthBit(depth))) return IMG_BAD_DEPTH;
  return IMG_OK;
}

int32_t ImgDescriptorCheckBasic(ImgDescriptor* d) {
  return ImgDescriptorValidate(d, DepthBit(1) | DepthBit(8) | DepthBit(24));
}

int32_t ImgDescriptorCheckWide(ImgDescriptor* d) {
  return ImgDescriptorValidate(d, DepthBit(1) | DepthBit(8) | DepthBit(16) | DepthBit(24) | DepthBit(32));
}

int32_t ImgDescriptorCheckColour(ImgDescriptor* d) { return ImgDescriptorValidate(d, DepthBit(8) | DepthBit(24)); }

// A stored count of 0 stands for the full palette, 256 entries at depth 8; depths from 16 up then
// have none.
int32_t ImgDescriptorColoursUsed(const ImgBitmapHeader* h) {
  if (h->clrUsed) return static_cast<int32_t>(h->clrUsed);
  return h->bitCount < 16 ? 1 << h->bitCount : 0;
}

// Up to depth 8 the palette itself is compared with the exact ramp that ImgDescriptorSetGreyRamp
// writes, so a grey palette in another order, such as an inverted one, does not count.
int32_t ImgDescriptorIsGrey(const ImgDescriptor* d) {
  const ImgBitmapHeader* h = d->header;
  if (!h) return 0;
  if (h->bitCount == 16) return d->flags == IMG_DESCRIPTOR_GREY;
  int32_t step = GreyStep(h->bitCount);
  if (!step) return 0;
  int32_t n = ImgDescriptorColoursUsed(h);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = d->palette + 4 * i;
    if (e[0] != e[1] || e[1] != e[2] || e[0] != static_cast<uint8_t>(i * step)) return 0;
  }
  return 1;
}

// Compares extents only, not where the rectangles lie: columns 0 to 9 against 5 to 8 give min(9,
// 3) + 1 = 4. The 1 is added because edges are inclusive.
ImgSize ImgDescriptorOverlap(const ImgDescriptor* a, const ImgDescriptor* b) {
  int32_t w = std::min(a->right - a->left, b->right - b->left) + 1;
  int32_t h = std::min(a->bottom - a->top, b->bottom - b->top) + 1;
  return {std::max(w, 0), std::max(h, 0)};
}

// Rows are stored bottom-up: with height 10, y = 0 lies 9 rows into the pixels and y = 9 at their
// start. No range check is made on y.
uint8_t* ImgDescriptorRow(const ImgDescriptor* d, int32_t y) {
  return d->pixels + static_cast<ptrdiff_t>(d->header->height - 1 - y) * d->rowBytes;
}

// Mirrors the source rectangle top to bottom into the target rectangle, limited to their common
// size and starting at each one's top left corner. Both must have the same depth of 1, 8 or 24;
// there is no conversion.
int32_t ImgDescriptorFlip(ImgDescriptor* source, ImgDescriptor* target) {
  int32_t code = ImgDescriptorCheckBasic(source);
  if (code) return code;
  if ((code = ImgDescriptorCheckBasic(target))) return code;
  int32_t depth = source->header->bitCount;
  if (target->header->bitCount != depth) return IMG_BAD_DEPTH;
  ImgSize size = ImgDescriptorOverlap(source, target);
  if (size.width == 0 || size.height == 0) return IMG_OK;
  uint32_t bits = static_cast<uint32_t>(size.width) * static_cast<uint32_t>(depth);
  uint32_t bytes = (bits + 7) / 8;
  auto* buffer = static_cast<uint8_t*>(std::malloc(2 * size_t{bytes}));
  if (!buffer) return IMG_NO_MEMORY;
  uint8_t* upper = buffer;
  uint8_t* lower = buffer + bytes;
  // Columns become bit offsets so that one path serves all depths: left 3 at depth 24 is bit 72,
  // the start of byte 9.
  uint32_t sourceBit = static_cast<uint32_t>(source->left) * depth;
  uint32_t targetBit = static_cast<uint32_t>(target->left) * depth;
  // Both rows of a pair are read before either is written, so flipping in place works.
  for (int32_t k = 0; k < (size.height + 1) / 2; ++k) {
    int32_t m = size.height - 1 - k;
    ImgBitsRead(upper, ImgDescriptorRow(source, source->top + k), sourceBit, bits);
    ImgBitsRead(lower, ImgDescriptorRow(source, source->top + m), sourceBit, bits);
    ImgBitsWrite(ImgDescriptorRow(target, target->top + k), lower, targetBit, bits);
    ImgBitsWrite(ImgDescriptorRow(target, target->top + m), upper, targetBit, bits);
  }
  std::free(buffer);
  return IMG_OK;
}

// Copies the pointers, not the pixels, so both descriptors then share one block and only one of
// them may be freed.
void ImgDescriptorCopy(const ImgDescriptor* source, ImgDescriptor* target) { *target = *source; }

// ---- Bit rows ----

void ImgBitsRead(uint8_t* destination, const uint8_t* source, uint32_t firstBit, uint32_t count) {
  if (!count) return;
  const uint8_t* s = source + firstBit / 8;
  uint32_t shift = firstBit % 8;
  uint32_t bytes = (count + 7) / 8;
  if (shift == 0) {
    std::memcpy(destination, s, bytes);
  } else {
    uint32_t sourceBytes = (shift + count + 7) / 8;  // never read past the last source bit's byte
    for (uint32_t i = 0; i < bytes; ++i) {
      uint32_t hi = s[i];
      // With firstBit 3 and count 7 the bits span two source bytes: the low five bits of the first
      // are joined with the top three of the second.
      uint32_t lo = i + 1 < sourceBytes ? s[i + 1] : 0;
      destination[i] = static_cast<uint8_t>((hi << shift) | (lo >> (8 - shift)));
    }
  }
  // Clears the unused low bits of the last byte: for count 7 the shift leaves 0xFE in the low
  // byte, keeping the top seven.
  if (count % 8) destination[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (count % 8));
}

// Source bits start at the top of its first byte. Target bits outside the range keep their values,
// which protects neighbouring pixels in a shared byte; an aligned start copies whole bytes and
// handles only the remainder bit by bit.
void ImgBitsWrite(uint8_t* destination, const uint8_t* source, uint32_t firstBit, uint32_t count) {
  uint32_t i = 0;
  if (firstBit % 8 == 0) {
    std::memcpy(destination + firstBit / 8, source, count / 8);
    i = count / 8 * 8;
  }
  for (; i < count; ++i) {
    uint32_t bit = firstBit + i;
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if (source[i / 8] & (0x80 >> (i % 8)))
      destination[bit / 8] |= mask;
    else
      destination[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

// Sets bits and never clears any; limit is the first bit index that must stay untouched. From bit
// 5 with count 20, bits 5 to 7, then bytes 1 and 2, then bit 24 are set.
void ImgBitsFill(uint32_t firstBit, uint8_t* buffer, uint32_t count, uint32_t limit) {
  // If the sum wraps around 32 bits, the run reaches beyond any limit, so it ends at limit.
  uint32_t end = firstBit + count < firstBit ? limit : std::min(firstBit + count, limit);
  uint32_t bit = firstBit;
  // Bits up to a byte boundary, whole bytes, then the bits of the last byte.
  for (; bit < end && bit % 8; ++bit) buffer[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  if (bit < end && end - bit >= 8) {
    std::memset(buffer + bit / 8, 0xFF, (end - bit) / 8);
    bit += (end - bit) / 8 * 8;
  }
  for (; bit < end; ++bit) buffer[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

// Rows hold 4 bytes per pixel, so width 10 needs a pitch of at least 40 in magnitude. A negative
// pitch is accepted, and it is widened before negation because the lowest 32-bit value has no
// positive counterpart.
int32_t ImgCheckRows(const void* rows, int32_t pitch, int32_t width, int32_t height) {
  if (!rows) return IMG_NULL_POINTER;
  int64_t magnitude = pitch < 0 ? -int64_t{pitch} : pitch;
  if (width <= 0 || height <= 0 || magnitude < int64_t{width} * 4) return IMG_BAD_SIZE;
  return IMG_OK;
}
