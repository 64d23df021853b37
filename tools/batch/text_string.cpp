/*
 * Reference-counted text strings for the batch tools, with splicing, searching, comparing, word
 * taking and path joining on top. A StrObject is a view: a pointer and a length into a shared
 * StrBuffer, or into outside text when it has no buffer. Copies and substrings share the buffer,
 * and code about to write first makes sure that it is the sole user or builds a new buffer. Most
 * public functions resolve their sources first and the destination after them, so a destination
 * may be a source or a sentinel. Temporaries come from a pool of the calling thread and last until
 * StrTempFreeAll.
 */
#include "tools/batch/text_string.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/mem_alloc.h"

namespace {

// Compares the pointer's value as a signed number and never reads through it, so it must come
// before any access to a member.
bool IsSentinel(const StrObject* s) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(s)) <=
         static_cast<int64_t>(reinterpret_cast<uintptr_t>(STR_SAME_AS_SOURCE));
}

// A source: a sentinel reads as an empty string.
StrObject* Source(StrObject* s) { return IsSentinel(s) ? StrTempAlloc() : s; }
// A destination: STR_SAME_AS_SOURCE is the first source, any other sentinel a fresh temporary.
StrObject* Destination(StrObject* dst, StrObject* source) {
  // Callers without a source object pass null here, and then STR_SAME_AS_SOURCE yields a temporary
  // as well.
  if (dst == STR_SAME_AS_SOURCE && source) return source;
  return IsSentinel(dst) ? StrTempAlloc() : dst;
}

// ---- Character sets ----

constexpr std::array<uint8_t, 256> MakeSet(const char* members, size_t count) {
  std::array<uint8_t, 256> set{};
  for (size_t i = 0; i < count; ++i) set[static_cast<uint8_t>(members[i])] = 1;
  return set;
}
// The count of 7 is one more than the six characters written, which takes in the literal's own
// terminator.
constexpr std::array<uint8_t, 256> kTrimSet = MakeSet(" \r\n\t\x1A\b", 7);  // with the zero byte
// Narrower than the trim set: a zero byte or \x1A inside a text does not end a word, though it is
// trimmed from the ends.
constexpr std::array<uint8_t, 256> kWordSeparators = MakeSet(" \t\r\n\b", 5);

constexpr std::array<uint8_t, 256> kIdentity = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
  return table;
}();
// Folds a to z only; bytes from 128 up map to themselves, whatever the locale.
constexpr std::array<uint8_t, 256> kUpper = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
  return table;
}();

// The cast keeps a negative char from indexing before the table.
bool InTrimSet(char c) { return kTrimSet[static_cast<uint8_t>(c)]; }

// ---- Buffers ----

StrBuffer* NewBuffer(int32_t n) {
  // n counts the terminator, hence the limit of one above STR_MAX_LENGTH.
  if (n < 0 || n > STR_MAX_LENGTH + 1) return nullptr;
  // Rounds to a multiple of 16 with 17 to 32 bytes to spare, so short appends can stay in place: n
  // = 15 gives 32, n = 16 gives 48.
  const int32_t capacity = (n + 32) & ~15;
  // Header and characters share one block, so Release frees both with one call.
  void* block = MemAllocBlock(uint32_t(sizeof(StrBuffer)) + uint32_t(capacity));
  if (!block) return nullptr;
  StrBuffer* buffer = static_cast<StrBuffer*>(block);
  buffer->data = reinterpret_cast<char*>(buffer + 1);
  buffer->references = 1;
  buffer->capacity = capacity;
  return buffer;
}

// Null stands for text that no buffer owns, such as that of StrAttach, and there is nothing to
// count.
void Release(StrBuffer* buffer) {
  if (buffer && --buffer->references == 0) MemFreeBlock(buffer);
}

void Acquire(StrBuffer* buffer) {
  if (buffer) ++buffer->references;
}

// Tests against the whole capacity, not just the text in use, since a splice may overwrite any of
// it.
bool InsideBuffer(const StrBuffer* buffer, const char* p) {
  return buffer && p >= buffer->data && p < buffer->data + buffer->capacity;
}

