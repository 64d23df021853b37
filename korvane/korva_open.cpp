// Opening and closing Korvane files and the entry points that work on an open handle.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/kivo_io.h"
#include "kivo/runtime/sound_output.h"
#include "korvane/korva_audio.h"
#include "korvane/korva_internal.h"
#include "korvane/korva_sound.h"
#include "korvane/korva_video.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Kept in the header's own form (negative for a frame time) and shared by the whole process.
// KorvaOpen copies both globals into the handle, so a change reaches only files opened afterwards.
int32_t gRateOverride = 0;
int32_t gSimulatedSpeed = 0;

// Staying below 2^32 lets the 32-bit frame offsets and the casts of the sum hold without wrapping.
constexpr uint64_t kMaxFrameData = 0xFFEFFFFF;

// One block holds a 4-byte size word per entry, then a type byte per entry, plus 4 bytes more:
// three entries take 19.
uint64_t EntryBytes(const KorvaHandle* h) { return 5 * uint64_t(KorvaTableEntries(h->header)) + 4; }

// The file's bytes from its start; all ones when its size cannot be had.
uint64_t SourceSize(const KorvaHandle* h, uint64_t reportedSize) {
  if (h->memory) return h->memoryBytes;
  // The subtraction is clamped, so a descriptor positioned past its end counts as zero bytes
  // instead of wrapping to a huge size. A 1000-byte file handed in at position 300 has 700.
  return reportedSize ? reportedSize - std::min(reportedSize, h->fileStart) : ~uint64_t(0);
}

// Reads exactly `bytes` at the file position before the ring exists; false when short.
bool ReadExactly(KorvaHandle* h, uint8_t* destination, uint64_t bytes) {
  return KorvaRead(h, destination, bytes) == bytes && !h->readError;
}

// The sizes, the busiest second and the buffering of step 8 and 9 of the open.
bool SizeUp(KorvaHandle* h, uint32_t entries, uint64_t available, int32_t extraMemory, uint64_t* total) {
  // The sum is 64 bits wide so that large sizes cannot wrap it back under the limit tested below.
  uint64_t sum = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    const uint32_t size = h->frameSizes[e] & KORVA_SIZE_MASK;
    sum += size;
    h->largestFrame = std::max(h->largestFrame, size);
  }
  if (sum > kMaxFrameData) return false;
  // Where each chunk starts in the frame data, so that a seek costs no sum over the frames before it.
  h->frameOffsets = static_cast<uint32_t*>(KorvaAllocate(h, 4 * uint64_t(entries)));
  if (!h->frameOffsets) return false;
  // `at` may be 32 bits wide because the sum has passed the limit already. Sizes 64, 68 and 72
  // give offsets 0, 64 and 132.
  for (uint32_t e = 0, at = 0; e < entries; ++e) {
    h->frameOffsets[e] = at;
    at += h->frameSizes[e] & KORVA_SIZE_MASK;
  }
  *total = sum;
  h->averageFrameSize = uint32_t(sum / entries);
  // Frame times count hundredths of a millisecond: 4000 is 40 ms and gives 25 frames a second.
  // Frames longer than a second still get a window of one.
  const uint32_t perSecond = std::max<uint32_t>(1, h->frameTime ? 100000 / h->frameTime : 100000);
  // A window of one second slides over the sizes, adding the newest and dropping the oldest. With
  // 60 frames of 100 bytes, 1000 each at 40 to 44, and 25 a second, the best window is frames 20
  // to 44 with 7000 bytes, stored with the 1-based start 21. A tie keeps the earlier window.
  if (perSecond < entries) {
    uint64_t window = 0, best = 0;
    uint32_t bestStart = 0;
    for (uint32_t e = 0; e < entries; ++e) {
      window += h->frameSizes[e] & KORVA_SIZE_MASK;
      if (e >= perSecond) window -= h->frameSizes[e - perSecond] & KORVA_SIZE_MASK;
      if (e + 1 >= perSecond && window > best) {
        best = window;
        bestStart = e + 1 - perSecond;
      }
    }
    h->peakOneSecondBytes = uint32_t(best);
    h->peakOneSecondStart = int32_t(bestStart + 1);
  } else {
    h->peakOneSecondBytes = uint32_t(sum);
    h->peakOneSecondStart = 1;
  }
  // A preloaded file needs no ring, so ringSize stays zero. The offsets and statistics above are
  // needed either way.
  if (h->openFlags & KORVA_OPEN_PRELOAD) return true;
  int64_t request = extraMemory;
  // -1 picks the size here: the busiest second, at most a quarter of the frame data, but never
  // below 12288. For ten frames of 15364 bytes in total the quarter is 3841, so 12288 is used.
  if (extraMemory == -1) {
    request = h->frameTime ? h->peakOneSecondBytes : 0x3000;
    request = std::max<int64_t>(std::min<int64_t>(request, int64_t(sum / 4)), 0x3000);
  }
  // Other negative requests count as zero. The size is rounded up to whole blocks, so 12000
  // becomes 12288.
  uint64_t ring = uint64_t(std::max<int64_t>(request, 0) + KorvaRingBlock - 1) / KorvaRingBlock * KorvaRingBlock;
  if (ring < 8192) ring = 8192;
  // A ring of four fifths of the data or more gives way to loading everything. With a ring of
  // 12288, 15360 bytes are preloaded (15360 - 3072 = 12288), while 15364 bytes are streamed.
  if (ring >= sum - sum / 5) {
    h->openFlags |= KORVA_OPEN_PRELOAD;
    return true;
  }
  // No more ring or chunk buffer than the file can fill: a chunk past its end is a short read.
  const uint64_t data = available == ~uint64_t(0) ? sum : available - std::min(available, h->firstFrameOffset);
  // The table's sizes are only claims. A small file whose table claims gigabytes still gets a ring
  // of 8192 and a chunk buffer no larger than its own data.
  ring = std::min(ring, std::max<uint64_t>(8192, (data + KorvaRingBlock - 1) / KorvaRingBlock * KorvaRingBlock));
  h->ringSize = int32_t(ring);
  h->chunkBufferSize = uint32_t(std::min<uint64_t>(h->largestFrame, data));
  return true;
}

// Whether the frame data the file holds can hold `entries` frames of its picture size at all, so that a
// damaged size is refused before a picture buffer of that size is made and decoded. (No product
// wraps: a shortest code of d bits needs 2^d nodes, so a block's cheapest bits stay below 200.)
bool FramesFit(const KorvaHandle* h, uint32_t entries, uint64_t total, uint64_t available) {
  // The subtraction cannot wrap, since KorvaOpen has already checked that the first frame offset
  // lies within the file. With an unknown file size the table's total is used.
  const uint64_t held = available == ~uint64_t(0) ? total : std::min(total, available - h->firstFrameOffset);
  // Only whole 4 x 4 blocks count, so a picture 3 pixels wide has none and needs no data.
  const uint64_t blocks = uint64_t(h->header.width / 4) * (h->header.height / 4);
  return KorvaLeastFrameBits(h->trees, blocks, KorvaIsVersion4(h->header)) * entries <= held * 8;
}

}  // namespace

// A request for zero bytes still asks for one, so null means failure and nothing else. Whatever is
// given back before the close should go through KorvaRelease to keep memoryNow right.
void* KorvaAllocate(KorvaHandle* h, uint64_t bytes) {
  void* block = MemAlloc(std::max<uint64_t>(bytes, 1));
  if (block) {
    h->memoryNow += uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
    h->memoryPeak = std::max(h->memoryPeak, h->memoryNow);
  }
  return block;
}

// `bytes` must be the size given to KorvaAllocate. Both clamp it the same way, so the two cancel
// out.
void KorvaRelease(KorvaHandle* h, void* block, uint64_t bytes) {
  if (!block) return;
  MemFree(block);
  h->memoryNow -= uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
}