// Makes s the only user of a buffer with room for n bytes and a terminator, and terminates its text.
bool MakePrivate(StrObject* s, int32_t n) {
  // The room asked for is never less than the present text, so nothing is cut off.
  if (n < s->length) n = s->length;
  StrBuffer* buffer = s->buffer;
  if (buffer && buffer->references == 1 && buffer->capacity > n) {
    char* text = const_cast<char*>(s->text);
    // A view may start inside its buffer, leaving too little room behind it. Capacity 32, text at
    // offset 10 and n = 25 would need 36 bytes, so the text slides to the front, where capacity >
    // n guarantees the fit.
    if (text - buffer->data + n + 1 > buffer->capacity) {
      std::memmove(buffer->data, text, size_t(s->length));
      text = buffer->data;
      s->text = text;
    }
    text[s->length] = 0;
    s->flags |= STR_TERMINATED;
    return true;
  }
  // On failure s is still untouched. The old buffer is released only after the copy, because
  // s->text may point into it.
  StrBuffer* fresh = NewBuffer(n + 1);
  if (!fresh) return false;
  if (s->length) std::memcpy(fresh->data, s->text, size_t(s->length));
  fresh->data[s->length] = 0;
  Release(buffer);
  s->buffer = fresh;
  s->text = fresh->data;
  s->flags |= STR_TERMINATED;
  return true;
}

// Makes dst a window on the text of s without copying; pos and count must already be clamped.
void SetView(StrObject* dst, const StrObject* s, int32_t pos, int32_t count) {
  if (count <= 0) {
    StrClear(dst);
    return;
  }
  const char* text = s->text + pos;
  StrBuffer* buffer = s->buffer;
  // Only a view that reaches the end of s can have the terminator right behind it.
  const uint32_t flags = pos + count == s->length ? (s->flags & STR_TERMINATED) : 0;
  // Acquired before the release: dst may hold the last reference to this very buffer.
  Acquire(buffer);
  Release(dst->buffer);
  dst->text = text;
  dst->length = count;
  dst->buffer = buffer;
  dst->flags = flags;
}

int32_t ClampPosition(int32_t pos, int32_t length) { return pos < 0 ? 0 : pos > length ? length : pos; }
// pos must be clamped first. Comparing with length - pos, not adding pos to count, keeps a huge
// count from overflowing: length 10, pos 3, count 100 gives 7.
int32_t ClampCount(int32_t count, int32_t pos, int32_t length) {
  return count < 0 ? 0 : count > length - pos ? length - pos : count;
}

// dst = the source text with [pos, pos + count) replaced by insert. In place when dst holds the source
// text in a private buffer that is large enough and the insert does not come from that buffer.
StrObject* SpliceRaw(StrObject* dst, const char* src, int32_t srcLength, int32_t pos, int32_t count, const char* insert,
                     int32_t insertLength) {
  // Summed in 64 bits so that two long texts cannot overflow; a result that is too long leaves dst
  // as it was.
  const int64_t newLength = int64_t(srcLength) - count + insertLength;
  if (newLength > STR_MAX_LENGTH) return dst;
  if (newLength == 0) {
    StrClear(dst);
    return dst;
  }
  const int32_t n = int32_t(newLength);
  StrBuffer* buffer = dst->buffer;
  const int32_t tail = srcLength - pos - count;
  // An insert from the same buffer must take the copying path, since moving the tail could
  // overwrite it before it is read.
  if (dst->text == src && dst->length == srcLength && buffer && buffer->references == 1 && buffer->capacity > n &&
      !InsideBuffer(buffer, insert)) {
    char* text = const_cast<char*>(src);
    if (text - buffer->data + n + 1 > buffer->capacity) {
      std::memmove(buffer->data, text, size_t(srcLength));
      text = buffer->data;
    }
    // The tail moves before the insert is written, or the insert could overwrite it. In "abcdef"
    // with pos 2, count 1 and insert "XY", the 3 bytes "def" move from 3 to 4, giving "abXYdef".
    std::memmove(text + pos + insertLength, text + pos + count, size_t(tail));
    if (insertLength) std::memcpy(text + pos, insert, size_t(insertLength));
    text[n] = 0;
    dst->text = text;
    dst->length = n;
    dst->flags |= STR_TERMINATED;
    return dst;
  }
  StrBuffer* fresh = NewBuffer(n + 1);
  if (!fresh) return dst;
  if (pos) std::memcpy(fresh->data, src, size_t(pos));
  if (insertLength) std::memcpy(fresh->data + pos, insert, size_t(insertLength));
  if (tail) std::memcpy(fresh->data + pos + insertLength, src + pos + count, size_t(tail));
  fresh->data[n] = 0;
  // Released only now, as src and insert may both lie in the old buffer.
  Release(buffer);
  dst->buffer = fresh;
  dst->text = fresh->data;
  dst->length = n;
  dst->flags = STR_TERMINATED;
  return dst;
}