uint32_t KorvaNowMs() { return KivoIoClockNow().nowMs(); }

// Ends the timing that KorvaDoFrame began and ranks the frame among the two slowest. It clears
// frameStarted, so calling it again before the next KorvaDoFrame changes nothing. Unsigned
// differences stay right when the millisecond clock wraps.
void KorvaCloseFrameTiming(KorvaHandle* h) {
  if (!h->frameStarted) return;
  const uint32_t now = KorvaNowMs(), took = now - h->frameStartTime, frame = h->currentFrame + 1;
  // Frames are numbered from 1 here, and 0 means none yet. Times of 10, 30 and 20 ms for frames 1,
  // 2 and 3 leave frame 2 slowest and frame 3 second.
  if (took > h->slowestMs || h->slowestFrame == 0) {
    // When a looping video makes the same frame slowest again, only its time is updated; otherwise
    // it would take both places.
    if (h->slowestFrame != frame) {
      h->secondSlowestMs = h->slowestMs;
      h->secondSlowestFrame = h->slowestFrame;
    }
    h->slowestMs = took;
    h->slowestFrame = frame;
  } else if (took > h->secondSlowestMs && frame != h->slowestFrame) {
    h->secondSlowestMs = took;
    h->secondSlowestFrame = frame;
  }
  // While videoTiming is set, video time runs from the end of the sound feed until this call, not
  // just to the end of decoding.
  if (h->videoTiming) h->videoMs += now - h->videoStartTime;
  h->frameStarted = h->videoTiming = 0;
  h->frameStartTime = h->videoStartTime = 0;
}

// Picks the source (memory, then descriptor, then name), reads header, tables and trees in file
// order, then either holds all frame data or sets up a ring. Once the handle exists, a failure
// goes through `ok` to a single KorvaClose and returns null. extraMemory is the wanted ring size,
// with -1 for an automatic one.
KorvaHandle* KorvaOpen(const KorvaSource& source, uint32_t flags, int32_t extraMemory) {
  const uint32_t openStart = KorvaNowMs();
  int fd = -1;
  uint64_t fileStart = 0, reportedSize = 0;
  if (source.memory || (flags & KORVA_OPEN_MEMORY)) {
    // A memory flag without usable memory refuses the open and does not fall back to the
    // descriptor or the name.
    if (!source.memory || source.bytes == 0) return nullptr;
    flags |= KORVA_OPEN_MEMORY | KORVA_OPEN_PRELOAD;
  } else if (source.descriptor >= 0 || (flags & KORVA_OPEN_FILE_HANDLE)) {
    if (source.descriptor < 0) return nullptr;
    fd = source.descriptor;
    flags |= KORVA_OPEN_FILE_HANDLE;
    // lseek fails on a pipe, and the start is then taken as 0. Only a regular file's st_size is
    // used; otherwise the size stays 0, which SourceSize turns into unknown.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    fileStart = at > 0 ? uint64_t(at) : 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) reportedSize = uint64_t(st.st_size);
  } else {
    if (!source.name || !KivoFileOps().open(&fd, source.name, &reportedSize)) return nullptr;
  }

  auto* h = static_cast<KorvaHandle*>(MemAlloc(sizeof(KorvaHandle)));
  if (!h) {
    // A descriptor handed in stays the caller's, even when the open fails.
    if (fd >= 0 && !(flags & KORVA_OPEN_FILE_HANDLE)) KivoFileOps().close(&fd);
    return nullptr;
  }
  // Zeroing lets KorvaClose run after a failure at any later step. The descriptor must be set
  // right after, because 0 is itself a valid descriptor.
  std::memset(h, 0, sizeof *h);
  h->memoryNow = h->memoryPeak = sizeof *h;
  h->file = fd;
  h->fileHandedIn = (flags & KORVA_OPEN_FILE_HANDLE) != 0;
  h->fileStart = fileStart;
  h->memory = (flags & KORVA_OPEN_MEMORY) ? source.memory : nullptr;
  h->memoryBytes = h->memory ? source.bytes : 0;
  // Track 0 is a real track, so all ones stands for no clock track.
  h->clockTrack = uint32_t(-1);
  h->lastPaletteFrame = -1;
  h->nextFrameTime = -1;
  // Track bits are taken out here and set again below only for tracks that KorvaOpenTrack accepts.
  h->openFlags = flags & ~KORVA_OPEN_TRACK_BITS;
  if (flags & KORVA_OPEN_SIMULATE) h->simulatedSpeed = uint32_t(std::max(gSimulatedSpeed, 0));
  const uint64_t available = SourceSize(h, reportedSize);

  // Header, tables and trees, each only when the file can hold it.
  bool ok = ReadExactly(h, reinterpret_cast<uint8_t*>(&h->header), sizeof h->header) &&
            KorvaCheckHeader(h->header) == KorvaHeaderCheck::Ok;
  uint32_t entries = 0;
  uint32_t fileFrameTime = 0;
  if (ok) {
    // The file's own frame time is saved before an override replaces it, because KorvaOpenTrack
    // takes both.
    fileFrameTime = uint32_t(KorvaFrameTimeOf(h->header.frameRate));
    // An override that would wait longer than a file may is held at that longest frame time.
    if (flags & KORVA_OPEN_RATE_OVERRIDE)
      h->header.frameRate = KorvaFrameTimeOf(gRateOverride) > KorvaMaxFrameTime ? -int32_t(KorvaMaxFrameTime)
                                                                                 : gRateOverride;
    h->frameTime = uint32_t(KorvaFrameTimeOf(h->header.frameRate));
    entries = KorvaTableEntries(h->header);
    // The file holds the header, the 5 bytes per entry, the tree data and then the frames. The
    // check that follows also protects later subtractions of this offset from `available`.
    h->firstFrameOffset = sizeof h->header + 5 * uint64_t(entries) + h->header.treeDataSize;
    ok = available == ~uint64_t(0) || h->firstFrameOffset <= available;
  }
  if (ok) {
    // Sizes and types share this block, so KorvaClose frees only frameSizes.
    h->frameSizes = static_cast<uint32_t*>(KorvaAllocate(h, EntryBytes(h)));
    h->frameTypes = reinterpret_cast<uint8_t*>(h->frameSizes + entries);
    ok = h->frameSizes && ReadExactly(h, reinterpret_cast<uint8_t*>(h->frameSizes), 5 * uint64_t(entries));
  }
  if (ok) {
    const uint64_t treeBytes = h->header.treeDataSize;
    // The raw tree data is needed only while the trees are built and is released whether or not
    // that works.
    auto* treeData = static_cast<uint8_t*>(KorvaAllocate(h, treeBytes));
    ok = treeData && ReadExactly(h, treeData, treeBytes);
    if (ok) {
      h->trees = KorvaTreesCreate(treeData, treeBytes, h->header.treeSize);
      ok = h->trees != nullptr;
      if (ok) {
        // The trees do not come from KorvaAllocate, so their bytes are added by hand. The raw data
        // is still held, and the peak counts both.
        h->memoryNow += uint32_t(h->trees->bytes);
        h->memoryPeak = std::max(h->memoryPeak, h->memoryNow);
      }
    }
    KorvaRelease(h, treeData, treeBytes);
  }
  uint64_t total = 0;
  // The order matters: FramesFit uses the total that SizeUp computes and the trees built above.
  ok = ok && SizeUp(h, entries, available, extraMemory, &total) && FramesFit(h, entries, total, available);

  // The test reads h->openFlags rather than `flags` because SizeUp may have switched preloading
  // on.
  if (ok && (h->openFlags & KORVA_OPEN_PRELOAD)) {
    if (h->memory) {
      // The frames are the caller's memory; a chunk past its end is a short read.
      h->chunkBuffer = const_cast<uint8_t*>(h->memory) + h->firstFrameOffset;
      h->chunkBufferSize = uint32_t(std::min<uint64_t>(total, h->memoryBytes - h->firstFrameOffset));
    } else {
      // A file to be preloaded must hold every frame its table lists. A streamed one may be cut
      // short and then fails only when the missing chunk is reached.
      ok = available == ~uint64_t(0) || total <= available - h->firstFrameOffset;
      h->chunkBufferSize = uint32_t(total);
      h->chunkBuffer = ok ? static_cast<uint8_t*>(KorvaAllocate(h, total + KIVO_AUDIO_READ_SLACK)) : nullptr;
      ok = h->chunkBuffer && ReadExactly(h, h->chunkBuffer, total);
      if (ok) std::memset(h->chunkBuffer + total, 0, KIVO_AUDIO_READ_SLACK);
      if (ok && !h->fileHandedIn) KivoFileOps().close(&h->file);
      h->file = -1;
    }
  } else if (ok) {
    h->ringBase = static_cast<uint8_t*>(KorvaAllocate(h, uint64_t(h->ringSize) + KorvaRingBlock));
    h->chunkBuffer = static_cast<uint8_t*>(KorvaAllocate(h, uint64_t(h->chunkBufferSize) + KIVO_AUDIO_READ_SLACK));
    ok = h->ringBase && h->chunkBuffer;
    if (ok) {
      // Clear the ring and the chunk buffer's slack, so that no byte of them is ever read uninitialised.
      std::memset(h->ringBase, 0, size_t(h->ringSize) + KorvaRingBlock);
      std::memset(h->chunkBuffer + h->chunkBufferSize, 0, KIVO_AUDIO_READ_SLACK);
      KorvaSeekFile(h, h->firstFrameOffset);
      ok = !h->readError;
    }
  }
  if (!ok) {
    KorvaClose(h);
    return nullptr;
  }

  // The first frame is loaded and parsed before the open returns, so the caller starts with
  // KorvaDoFrame, not KorvaNextFrame.
  h->chunkPointer = h->chunkBuffer;
  KorvaLoadChunk(h);
  KorvaParseChunk(h);
  for (uint32_t i = 0; i < KorvaTrackCount; ++i)
    if ((flags & (KORVA_OPEN_TRACK0 << i)) && KorvaOpenTrack(h, i, fileFrameTime, h->frameTime))
      h->openFlags |= KORVA_OPEN_TRACK0 << i;
  if (flags & KORVA_OPEN_PREFILL)
    while (KorvaReadAhead(h) > 0) {
    }
  // Read-ahead done during the open is booked as ordinary reading, so the background counters
  // start playback at zero.
  h->readBytes += h->backgroundBytes;
  h->readMs += h->backgroundMs;
  h->backgroundBytes = h->backgroundMs = 0;
  h->openMs = KorvaNowMs() - openStart;
  h->openReadMs = h->readMs;
  return h;
}