// ---- Iterator steps ----

constexpr int32_t kNone = -1;

// From an opening quote, jumps past the closing one: in "a b" with its quotes, position 0 leads to
// 5. Other characters advance by one. last is inclusive, and a quote that is never closed gives
// kNone.
int32_t StepForwardQuoted(const char* data, int32_t p, int32_t last) {
  if (data[p] != '"') return p + 1;
  for (int32_t q = p + 1; q <= last; ++q)
    if (data[q] == '"') return q + 1;
  return kNone;
}

// The mirror of StepForwardQuoted. Stepping before position 0 also gives -1, the value of kNone,
// so either case ends the caller's loop.
int32_t StepBackQuoted(const char* data, int32_t p, int32_t first) {
  if (data[p] != '"') return p - 1;
  for (int32_t q = p - 1; q >= first; --q)
    if (data[q] == '"') return q - 1;
  return kNone;
}

// The caller guarantees that p + m stays within data. Both sides go through the table, so the case
// of t does not matter with kUpper.
bool MatchAt(const char* data, int32_t p, const char* t, int32_t m, const uint8_t* table) {
  for (int32_t i = 0; i < m; ++i)
    if (table[uint8_t(data[p + i])] != table[uint8_t(t[i])]) return false;
  return true;
}

// ---- Temporary pool ----

constexpr int32_t kSlotsPerBlock = 32;

// Each block is an allocation of its own, so growing the vector leaves the addresses of slots
// already handed out unchanged.
struct TempPool {
  std::vector<std::unique_ptr<StrObject[]>> blocks;
  int32_t used = 0;
  ~TempPool() { StrTempFreeAll(); }
};

// One pool per thread: StrTempFreeAll and StrTempInUse concern only the temporaries of the thread
// that calls them.
TempPool& Pool() {
  thread_local TempPool pool;
  return pool;
}

}  // namespace

// ---- Temporaries ----

StrObject* StrTempAlloc() {
  TempPool& pool = Pool();
  // Every block is full, or there is none yet. Otherwise used = 33 means block 1, slot 1.
  if (pool.used == int32_t(pool.blocks.size()) * kSlotsPerBlock)
    pool.blocks.push_back(std::make_unique<StrObject[]>(kSlotsPerBlock));
  StrObject* slot = &pool.blocks[size_t(pool.used / kSlotsPerBlock)][size_t(pool.used % kSlotsPerBlock)];
  ++pool.used;
  *slot = StrEmpty();
  return slot;
}

// Drops the texts but keeps the blocks, so the slots are handed out again: a pointer to a
// temporary must not be used after this call.
void StrTempFreeAll() {
  TempPool& pool = Pool();
  for (int32_t i = 0; i < pool.used; ++i) StrClear(&pool.blocks[size_t(i / kSlotsPerBlock)][size_t(i % kSlotsPerBlock)]);
  pool.used = 0;
}

int32_t StrTempInUse() { return Pool().used; }

const uint8_t* StrIdentityTable() { return kIdentity.data(); }
const uint8_t* StrUpperTable() { return kUpper.data(); }

// ---- Access ----

const char* StrGetText(StrObject* s) {
  s = Source(s);
  // An empty string may have no text pointer, so callers get a real empty one.
  if (s->length == 0) return "";
  // A view that ends inside its buffer has no zero behind it, and writing one would damage the
  // text of the others sharing it. So s moves to a buffer of its own; if that fails, the text
  // reads as empty.
  if (!(s->flags & STR_TERMINATED) && !MakePrivate(s, s->length)) return "";
  return s->text;
}

// Makes no copy, so the result need not end in a zero; use it only with the length.
const char* StrGetTextLength(StrObject* s, int32_t* length) {
  s = Source(s);
  *length = s->length;
  return s->length ? s->text : "";
}

int32_t StrGetLength(const StrObject* s) { return IsSentinel(s) ? 0 : s->length; }

char StrGetChar(const StrObject* s, int32_t i) {
  if (IsSentinel(s) || s->length == 0) return 0;
  // STR_TO_END picks the last character; any other index outside the text gives 0.
  if (i == STR_TO_END) i = s->length - 1;
  return i >= 0 && i < s->length ? s->text[i] : 0;
}