// Also cleans up after a failed open, where fields not yet reached are still zero.
void KorvaClose(KorvaHandle* h) {
  if (!h) return;
  KorvaSoundFreeLead(h);
  for (uint32_t i = 0; i < KorvaTrackCount; ++i) {
    MemFree(h->trackDecoder[i]);
    KorvaCloseTrack(h, i);
  }
  MemFree(h->audioScratch);
  h->clockTrack = uint32_t(-1);
  if (h->file >= 0 && !h->fileHandedIn) KivoFileOps().close(&h->file);
  MemFree(h->target);
  KorvaTreesFree(h->trees);
  MemFree(h->frameSizes);
  MemFree(h->frameOffsets);
  // With a memory source this pointer lies inside the caller's bytes and must not be freed.
  if (!h->memory) MemFree(h->chunkBuffer);
  MemFree(h->ringBase);
  std::memset(h, 0, sizeof *h);
  MemFree(h);
}

// Plays the current chunk: sound first, then the picture. Returns 1 when the frame is late against
// the sound, even if KORVA_OPEN_NO_SKIP had it decoded anyway. Without a target only the sound is
// served.
int32_t KorvaDoFrame(KorvaHandle* h) {
  if (!h || h->readError) return 0;
  const uint32_t now = KorvaNowMs();
  h->frameStartTime = h->videoStartTime = now;
  h->frameStarted = h->videoTiming = 1;
  if (h->framesDone == 0) h->firstFrameTime = now;
  // Every frame waits its own time: the last one, after which the player steps no further, would
  // otherwise find the due mark its predecessor left and end the video without being shown.
  h->frameDue = 0;
  if (h->paletteChanged) h->lastPaletteFrame = int32_t(h->currentFrame);
  ++h->framesDone;
  KorvaFeedSound(h);
  // The video clock restarts after the sound feed, so that time is booked in audioMs and not also
  // in videoMs.
  h->videoStartTime = KorvaNowMs();
  h->audioMs += h->videoStartTime - now;
  const int32_t late = KorvaSoundFrameLate(h) ? 1 : 0;
  if (h->target) {
    // A late frame is not decoded, so the buffer keeps the picture before it.
    if (late && !(h->openFlags & KORVA_OPEN_NO_SKIP))
      ++h->framesSkipped;
    else
      KorvaDecodeVideo(h->videoData, h->currentFrameSize - h->videoOffset, h->trees, h->target,
                       h->target->isVersion4);
  }
  KorvaSoundServiceIfPlaying(h);
  return late;
}

// Returns 1 while the caller should keep waiting and 0 when it may go on. A read error gives 0, so
// a waiting loop ends. Waiting time is spent on KorvaReadAhead.
int32_t KorvaWait(KorvaHandle* h) {
  if (!h || h->readError) return 0;
  KorvaSoundServiceIfPlaying(h);
  KorvaSoundQueueAhead(h);
  // With a clock track the sound decides when a frame is due, unless pacedAfterSound hands pacing
  // to the timer below.
  if (h->clockTrack != uint32_t(-1) && !h->pacedAfterSound) {
    if (!h->waitSound || h->paused || KorvaSoundFrameDue(h)) return 0;
    KorvaReadAhead(h);
    return 1;
  }
  // Once due, a frame stays due on repeated calls until the mark is cleared, as KorvaDoFrame does.
  if (h->frameDue) return 0;
  // Hundredths of a millisecond wrap 32 bits after about twelve hours. Times are therefore
  // compared by their signed difference, which holds while they lie less than about six hours
  // apart.
  const int32_t now = int32_t(KorvaNowMs() * 100u);
  const int32_t frameTime = int32_t(h->frameTime);
  if (h->nextFrameTime == -1) h->nextFrameTime = int32_t(uint32_t(now) + uint32_t(frameTime));
  if (int32_t(uint32_t(now) - uint32_t(h->nextFrameTime)) >= 0) {
    // The next due time follows from the last one, not from now, so small delays do not add up. If
    // it still lies more than two frame times back, it restarts from now: with 4000 a frame, due
    // at 100000 and noticed at 113000, 104000 is 9000 behind, so 117000 is used.
    h->nextFrameTime = int32_t(uint32_t(h->nextFrameTime) + uint32_t(frameTime));
    if (int64_t(int32_t(uint32_t(now) - uint32_t(h->nextFrameTime))) > 2 * int64_t(frameTime))
      h->nextFrameTime = int32_t(uint32_t(now) + uint32_t(frameTime));
    // With a frame time of zero nothing is ever waited for, so no mark is needed.
    h->frameDue = frameTime != 0;
    return 0;
  }
  KorvaReadAhead(h);
  return 1;
}

// Sets where KorvaDoFrame draws. The pixels are not copied, so the buffer must outlive its use as
// target; null pixels or a pitch of zero or less detaches it.
void KorvaToBuffer(KorvaHandle* h, uint8_t* pixels, int32_t pitch) {
  if (!h) return;
  if (!pixels || pitch <= 0) {
    MemFree(h->target);
    h->target = nullptr;
    return;
  }
  if (!h->target) h->target = static_cast<KorvaBlitTarget*>(MemAlloc(sizeof(KorvaBlitTarget)));
  if (!h->target) return;
  *h->target = KorvaBlitTarget{pixels, uint32_t(pitch), h->header.width / 4, h->header.height / 4,
                               KorvaIsVersion4(h->header)};
}