// Gives room for n characters and a terminator, keeping the present text. After writing through
// the pointer, the caller must call StrSyncLength or StrSetLength, as the length is not updated
// here.
char* StrGetBuffer(StrObject* s, int32_t n) {
  if (IsSentinel(s) || n < 0 || !MakePrivate(s, n)) return nullptr;
  return const_cast<char*>(s->text);
}

// Takes the length from the first zero byte after a write into StrGetBuffer's memory. It writes a
// terminator without looking at the reference count, so the buffer must still be private.
void StrSyncLength(StrObject* s) {
  if (IsSentinel(s) || !s->buffer) return;
  const int32_t room = s->buffer->capacity - int32_t(s->text - s->buffer->data);
  // Looks at room - 1 bytes at most, which leaves a place for the terminator when the writer put
  // none.
  s->length = int32_t(strnlen(s->text, size_t(room - 1)));
  const_cast<char*>(s->text)[s->length] = 0;
  s->flags |= STR_TERMINATED;
}

// With a buffer the text may grow up to its room; attached text can only shrink. No zero is
// written, as the buffer may be shared: clearing the flag makes StrGetText add one when needed.
void StrSetLength(StrObject* s, int32_t n) {
  if (IsSentinel(s)) return;
  const int32_t room = s->buffer ? s->buffer->capacity - int32_t(s->text - s->buffer->data) - 1 : s->length;
  s->length = ClampPosition(n, room);
  s->flags &= ~STR_TERMINATED;
}

// ---- Setting ----

StrObject* StrAssign(StrObject* dst, StrObject* src) {
  src = Source(src);
  dst = Destination(dst, src);
  if (dst == src) return dst;
  if (src->length == 0) {
    StrClear(dst);
    return dst;
  }
  // Shares the buffer instead of copying. Acquiring first matters when dst and src already use the
  // same one.
  Acquire(src->buffer);
  Release(dst->buffer);
  *dst = *src;
  return dst;
}

void StrClear(StrObject* s) {
  if (IsSentinel(s)) return;
  Release(s->buffer);
  *s = StrEmpty();
}

// Refers to the caller's text without copying it, so that text must outlive dst and every view
// taken from it. With no buffer, a later change copies the text first. Null or too long a text
// leaves dst empty.
StrObject* StrAttach(StrObject* dst, const char* text) {
  dst = Destination(dst, nullptr);
  StrClear(dst);
  const size_t length = text ? std::strlen(text) : 0;
  if (length && length <= size_t(STR_MAX_LENGTH)) *dst = StrObject{text, int32_t(length), nullptr, STR_TERMINATED};
  return dst;
}

StrObject* StrSetText(StrObject* dst, const char* text, int32_t n) {
  dst = Destination(dst, nullptr);
  const int32_t length = text && n > 0 ? int32_t(strnlen(text, size_t(n))) : 0;
  // Replaces the whole present text, reusing a private buffer if it is large enough. Text taken
  // from dst's own buffer also works, as SpliceRaw then builds a new one.
  return SpliceRaw(dst, dst->text, dst->length, 0, dst->length, text, length);
}

StrObject* StrSetNumber(StrObject* dst, uint32_t v) {
  char digits[16];
  // Right-aligned in ten columns, the width of the largest uint32_t: 42 becomes eight spaces and
  // "42".
  std::snprintf(digits, sizeof digits, "%10u", v);
  return StrSetText(dst, digits, 10);
}

// ---- Building ----

StrObject* StrConcat(StrObject* dst, StrObject* a, StrObject* b) {
  a = Source(a);
  b = Source(b);
  dst = Destination(dst, a);
  // With one side empty the result shares the other's buffer and nothing is copied.
  if (b->length == 0) return StrAssign(dst, a);
  if (a->length == 0) return StrAssign(dst, b);
  return SpliceRaw(dst, a->text, a->length, a->length, 0, b->text, b->length);
}

// s is resolved here because its length is needed as the insert position.
StrObject* StrConcatText(StrObject* dst, StrObject* s, const char* text) {
  s = Source(s);
  return StrInsertText(dst, s, s->length, text);
}

StrObject* StrInsertText(StrObject* dst, StrObject* s, int32_t pos, const char* text) {
  s = Source(s);
  dst = Destination(dst, s);
  const size_t length = text ? std::strlen(text) : 0;
  if (length == 0) return StrAssign(dst, s);
  if (length > size_t(STR_MAX_LENGTH)) return dst;
  pos = ClampPosition(pos, s->length);
  return SpliceRaw(dst, s->text, s->length, pos, 0, text, int32_t(length));
}