// The array belongs to the handle and ends with KorvaClose. Its words are unmasked, so lengths
// need KORVA_SIZE_MASK.
const uint32_t* KorvaFrameSizes(KorvaHandle* h) { return h ? h->frameSizes : nullptr; }

// Writes one track's sound from the current chunk to `out` and returns its byte count. Output that
// does not fit gives 0, not a part of it.
uint32_t KorvaGetTrackData(KorvaHandle* h, uint8_t* out, uint32_t capacity, uint32_t trackMask) {
  // Dividing moves track 0 to bit 0. Of several tracks the lowest wins: tracks 1 and 3 give binary
  // 1010, and ctz yields 1. Zero is refused first because ctz of zero is undefined.
  const uint32_t bits = (trackMask / KORVA_OPEN_TRACK0) & 0x7F;
  if (!h || !out || h->readError || bits == 0) return 0;
  const uint32_t i = uint32_t(__builtin_ctz(bits));
  const uint8_t* chunk = h->trackChunk[i];
  if (!chunk) return 0;
  uint32_t length, decoded = 0;
  // The length counts its own 4 bytes. memcpy avoids relying on the chunk's alignment.
  std::memcpy(&length, chunk, 4);
  const uint32_t rate = h->header.audioRate[i];
  const uint32_t bound = KorvaTrackDataBound(h, i);
  if (!(rate & KORVA_RATE_COMPRESSED)) {
    const uint32_t n = length - 4;
    if (n > bound || n > capacity) return 0;
    std::memcpy(out, chunk + 4, n);
    return n;
  }
  // A compressed chunk has a second word, the decoded size, so anything shorter than 8 would make
  // `length - 8` wrap.
  if (length < 8) return 0;
  std::memcpy(&decoded, chunk + 4, 4);
  if (decoded == 0 || decoded > bound || decoded > capacity) return 0;
  if (rate & (KORVA_RATE_KIVO | KORVA_RATE_KIVO_OTHER)) {
    const uint32_t channels = rate & KORVA_RATE_STEREO ? 2 : 1, hz = rate & KORVA_RATE_HZ_MASK;
    // The decoder is made on first use and kept for the track's later chunks until KorvaClose
    // frees it.
    if (!h->trackDecoder[i]) {
      const uint32_t size = KivoAudioDecoderSize(hz, channels);
      void* memory = size ? KorvaAllocate(h, size) : nullptr;
      if (!memory || !KivoAudioInitDecoder(memory, hz, channels, rate & KORVA_RATE_KIVO ? 1 : 0)) {
        MemFree(memory);
        return 0;
      }
      h->trackDecoder[i] = memory;
    }
    KivoAudioBlocks blocks(chunk + 8, chunk + length, KorvaReadableEnd(h));
    KivoAudioOutRing ring{out, out, out + decoded, decoded / 16 * 16, 0, 0};
    return KivoAudioDecodeBlocks(static_cast<KivoAudioDecoder*>(h->trackDecoder[i]), &blocks.cursor, &ring, decoded);
  }
  if (!h->audioScratch) {
    h->audioScratch = static_cast<uint32_t*>(KorvaAllocate(h, KorvaAudioWorkBytes));
    if (!h->audioScratch) return 0;
  }
  return KorvaAudioDecode(chunk + 8, length - 8, decoded, out, h->audioScratch);
}