// Copies no characters: the result is a view that keeps the whole source buffer alive.
StrObject* StrMid(StrObject* dst, StrObject* s, int32_t pos, int32_t count) {
  s = Source(s);
  dst = Destination(dst, s);
  pos = ClampPosition(pos, s->length);
  count = ClampCount(count, pos, s->length);
  const StrObject source = *s;  // dst may be s
  SetView(dst, &source, pos, count);
  return dst;
}

StrObject* StrRemove(StrObject* dst, StrObject* s, int32_t pos, int32_t count) {
  return StrSplice(dst, s, pos, count, nullptr, 0);
}

StrObject* StrSplice(StrObject* dst, StrObject* s, int32_t pos, int32_t count, const char* text, int32_t n) {
  s = Source(s);
  dst = Destination(dst, s);
  pos = ClampPosition(pos, s->length);
  count = ClampCount(count, pos, s->length);
  if (n < 0 || !text) n = 0;
  // Removing from either end only narrows the view: "abcdef" without its first 2 is the view from
  // 2, "cdef". A removal in the middle has to join two parts and goes to SpliceRaw.
  if (n == 0) {
    if (count == 0) return StrAssign(dst, s);
    if (pos == 0) return StrMid(dst, s, count, STR_TO_END);
    if (pos + count == s->length) return StrMid(dst, s, 0, pos);
  }
  return SpliceRaw(dst, s->text, s->length, pos, count, text, n);
}

// Stops at a zero byte within the n characters, where StrSplice takes exactly n bytes.
StrObject* StrSpliceText(StrObject* dst, StrObject* s, int32_t pos, int32_t count, const char* text, int32_t n) {
  const int32_t length = text && n > 0 ? int32_t(strnlen(text, size_t(n))) : 0;
  return StrSplice(dst, s, pos, count, text, length);
}

StrObject* StrReplaceAll(StrObject* dst, StrObject* s, int32_t start, StrObject* find, StrObject* repl, uint32_t flags) {
  s = Source(s);
  find = Source(find);
  repl = Source(repl);
  dst = StrAssign(Destination(dst, s), s);
  if (find->length == 0) return dst;
  // Where the search resumes, relative to the inserted text.
  const int32_t inside = StrSearch(repl->text, repl->length, STR_TO_END, find->text, find->length, flags | STR_BACKWARDS);
  // Resumes just after the start of the last find inside repl, so an inserted copy is not replaced
  // again: "a" to "aa" resumes at 2. Without such a copy the search stays where it was, so
  // replacing two spaces by one shrinks a whole run to a single space.
  const int32_t resume = inside < 0 ? 0 : inside + 1;
  for (int32_t pos = start;;) {
    const int32_t found = StrSearch(dst->text, dst->length, pos, find->text, find->length, flags & ~STR_BACKWARDS);
    if (found < 0) break;
    // The length alone cannot reveal a failed splice when find and repl are equally long, hence
    // the comparison of bytes as well.
    const int32_t expected = dst->length - find->length + repl->length;
    StrSplice(dst, dst, found, find->length, repl->text, repl->length);
    // A buffer that could not be made leaves the text as it was: stop rather than find it again.
    if (dst->length != expected || (repl->length && std::memcmp(dst->text + found, repl->text, size_t(repl->length))))
      break;
    pos = found + resume;
  }
  return dst;
}

StrObject* StrReplaceAllText(StrObject* dst, StrObject* s, int32_t start, const char* find, const char* repl,
                             uint32_t flags) {
  // Both only refer to the caller's text and own no buffer, so they need no clearing.
  StrObject findString = StrEmpty(), replString = StrEmpty();
  StrAttach(&findString, find);
  StrAttach(&replString, repl);
  return StrReplaceAll(dst, s, start, &findString, &replString, flags);
}

StrObject* StrTranslate(StrObject* dst, StrObject* s, const uint8_t* table) {
  s = Source(s);
  dst = StrAssign(Destination(dst, s), s);
  // After StrAssign dst may share its buffer with s; the private copy keeps s unchanged. If it
  // cannot be made, the text comes back untranslated.
  if (dst->length == 0 || !MakePrivate(dst, dst->length)) return dst;
  char* text = const_cast<char*>(dst->text);
  for (int32_t i = 0; i < dst->length; ++i) text[i] = char(table[uint8_t(text[i])]);
  return dst;
}

StrObject* StrToUpper(StrObject* dst, StrObject* s) { return StrTranslate(dst, s, kUpper.data()); }

StrObject* StrTrim(StrObject* dst, StrObject* s) {
  s = Source(s);
  const int32_t first = StrScanLeading(s->text, s->length);
  const int32_t last = StrScanTrailing(s->text, s->length);
  // For a text of nothing but trimmed characters first is n and last is -1, so the count is
  // negative or zero and StrMid clamps it to an empty result.
  return StrMid(dst, s, first, last - first + 1);
}

// Each end loses at most one quote, whether or not the other end has one. A lone quote gives an
// empty string, since end is then no longer above first.
StrObject* StrStripQuotes(StrObject* dst, StrObject* s) {
  s = Source(s);
  int32_t first = 0, end = s->length;
  if (end > 0 && s->text[0] == '"') first = 1;
  if (end > first && s->text[end - 1] == '"') --end;
  return StrMid(dst, s, first, end - first);
}

// ---- Words and paths ----

namespace {

// Cuts the first word off s into dst and leaves the trimmed rest in s, so repeated calls walk
// along a line. dst must be another object than s, as the rest is written last.
StrObject* TakeWord(StrObject* dst, StrObject* s, bool argument) {
  s = Source(s);
  dst = Destination(dst, s);
  StrTrim(s, s);
  const char* data = s->text;
  const int32_t n = s->length;
  int32_t p = 0;
  // For an argument, a quoted run is passed in one step, so its spaces do not end the word: "my
  // file.kv2" in quotes followed by /L stops at 13, behind the closing quote.
  while (p != kNone && p < n && !kWordSeparators[uint8_t(data[p])])
    p = argument ? StepForwardQuoted(data, p, n - 1) : p + 1;
  // No separator, or a quote that is never closed: everything left is the word.
  if (p == kNone || p >= n) {
    StrAssign(dst, s);
    StrClear(s);
  } else {
    // The rest gets a view of its own because s must keep its text until the word has been taken
    // from it. StrClear gives its reference back.
    StrObject rest = StrEmpty();
    StrMid(&rest, s, p + 1, STR_TO_END);
    StrMid(dst, s, 0, p);
    StrTrim(dst, dst);
    StrTrim(s, &rest);
    StrClear(&rest);
  }
  // Quotes come off last, since they were needed to find the end of the argument.
  if (argument) StrStripQuotes(dst, dst);
  return dst;
}

}  // namespace

StrObject* StrTakeWord(StrObject* dst, StrObject* s) { return TakeWord(dst, s, false); }
StrObject* StrTakeArgument(StrObject* dst, StrObject* s) { return TakeWord(dst, s, true); }