// The larger of the header's biggest chunk and eight seconds of sound, up to a fixed cap. At 22050
// Hz, stereo and 16 bits, eight seconds are 705600 bytes.
uint32_t KorvaTrackDataBound(const KorvaHandle* h, uint32_t track) {
  if (!h || track >= KorvaTrackCount) return 0;
  const uint32_t rate = h->header.audioRate[track];
  const uint64_t eightSeconds = uint64_t(rate & KORVA_RATE_HZ_MASK) * (rate & KORVA_RATE_STEREO ? 2 : 1) *
                                (rate & KORVA_RATE_16BIT ? 2 : 1) * 8;
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(h->header.largestAudioChunk[track], eightSeconds),
                                     KorvaMaxTrackChunkBytes));
}

// `table` needs 1024 bytes. The fourth byte of each colour is 0, so a caller that reads it as
// alpha has to set it.
void KorvaPaletteToBgra(KorvaHandle* h, uint8_t* table) {
  if (!h || !table) return;
  for (uint32_t i = 0; i < 256; ++i) {
    table[4 * i] = h->palette[3 * i + 2];
    table[4 * i + 1] = h->palette[3 * i + 1];
    table[4 * i + 2] = h->palette[3 * i];
    table[4 * i + 3] = 0;
  }
}

// A positive rate becomes a negative frame time: 30 a second is stored as -3333. Zero and negative
// values are kept as given.
void KorvaSetFrameRateOverride(int32_t value) { gRateOverride = value > 0 ? -(100000 / value) : value; }

void KorvaSetSimulatedSpeed(int32_t bytesPerSecond) { gSimulatedSpeed = bytesPerSecond; }

int32_t KorvaSoundUseDirectSound(const char* device, uint32_t rate) {
  return SoundOutputOpenDirectSound(device, rate, 2);
}

int32_t KorvaSoundUseWasapi(const char* device, uint32_t rate) { return SoundOutputOpenWasapi(device, rate, 2); }

// Closes the running frame's timing first so that frame is counted. Reading the summary also takes
// the clock track's restart flag, so it is not a pure query.
uint32_t KorvaGetSummary(KorvaHandle* h, KorvaSummary* s) {
  if (!h || !s) return 0;
  KorvaCloseFrameTiming(h);
  const uint64_t bytes = uint64_t(h->readBytes) + h->backgroundBytes;
  const uint64_t ms = uint64_t(h->readMs) + h->backgroundMs;
  *s = KorvaSummary{};
  s->totalMs = h->framesDone ? KorvaNowMs() - h->firstFrameTime : 0;
  s->frameTime = h->frameTime;
  s->openMs = h->openMs;
  s->framesDone = h->framesDone;
  s->framesSkipped = h->framesSkipped;
  // Playback reading leaves out the open's share, whereas readSpeed covers all reading: 500000
  // bytes in 250 ms give 2000000 a second.
  s->readMs = h->readMs - h->openReadMs;
  s->videoMs = h->videoMs;
  s->audioMs = h->audioMs;
  s->backgroundMs = h->backgroundMs;
  s->readSpeed = ms ? uint32_t(std::min<uint64_t>(bytes * 1000 / ms, UINT32_MAX)) : 0;
  // 1000 ms is reported when no frame has been timed for that place.
  s->slowestMs = h->slowestFrame ? h->slowestMs : 1000;
  s->secondSlowestMs = h->secondSlowestFrame ? h->secondSlowestMs : 1000;
  s->slowestFrame = h->slowestFrame;
  s->secondSlowestFrame = h->secondSlowestFrame;
  s->averageFrameSize = h->averageFrameSize;
  s->memoryPeak = h->memoryPeak;
  s->ringSize = uint32_t(h->ringSize);
  s->ringPeak = h->ringPeak;
  if (h->clockTrack != uint32_t(-1)) {
    KorvaSoundTrack* clock = h->track[h->clockTrack];
    // A restart after the last frame's feed (the output went without sound while the last sound
    // played) is a gap too; it is counted once.
    if (qxAtomicExchange32(&clock->mix.restartFlag, 0)) ++clock->soundSkips;
    s->soundSkips = uint32_t(clock->soundSkips);
  }
  return s->soundSkips;
}