// Skips everything before the first digit, a minus sign included: "Wait 5 m" gives 5, "-5" gives
// 5, and no digit gives 0. Larger numbers stop at UINT32_MAX; the 64-bit value cannot overflow, as
// it is checked after each digit.
uint32_t StrParseFirstInt(StrObject* s) {
  s = Source(s);
  int32_t i = 0;
  while (i < s->length && (s->text[i] < '0' || s->text[i] > '9')) ++i;
  uint64_t value = 0;
  for (; i < s->length && s->text[i] >= '0' && s->text[i] <= '9'; ++i) {
    value = value * 10 + uint32_t(s->text[i] - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return uint32_t(value);
}

StrObject* StrPathGetDir(StrObject* dst, StrObject* s) {
  s = Source(s);
  int32_t p = s->length - 1;
  while (p >= 0 && s->text[p] != '\\' && s->text[p] != '/' && s->text[p] != ':') --p;
  if (p < 0) {
    dst = Destination(dst, s);
    StrClear(dst);
    return dst;
  }
  // A root keeps its separator, as "C:" alone would mean the drive's current folder: "C:\a.kv2"
  // gives "C:\" and "/a.kv2" gives "/". Deeper down it goes: "C:\b\a.kv2" gives "C:\b".
  const bool keepRoot = p == 0 || (p == 2 && (s->text[1] == ':' || s->text[1] == s->text[0]));
  return StrMid(dst, s, 0, keepRoot ? p + 1 : p);
}

namespace {

// A colon does not count here, though StrPathGetDir cuts at one.
bool IsFolderSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

StrObject* StrPathJoin(StrObject* dst, StrObject* folder, StrObject* name) {
  folder = Source(folder);
  name = Source(name);
  if (name->length == 0) return StrAssign(Destination(dst, folder), folder);
  // Without a folder the name must stay relative, so its leading separators go: "/a.png" becomes
  // "a.png". StrPathAppend would put a slash in front instead.
  if (folder->length == 0) {
    int32_t skip = 0;
    while (skip < name->length && IsFolderSeparator(name->text[skip])) ++skip;
    return StrMid(Destination(dst, folder), name, skip, STR_TO_END);
  }
  return StrPathAppend(dst, folder, name);
}

// Leaves one separator at the joint when each side brings one or neither does: "a/" with "/b" and
// "a" with "b" both give "a/b". An empty name still gets the slash, "a/".
StrObject* StrPathAppend(StrObject* dst, StrObject* folder, StrObject* name) {
  folder = Source(folder);
  name = Source(name);
  dst = Destination(dst, folder);
  const bool folderEnds = folder->length && IsFolderSeparator(folder->text[folder->length - 1]);
  const bool nameStarts = name->length && IsFolderSeparator(name->text[0]);
  // Built apart from dst, which may be folder or name. While head shares the folder's buffer,
  // appending the slash makes a copy, so the folder's text stays intact.
  StrObject head = StrEmpty();
  StrMid(&head, folder, 0, folderEnds && nameStarts ? folder->length - 1 : folder->length);
  if (!folderEnds && !nameStarts) StrConcatText(&head, &head, "/");
  StrConcat(dst, &head, name);
  StrClear(&head);
  return dst;
}

// ---- Comparing and searching ----

int32_t StrCompareEx(const char* a, int32_t na, const char* b, int32_t nb, uint32_t flags) {
  const auto trim = [](const char*& p, int32_t& n) {
    const int32_t first = StrScanLeading(p, n), last = StrScanTrailing(p, n);
    p += first;
    n = last >= first ? last - first + 1 : 0;
  };
  // Narrows only the local pointer and length. Trimming runs again once the quotes are off,
  // because they may enclose blanks of their own.
  const auto adjust = [flags, trim](const char*& p, int32_t& n) {
    if (flags & STR_IGNORE_TRIM) trim(p, n);
    if (flags & STR_IGNORE_QUOTES) {
      if (n > 0 && p[0] == '"') ++p, --n;
      if (n > 0 && p[n - 1] == '"') --n;
      if (flags & STR_IGNORE_TRIM) trim(p, n);
    }
  };
  adjust(a, na);
  adjust(b, nb);
  // An empty text sorts first; returning here also keeps a null pointer away from the byte
  // comparison.
  if (na == 0 || nb == 0) return na ? 1 : nb ? -1 : 0;
  const uint8_t* table = flags & STR_IGNORE_CASE ? kUpper.data() : kIdentity.data();
  const int32_t common = na < nb ? na : nb;
  const int32_t difference = StrCompareBytes(a, b, common, table);
  if (difference) return difference;
  // When one text begins with the other, the shorter sorts first: "ab" before "abc".
  return na == nb ? 0 : na < nb ? -1 : 1;
}

int32_t StrCompare(StrObject* a, StrObject* b, uint32_t flags) {
  a = Source(a);
  b = Source(b);
  return StrCompareEx(a->text, a->length, b->text, b->length, flags);
}

int32_t StrCompareText(StrObject* s, const char* text, uint32_t flags) {
  s = Source(s);
  const size_t length = text ? strnlen(text, size_t(STR_MAX_LENGTH)) : 0;
  return StrCompareEx(s->text, s->length, text, int32_t(length), flags);
}

int32_t StrCompareAt(StrObject* a, int32_t pa, StrObject* b, int32_t pb, int32_t count, uint32_t flags) {
  // A negative position, such as the -1 of a failed StrFind, decides the order by itself, and pa
  // is looked at first.
  if (pa < 0) return -1;
  if (pb < 0) return 1;
  a = Source(a);
  b = Source(b);
  pa = ClampPosition(pa, a->length);
  pb = ClampPosition(pb, b->length);
  return StrCompareEx(a->text + pa, ClampCount(count, pa, a->length), b->text + pb, ClampCount(count, pb, b->length),
                      flags);
}

int32_t StrCompareBytes(const char* a, const char* b, int32_t n, const uint8_t* table) {
  for (int32_t i = 0; i < n; ++i) {
    // Bytes compare as signed, so those from 128 up sort before ASCII: 0xE9 against 'a' is -23 -
    // 97 = -120. Only the sign and zero matter to callers.
    const int8_t x = int8_t(table[uint8_t(a[i])]), y = int8_t(table[uint8_t(b[i])]);
    if (x != y) return int32_t(x) - int32_t(y);
  }
  return 0;
}

// Returns the position where the match begins, or -1. Going backwards, start is the last position
// the match may cover: "abc" in "abcabc" from 4 is found at 0, because the second copy reaches 5.
int32_t StrSearch(const char* data, int32_t n, int32_t start, const char* t, int32_t m, uint32_t flags) {
  const uint8_t* table = flags & STR_IGNORE_CASE ? kUpper.data() : kIdentity.data();
  const bool quoted = flags & STR_SKIP_QUOTED;
  if (flags & STR_BACKWARDS) {
    if (start < 0 || n <= 0) return -1;
    int32_t last = start < n ? start : n - 1;
    if (m <= 0) return last;
    while (last != kNone && last >= 0) {
      const int32_t p = last - m + 1;
      if (p < 0) return -1;
      // STR_NOT_CHAR looks for the first byte that differs, and works for a single character only.
      // StrFind and StrFindText mask it out; StrFindChar lets it through.
      if ((flags & STR_NOT_CHAR) && m == 1 ? table[uint8_t(data[last])] != table[uint8_t(t[0])]
                                           : MatchAt(data, p, t, m, table))
        return p;
      last = quoted ? StepBackQuoted(data, last, 0) : last - 1;
    }
    return -1;
  }
  if (start < 0) start = 0;
  // An empty t is found at start, even in an empty text when start is 0, but not at or beyond the
  // end otherwise.
  if (m <= 0) return start == 0 ? 0 : start < n ? start : -1;
  if (!(flags & (STR_IGNORE_CASE | STR_SKIP_QUOTED | STR_NOT_CHAR))) {
    // A plain forward search: the C library's scans.
    for (int32_t p = start; p + m <= n;) {
      // The count covers only the places where t still fits: n = 10, m = 3, p = 2 scans 6 bytes,
      // positions 2 to 7.
      const void* first = std::memchr(data + p, t[0], size_t(n - m + 1 - p));
      if (!first) return -1;
      p = int32_t(static_cast<const char*>(first) - data);
      int32_t same = 1;
      while (same < m && data[p + same] == t[same]) ++same;
      if (same == m) return p;
      ++p;
    }
    return -1;
  }
  for (int32_t p = start; p != kNone && p + m <= n;) {
    if ((flags & STR_NOT_CHAR) && m == 1 ? table[uint8_t(data[p])] != table[uint8_t(t[0])] : MatchAt(data, p, t, m, table))
      return p;
    // The match is tried before the step, so t may begin at an opening quote, but not inside the
    // quotes. An unclosed quote ends the search.
    p = quoted ? StepForwardQuoted(data, p, n - 1) : p + 1;
  }
  return -1;
}

int32_t StrFind(StrObject* s, int32_t start, StrObject* t, uint32_t flags) {
  s = Source(s);
  t = Source(t);
  return StrSearch(s->text, s->length, start, t->text, t->length, flags & ~STR_NOT_CHAR);
}

int32_t StrFindText(StrObject* s, int32_t start, const char* text, uint32_t flags) {
  s = Source(s);
  const size_t length = text ? strnlen(text, size_t(STR_MAX_LENGTH)) : 0;
  return StrSearch(s->text, s->length, start, text, int32_t(length), flags & ~STR_NOT_CHAR);
}

int32_t StrFindChar(StrObject* s, int32_t start, char c, uint32_t flags) {
  s = Source(s);
  return StrSearch(s->text, s->length, start, &c, 1, flags);
}

// Gives the index of the first character to keep, or n when there is none.
int32_t StrScanLeading(const char* data, int32_t n) {
  int32_t i = 0;
  while (i < n && InTrimSet(data[i])) ++i;
  return i;
}

// Gives the index of the last character to keep, or -1 when there is none; callers turn the pair
// into a length with last - first + 1.
int32_t StrScanTrailing(const char* data, int32_t n) {
  int32_t i = n - 1;
  while (i >= 0 && InTrimSet(data[i])) --i;
  return i;
}
