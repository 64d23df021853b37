// The compressor record and its lifecycle: open, the input frames and the window, checkpoints, close,
// and the hand-over of an analysis pass's summary.
#include "kivo/encode/kivo_compressor.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "kivo/encode/kivo1_encoder.h"
#include "kivo/encode/kivo1_plane_writer.h"
#include "kivo/encode/kivo2_enc_frame.h"
#include "kivo/encode/kivo_comp_arena.h"
#include "kivo/encode/kivo_comp_convert.h"
#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/atomics.h"
#include "platform/buf_file.h"
#include "platform/file_paths.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"
#include "platform/threads.h"
#include "platform/timer.h"

namespace {

// Upper limit on the pushes one arena takes. KivoCompressOpen makes at most 34, reached by a
// first-generation compressor with every plane, so a new buffer fits without raising it.
constexpr uint32_t kArenaRequests = 384;
constexpr int32_t kFileBuffer = 0x20000;
// Counted in one-millisecond sleeps, not read from a clock, so the real wait can run longer.
constexpr uint32_t kRewriteWaitMs = 250;

const char* const kTempFileMessage =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n  1) compressing to a "
    "read-only drive (like a CD-ROM),\n  2) compressing to a drive that is full (out of disk space), or\n  3) "
    "compressing multiple files to the same Kivo output filename.";
const char* const kNameTooLongMessage =
    "Couldn't create temporary file.\n\nThe output filename is too long: with \".tmp\" added it is longer than "
    "the file system allows. Choose a shorter output filename.";
const char* const kDiskFullMessage = "Error writing to disk - probably out of disk space.";

// The encoders each generation starts with and returns to when a registered one is removed.
const KivoCompVideoEncoder* const builtInEncoders[2] = {&kKivo1Encoder, &kKivo2Encoder};
// Read once per compressor, in KivoCompressOpen, which stores the pointer in the record. The table
// behind the pointer has to outlive every compressor opened with it.
const KivoCompVideoEncoder* registeredEncoders[2] = {builtInEncoders[0], builtInEncoders[1]};

// The callback's answer is dropped here: only a progress report can cancel.
void message(KivoCompressor* c, const std::string& text) {
  if (c->callback) c->callback(KIVO_COMP_MESSAGE, c, text.c_str());
}

// Formats twice: the first call only measures, the second writes into a string of that size. The
// extra byte in the second call is the string's own terminator; a formatting error, reported as a
// negative length, gives an empty string.
template <class... Args>
std::string format(const char* pattern, Args... args) {
  int length = std::snprintf(nullptr, 0, pattern, args...);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

// Works for any step, not just powers of two: 1081 with step 8 gives 1088. The sum has to fit 32
// bits, which the side limit checked on open ensures.
uint32_t roundUp(uint32_t v, uint32_t step) { return (v + step - 1) / step * step; }

// Sliced by height: short pictures get fewer slices than asked.
uint32_t lowerSliceCode(uint32_t code, uint32_t height, uint32_t lumaHeight) {
  // The tests run downwards, so one call can lower the code several steps. Height 150 with code 3:
  // 181 is below 512 and below 256, giving 2 and then 1, and the aligned height 160 is below 192,
  // giving 0. Height 200 stops at 1, as its aligned height is 224.
  if (code == 3 && height + 31 < 512) code = 2;
  if (code == 2 && height + 31 < 256) code = 1;
  if (code == 1 && lumaHeight < 192) code = 0;
  return code;
}

// A rewrite holds its count only while no frame is being written and no other rewrite runs; otherwise
// it steps back and tries again, so a waiting writer never waits for a rewrite that waits for it.
bool rewriterEnter(KivoCompressor* c) {
  // Both sides raise their own count before they look at the other's, here and in
  // KivoCompWriterEnter, so a writer and a rewrite can't both miss each other. On false the count
  // has already been taken back, and the caller must not call rewriterLeave.
  for (uint32_t waited = 0;; ++waited) {
    qxAtomicAdd32(&c->rewriterCount, 1u);
    // A rewriter count of 1 is this call's own. Two rewrites arriving together may both see 2, and
    // then both step back and retry.
    if (qxAtomicLoad32(&c->writerCount) == 0 && qxAtomicLoad32(&c->rewriterCount) == 1) return true;
    // Adding ~0u subtracts 1, since the count wraps modulo 2^32.
    qxAtomicAdd32(&c->rewriterCount, ~0u);
    if (waited >= kRewriteWaitMs) return false;
    qxThreadSleep(1);
  }
}

void rewriterLeave(KivoCompressor* c) { qxAtomicAdd32(&c->rewriterCount, ~0u); }

// Seeks only when the position differs, so consecutive writes run on without one. A full count
// alone is not taken as success: the file's error mark must be clear too.
bool bufFileWriteAt(void* context, uint64_t offset, const uint8_t* bytes, size_t count) {
  auto* file = static_cast<BufFile*>(context);
  if (count > 0x7FFFFFFF) return false;
  if (BufFileTell(file) != offset) BufFileSeek(file, offset);
  return BufFileWrite(file, bytes, static_cast<int32_t>(count)) == static_cast<int32_t>(count) && !file->error;
}

bool discardWriteAt(void*, uint64_t, const uint8_t*, size_t) { return true; }

// What the caller asked for of the window slot's frame, or what the summary says of it.
void storeTargets(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t peak, uint32_t keyRequest) {
  // The frame's number in the whole video. It is right only while windowCount has not yet been
  // raised for this frame, which KivoCompressFrame does later.
  uint32_t position = c->framesWritten + c->windowCount;
  bool key = keyRequest != 0;
  // A summary replaces the byte target but only adds key frames: one the caller requested stays a
  // key frame. The peak is still the caller's.
  if (c->prepassAttached && position < c->prepass->frameCount) {
    target = c->prepass->targets[position];
    key = key || c->prepass->keyFlags[position];
  }
  // With an interval of 3 and no other key requests the countdown goes 2, 1, 0, so frames 2, 5 and
  // 8 are forced. It stays at or below zero until KivoCompressFrame resets it. An interval of zero
  // or less forces nothing.
  if (c->keyInterval > 0 && --c->keyCountdown <= 0) key = true;
  c->windowTarget[slot] = target;
  c->windowPeak[slot] = peak;
  c->windowKey[slot] = key;
  // A placeholder until KivoCompressFrame measures the frame; with a summary attached no
  // measurement is made and it stays.
  c->windowComplexity[slot] = 0xFFFFFFFF;
}

// The frame peak of float pixels: the largest colour value inside the picture, from 0.0.
float floatPeak(const KivoCompressor* c, const void* pixels, int64_t pitchBytes) {
  // Starting at zero and keeping the old peak on a failed comparison means negative values and NaN
  // never count, so the result suits raisePeak's bit comparison. Row order and a red/blue swap
  // can't change a maximum, so neither is passed in.
  float peak = 0.0f;
  for (uint32_t y = 0; y < c->height; ++y) {
    const auto* row = reinterpret_cast<const float*>(static_cast<const uint8_t*>(pixels) + pitchBytes * y);
    for (uint32_t x = 0; x < c->width; ++x)
      for (int k = 0; k < 3; ++k) peak = std::max(peak, row[4 * x + k]);
  }
  return peak;
}

// Raises the measured peak; the bit patterns compare as unsigned numbers, as non-negative floats do.
void raisePeak(KivoCompressor* c, float peak) {
  uint32_t bits;
  std::memcpy(&bits, &peak, sizeof bits);
  uint32_t seen = qxAtomicLoad32(&c->measuredPeak);
  // If another thread changed the value in between, the exchange returns what it found, and the
  // loop goes on only while this peak is still larger. A lower peak can therefore never overwrite
  // a higher one.
  while (bits > seen) {
    uint32_t before = qxAtomicCompareExchange32(&c->measuredPeak, bits, seen);
    if (before == seen) break;
    seen = before;
  }
}

void hdrNotices(KivoCompressor* c) {
  uint32_t m = c->largestHdrByte;
  // A byte above 240 means the pictures come near enough to the given maximum that neither notice
  // applies.
  if (m > 240) return;
  // With a maximum of 1000, a result of 400 brings the second notice. A result of 90 or less
  // brings the first, but only if the maximum lies more than 160 above it; otherwise nothing is
  // said.
  uint32_t f = KivoCompHdrByteNits(m, c->maxNits);
  if (f <= 90 && c->maxNits > f + 160)
    message(c, "@Kivo never found any HDR data in the input frames.\n\nThis probably isn't an HDR input file.");
  else if (f > 90 && f < c->maxNits)
    message(c, format("@The input file had a max nits of %d and you passed in %d.\n\nYou should reset the max nits "
                      "to the lower value and recompress!",
                      int(f), int(c->maxNits)));
}

void constantAlphaNotice(KivoCompressor* c, int32_t value) {
  message(c, format("@The input file had a constant alpha value (value %d) for the entire video, so Kivo turned off "
                    "alpha in the output Kivo file (it makes no sense to waste all the CPU and memory for a "
                    "video-wide constant alpha value).",
                    value));
}

// Frees everything the record owns and the record itself.
void freeCompressor(KivoCompressor* c) {
  // Order matters: the encoder's free function still needs a live record, and the record's block,
  // which also holds the track array and the plane buffers, goes last. KivoCompressClose has freed
  // the tracks before it gets here, so KivoCompFreeTrack has to accept a track a second time. The
  // output file is not closed here; callers do that first.
  for (uint32_t t = 0; t < c->trackCount; ++t) KivoCompFreeTrack(&c->tracks[t]);
  if (c->encoder && c->encoder->free) c->encoder->free(c);
  KivoCompFreeInputFrames(c);
  KivoCompressFreePrepass(c->prepass);
  // The record was built with placement new inside the arena block, so it is destroyed by hand and
  // the block is then released through the record's own address.
  c->~KivoCompressor();
  MemFree(c);
}

// The buffers of a compressor, filled by the arena.
struct Buffers {
  // A pointer that is never pushed stays null: the paths in an analysis pass, the single coded
  // buffer in the first generation, the per-plane buffers and the scratch in the second.
  char* outputPath;
  char* tempPath;
  uint8_t* text;
  uint32_t* index;
  uint32_t* logs[3];
  uint8_t* window[2][KIVO_COMP_PLANES];
  uint8_t* work[2][KIVO_COMP_PLANES];
  uint8_t* coded;
  uint8_t* codedPlanes[4];
  uint8_t* scratch;
  KivoCompTrack* tracks;
  KivoCompTrackEntry* entries;
};

}  // namespace

// A generation outside the two is ignored.
void KivoCompRegisterEncoder(KivoCompGeneration generation, const KivoCompVideoEncoder* encoder) {
  if (generation == KIVO_COMP_FIRST_GEN || generation == KIVO_COMP_SECOND_GEN)
    qxAtomicStore64(&registeredEncoders[generation], encoder ? encoder : builtInEncoders[generation]);
}

// Waits without a time limit, which works because a rewrite either finishes or steps back. Writers
// don't exclude one another; the count only keeps rewrites out.
void KivoCompWriterEnter(KivoCompressor* c) {
  qxAtomicAdd32(&c->writerCount, 1u);
  while (qxAtomicLoad32(&c->rewriterCount) != 0) qxThreadSleep(1);
}

void KivoCompWriterLeave(KivoCompressor* c) { qxAtomicAdd32(&c->writerCount, ~0u); }

// The discarding sink reports success, so an analysis pass runs the same layout code as a real
// one.
KivoCompSink KivoCompOutputSink(KivoCompressor* c) {
  if (c->file) return {c->file, bufFileWriteAt};
  return {nullptr, discardWriteAt};
}

// Undoes the PQ curve for a byte of the HDR plane. The byte covers only the upper half of the code
// range: 1 stands for code 256/511 and 255 for 510/511, while 0 is answered with 0 nits. With a
// maximum of 1000, byte 255 comes to 981 and is rounded to 980.
uint32_t KivoCompHdrByteNits(uint32_t m, uint32_t maxNits) {
  if (m == 0) return 0;
  constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  double x = std::pow((m + 255.0) / 511.0, 1 / m2);
  double linear = std::pow(std::max(x - c1, 0.0) / (c2 - c3 * x), 1 / m1);
  auto f = static_cast<uint32_t>(linear * maxNits + 0.5);
  // Rounds to tens below 1000 and to hundreds from there on: 987 gives 990, 1234 gives 1200.
  return f < 1000 ? (f + 5) / 10 * 10 : (f + 50) / 100 * 100;
}

// Takes 1.0 as 80 nits and lets a peak run 1% over a step before the next one is chosen. A peak of
// 15.0 is 1200 nits, giving a maximum of 1500 and a measured value of 1200. 1510 nits still gives
// 1500, 1520 gives 2000, and anything above 80.8 gives at least 1000.
void KivoCompPeakNits(float peak, int32_t* maxNits, int32_t* measuredNits) {
  double c = 80.0 * peak;
  if (c <= 80.8)
    *maxNits = 80;
  else
    *maxNits = std::max(1000, static_cast<int32_t>((std::min(c, 10000.0) * 0.990099 + 499.999) * 0.002) * 500);
  // 125 times 80 is 10000, the top of the range; answering it here also keeps huge or infinite
  // peaks out of the integer conversion.
  if (peak >= 125) {
    *measuredNits = 10000;
  } else {
    auto m = static_cast<int32_t>(c + 0.5);
    *measuredNits = m < 1000 ? (m + 5) / 10 * 10 : (m + 50) / 100 * 100;
  }
}

// Works in stages: check the arguments, allocate one block, fill the record, set up the tracks,
// create the temporary file, write the first header. Each stage undoes the ones before it when it
// fails, so a new step has to join the right cleanup: nothing before the block exists,
// freeCompressor after it, and closing and deleting the file once it is there.
KivoCompressor* KivoCompressOpen(const char* outputPath, uint32_t flags, int32_t version, uint32_t width,
                                 uint32_t height, uint32_t frameCount, uint32_t textLength, const uint8_t* text,
                                 int32_t keyInterval, uint32_t rateNumerator, uint32_t rateDenominator,
                                 uint32_t trackCount, const KivoCompSoundTrack* tracks, uint32_t maxNits,
                                 const uint8_t* colourInfo, uint32_t keyRate, float quality,
                                 KivoCompCallback callback) {
  JobsSetWorkerLimit(0);
  // Messages before the record exists go out with this stand-in.
  KivoCompressor probe{};
  // The callback receives the address of this local record, so it must not keep the pointer after
  // it returns.
  probe.callback = callback;
  probe.width = width;
  probe.height = height;
  probe.totalFrames = frameCount;
  probe.version = version;
  probe.progressFrame = -1;
  auto refuse = [&probe](const std::string& text) -> KivoCompressor* {
    message(&probe, text);
    return nullptr;
  };
  auto layoutText = [](KivoCompLayoutError e) { return std::string(KivoCompLayoutErrorText(e)); };

  if (width == 0 || height == 0 || width > KivoCompMaxSide || height > KivoCompMaxSide)
    return refuse(layoutText(KivoCompLayoutBadSize));
  if (frameCount == 0 || frameCount > KivoCompMaxIndexFrames) return refuse(layoutText(KivoCompLayoutBadFrameCount));
  if (trackCount > KivoCompMaxTracks) return refuse(layoutText(KivoCompLayoutTooManyTracks));
  // Must come before the division by the common divisor, which would be zero if both terms were.
  if (rateNumerator == 0 || rateDenominator == 0) return refuse(layoutText(KivoCompLayoutZeroRateTerm));
  // A length without a text is taken as no text, not refused.
  if (textLength && !text) textLength = 0;
  for (uint32_t t = 0; t < trackCount; ++t)
    if (std::string why = KivoCompCheckSoundTrack(&tracks[t], t + 1); !why.empty()) return refuse(why);

  const bool firstGen = version < 200;
  const KivoCompVideoEncoder* encoder =
      qxAtomicLoad64(&registeredEncoders[firstGen ? KIVO_COMP_FIRST_GEN : KIVO_COMP_SECOND_GEN]);

  // A rate of 50/2 is kept as 25/1, and 30000/1001 stays as it is.
  uint32_t divisor = std::gcd(rateNumerator, rateDenominator);
  rateNumerator /= divisor;
  rateDenominator /= divisor;

  // Flags and geometry of the generation.
  flags &= KivoCompOpenMask;
  // Set for now; colour information, handled further down, takes the flag away again.
  if (version > 100) flags |= KivoCompFlagFullRange;
  uint32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight, sliceCode = 0;
  if (firstGen) {
    // Clears the slice code, deblocking and VAQ bits, which belong to the second generation, along
    // with bit 0x4.
    flags &= 0xFCFF3FF8;
    flags &= ~KivoCompFlagSound2;
    // Here chroma is halved from the true size and then aligned by itself, so it need not be half
    // the luma plane: width 100 gives luma 104 and chroma 56. The second generation aligns to 32
    // first and halves afterwards, giving 128 and 64.
    lumaWidth = roundUp(width, 8);
    lumaHeight = roundUp(height, 8);
    chromaWidth = roundUp((width + 1) / 2, 8);
    chromaHeight = roundUp((height + 1) / 2, 8);
  } else {
    flags &= ~KivoCompFlagGray;
    lumaWidth = roundUp(width, 32);
    lumaHeight = roundUp(height, 32);
    chromaWidth = lumaWidth / 2;
    chromaHeight = lumaHeight / 2;
    // Only sliceCode holds the lowered value; the flags keep the code as asked.
    sliceCode = lowerSliceCode(flags & KivoCompFlagSliceCode, height, lumaHeight);
  }
  if (version > 100 && colourInfo) {
    if (flags & KivoCompFlagHdr) return refuse("HDR video can't carry colour information as well.");
    flags = (flags & ~KivoCompFlagFullRange) | KivoCompFlagColorBlock;
  }
  maxNits = std::clamp<uint32_t>(maxNits, 80, 10000);

  // Everything the run-time library checks on open, before anything is allocated or created.
  KivoCompLayout check{};
  check.version = version;
  check.width = width;
  check.height = height;
  check.rateNumerator = rateNumerator;
  check.rateDenominator = rateDenominator;
  check.indexFrames = frameCount;
  check.text = {text, textLength};
  check.flags = flags;
  // The index and track tables do not exist yet: that one refusal is expected here.
  if (KivoCompLayoutError e = KivoCompCheckLayout(&check); e != KivoCompLayoutOk && e != KivoCompLayoutIndexTooSmall)
    return refuse(layoutText(e));
  // A null path selects an analysis pass, but an empty one is an error.
  if (outputPath && !*outputPath) return refuse(kTempFileMessage);

  // One block for the record and everything it owns.
  alignas(8) uint8_t arenaMemory[KivoCompArenaBytes(kArenaRequests)];
  KivoCompArena* arena = KivoCompArenaInit(arenaMemory, kArenaRequests);
  // The pushes below only register where each pointer lives and how many bytes it wants. No
  // pointer in here may be used until KivoCompArenaAlloc has succeeded.
  Buffers b{};
  const bool alpha = flags & KivoCompFlagAlpha, high = flags & KivoCompFlagHdr;
  const uint64_t lumaArea = uint64_t{lumaWidth} * lumaHeight, chromaArea = uint64_t{chromaWidth} * chromaHeight;
  // A zero size means the plane is never pushed and its pointer stays null in both window slots
  // and both work sets.
  const uint64_t planeBytes[KIVO_COMP_PLANES] = {lumaArea, chromaArea, chromaArea, alpha ? lumaArea : 0,
                                                 high ? lumaArea : 0};
  size_t pathLength = outputPath ? std::strlen(outputPath) : 0;
  if (outputPath) {
    KivoCompArenaPush(arena, &b.outputPath, pathLength + 1);
    // Four characters of ".tmp" and the terminator.
    KivoCompArenaPush(arena, &b.tempPath, pathLength + 5);
  }
  KivoCompArenaPush(arena, &b.text, textLength);
  // One entry more than there are frames: 100 frames take 404 bytes. The three logs are given the
  // same size.
  const uint64_t perFrame = (uint64_t{frameCount} + 1) * 4;
  KivoCompArenaPush(arena, &b.index, perFrame);
  for (auto& log : b.logs) KivoCompArenaPush(arena, &log, perFrame);
  for (auto* set : {&b.window, &b.work})
    for (auto& slot : *set)
      for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p)
        if (planeBytes[p]) KivoCompArenaPush(arena, &slot[p], planeBytes[p]);
  uint64_t codedCapacity = 0;
  uint32_t codedPlaneCapacity[4] = {};
  if (firstGen) {
    // Each plane's buffer holds the largest stream the format lets a plane of its size take (a fixed
    // share of the area, such as 11/10, does not: an 8x8 plane of noise coded raw takes 88 bytes).
    const uint64_t planes[4] = {Kivo1EncPlaneBound(lumaWidth, lumaHeight), Kivo1EncPlaneBound(chromaWidth, chromaHeight),
                                Kivo1EncPlaneBound(chromaWidth, chromaHeight),
                                alpha ? Kivo1EncPlaneBound(lumaWidth, lumaHeight) : 0};
    uint64_t scratch = 8 + 4 * 3;  // two length words, each plane padded to whole words
    for (int p = 0; p < 4; ++p) {
      codedPlaneCapacity[p] = static_cast<uint32_t>(planes[p]);
      if (codedPlaneCapacity[p]) KivoCompArenaPush(arena, &b.codedPlanes[p], codedPlaneCapacity[p]);
      scratch += codedPlaneCapacity[p];
    }
    KivoCompArenaPush(arena, &b.scratch, scratch);
  } else {
    // Ten bytes per luma sample: 1920 x 1080 is aligned to 1920 x 1088 and gets 20,889,600 bytes.
    codedCapacity = lumaArea * 10;
    KivoCompArenaPush(arena, &b.coded, codedCapacity);
  }
  KivoCompArenaPush(arena, &b.tracks, uint64_t{trackCount} * sizeof(KivoCompTrack));
  KivoCompArenaPush(arena, &b.entries, uint64_t{trackCount} * sizeof(KivoCompTrackEntry));
  void* block = KivoCompArenaAlloc(arena, sizeof(KivoCompressor));
  if (!block) return refuse("Out of memory!");

  // Value initialisation zeroes every field, so the error and cancel flags, the window count and
  // the file pointer start out clear and are not set below.
  auto* c = new (block) KivoCompressor{};
  c->totalFrames = frameCount;
  c->progressFrame = -1;
  c->width = width;
  c->height = height;
  c->rateNumerator = rateNumerator;
  c->rateDenominator = rateDenominator;
  c->flags = flags;
  c->version = version;
  c->frameIndex = b.index;
  c->lumaWidth = lumaWidth;
  c->lumaHeight = lumaHeight;
  c->chromaWidth = chromaWidth;
  c->chromaHeight = chromaHeight;
  c->tracks = b.tracks;
  c->trackCount = trackCount;
  c->keyInterval = keyInterval;
  c->keyCountdown = keyInterval;
  // Bit 0x80000 is not set in this start value, so closing without a single frame does not look
  // like constant alpha.
  c->constantAlpha = 1;
  c->sliceCode = sliceCode;
  c->vaqCode = firstGen ? 0 : (flags >> 24) & 3;
  // An analysis pass sets both bits whatever the caller asked, which turns deblocking off in both
  // directions. The flags themselves are left alone.
  c->deblockCode = firstGen ? 0 : outputPath ? flags & KivoCompFlagDeblock : KivoCompFlagDeblock;
  // Bytes per second turned into bytes per frame, plus one. At 30000/1001 frames a second, a key
  // rate of 300000 gives 10010 + 1 = 10011. The product is taken in 64 bits because it can exceed
  // 32.
  if (keyRate) c->keyBonus = static_cast<uint32_t>(uint64_t{rateDenominator} * keyRate / rateNumerator + 1);
  c->frameVideoBytes = b.logs[0];
  c->frameTargets = b.logs[1];
  c->framePeaks = b.logs[2];
  std::memcpy(c->windowPlanes, b.window, sizeof b.window);
  std::memcpy(c->workPlanes, b.work, sizeof b.work);
  c->encoder = encoder;
  c->codedOutput = b.coded;
  c->codedCapacity = codedCapacity;
  std::memcpy(c->codedPlanes, b.codedPlanes, sizeof b.codedPlanes);
  std::memcpy(c->codedPlaneCapacity, codedPlaneCapacity, sizeof codedPlaneCapacity);
  c->videoScratch = b.scratch;
  c->callback = callback;
  c->textLength = textLength;
  c->text = b.text;
  if (textLength) std::memcpy(c->text, text, textLength);
  c->maxNits = maxNits;
  c->hdrInvPeak = static_cast<float>(1 / KivoCompPqCode(maxNits / 10000.0));
  KivoHdrToneRow tone = KivoHdrToneRowFor(maxNits);
  c->hdrScaleT = tone.scaleT;
  c->hdrOffsetT = tone.offsetT;
  c->hdrScaleP = tone.scaleP;
  c->hdrOffsetP = tone.offsetP;
  c->quality = quality;
  if (outputPath) {
    c->outputPath = b.outputPath;
    c->tempPath = b.tempPath;
    std::memcpy(c->outputPath, outputPath, pathLength + 1);
    std::memcpy(c->tempPath, outputPath, pathLength);
    std::memcpy(c->tempPath + pathLength, ".tmp", 5);
  }
  // The layout covers the whole index, including frames still to come, so their entries must not
  // hold leftover bytes from the allocation.
  std::memset(c->frameIndex, 0, perFrame);
  for (auto* log : b.logs) std::memset(log, 0, perFrame);

  KivoCompLayout& l = c->layout;
  // The checked values are reused, but the text is pointed at the record's own copy, since the
  // caller's may not outlive this call. The index and the track table are views of the record's
  // arrays, so later changes reach the next header rewrite without copying.
  l = check;
  l.text = {c->text, textLength};
  l.sliceCode = sliceCode;
  l.hdrBlock = KivoCompMakeHdrBlock(maxNits);
  if (colourInfo && (flags & KivoCompFlagColorBlock)) std::memcpy(l.colorBlock.data(), colourInfo, l.colorBlock.size());
  l.tracks = {b.entries, trackCount};
  l.frameIndex = {c->frameIndex, uint64_t{frameCount} + 1};

  for (uint32_t t = 0; t < trackCount; ++t) {
    c->trackCount = t;  // only the tracks set up so far are freed on failure
    if (!KivoCompSetupTrack(&c->tracks[t], &tracks[t], frameCount, rateNumerator, rateDenominator, flags)) {
      message(c, format("Kivo can't code sound track %u (%u Hz, %u channels) in this sound coding.", t + 1,
                        tracks[t].sampleRate, tracks[t].channels));
      // Counts the failing track as well, so that whatever its setup had already made is freed.
      // The entries after it are uninitialised memory and must stay out of the count.
      c->trackCount = t + 1;
      freeCompressor(c);
      return nullptr;
    }
    l.tracks[t] = {0, c->tracks[t].rateWord, c->tracks[t].id};
  }
  c->trackCount = trackCount;

  if (outputPath) {
    c->file = BufFileCreateShared(kFileBuffer, c->tempPath);
    if (!c->file) {
      // errno is examined straight after the failed creation, before another call can change it.
      message(c, errno == ENAMETOOLONG ? kNameTooLongMessage : kTempFileMessage);
      freeCompressor(c);
      return nullptr;
    }
  }
  // In an analysis pass the header goes nowhere and the bytes counted start with the first frame.
  KivoCompLayoutError e = KivoCompWriteHeader(&l, KivoCompOutputSink(c));
  // The file is buffered, so a failed write may show only in its error mark even when the header
  // call reports success.
  if (e != KivoCompLayoutOk || (c->file && c->file->error)) {
    message(c, e == KivoCompLayoutOk || e == KivoCompLayoutWriteFailed ? kDiskFullMessage : layoutText(e));
    if (c->file) {
      BufFileClose(c->file);
      PathDeleteFile(c->tempPath);
    }
    freeCompressor(c);
    return nullptr;
  }
  if (!c->file) l.fileSize = 0;
  c->bytesWritten = l.fileSize;
  return c;
}

KivoCompInputFrame* KivoCompressGetFrame(KivoCompressor* c, const void* pixels, int64_t pitchBytes, bool bottomUp,
                                         bool isFloat, bool redFirst) {
  if (!c || !pixels) return nullptr;
  KivoCompInputFrame* frame = KivoCompTakeInputFrame(c);
  if (!frame) return nullptr;
  // Only an HDR analysis pass measures the peak. 8-bit pixels count as 1.0, which KivoCompPeakNits
  // turns into 80 nits, SDR white.
  if ((c->flags & KivoCompFlagHdr) && !c->file) raisePeak(c, isFloat ? floatPeak(c, pixels, pitchBytes) : 1.0f);
  KivoCompConvertInput(c, frame, pixels, pitchBytes, bottomUp, isFloat, redFirst);
  return frame;
}

void KivoCompressSubmitFrame(KivoCompressor* c, uint32_t target, uint32_t peak, uint32_t keyRequest,
                             KivoCompInputFrame* frame) {
  if (!c || !frame) return;
  // A refused frame isn't an error: its contents are dropped and the buffer still goes back to the
  // pool.
  if (c->framesWritten + c->windowCount < c->totalFrames && c->windowCount < 2 && !c->cancelFlag && !c->errorFlag) {
    uint32_t slot = c->windowCount;
    // Exchanging pointers saves copying the planes. Afterwards a pool buffer may hold planes from
    // the record's block and the window planes from a pool buffer, so a plane pointer doesn't show
    // which allocation it belongs to.
    for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) std::swap(frame->planes[p], c->windowPlanes[slot][p]);
    storeTargets(c, slot, target, peak, keyRequest);
  }
  KivoCompReturnInputFrame(c, frame);
}

// Expects KivoCompressSubmitFrame to have filled slot windowCount just before. Submitting does not
// raise the count, so a second submission without this call would overwrite the same slot.
void KivoCompressFrame(KivoCompressor* c) {
  if (!c || c->framesWritten >= c->totalFrames || c->cancelFlag || c->errorFlag || c->windowCount >= 2) return;
  uint32_t slot = c->windowCount;
  if (c->flags & KivoCompFlagHdr) {
    const uint8_t* plane = c->windowPlanes[slot][KIVO_COMP_HIGH];
    uint32_t largest = c->largestHdrByte;
    // Stops at the first 255, as nothing larger can follow. The result feeds hdrNotices at close.
    for (uint64_t i = 0, n = uint64_t{c->lumaWidth} * c->lumaHeight; i < n && largest < 255; ++i)
      largest = std::max<uint32_t>(largest, plane[i]);
    c->largestHdrByte = largest;
  }
  // Restarts the interval for each key frame, whether it came from the caller, the summary or the
  // countdown.
  if (c->windowKey[slot]) c->keyCountdown = c->keyInterval;
  if (!c->prepassAttached) {
    // A frame after the first is measured by what changed since the frame before it in the window.
    const bool key = c->windowKey[slot] || slot == 0;
    c->windowComplexity[slot] = KivoCompFrameComplexity(
        c->windowPlanes[slot], key ? nullptr : c->windowPlanes[slot - 1], key, c->flags & KivoCompFlagAlpha,
        c->flags & KivoCompFlagHdr, !(c->flags & KivoCompFlagGray), c->lumaWidth * c->lumaHeight,
        c->chromaWidth * c->chromaHeight);
  }
  c->windowCount++;
  // With three frames in all, the first call only measures, the second codes because two frames
  // are waiting, and the third is the last. A one-frame video is caught here as well, with a
  // single slot filled.
  bool last = c->framesWritten + c->windowCount == c->totalFrames;
  if (c->windowCount == 2 || last) KivoCompWriteFrames(c, last);
}

int32_t KivoCompressCheckpoint(KivoCompressor* c) {
  if (!c || !c->file || !rewriterEnter(c)) return 0;
  // Header, tables and index are rewritten in place and put on disk while no frame is written (the
  // file object is one thread's at a time); the frames' position is kept.
  uint64_t position = BufFileTell(c->file);
  KivoCompLayoutError e = KivoCompRewriteHeader(&c->layout, KivoCompOutputSink(c));
  // Done after a failed rewrite too, so the position is back where the next frame belongs.
  BufFileSeek(c->file, position);
  if (e == KivoCompLayoutOk && !c->file->error) BufFileFlush(c->file, true);
  // Asks for the error mark again because the flush can set it as well.
  bool done = e == KivoCompLayoutOk && !c->file->error;
  rewriterLeave(c);
  return done ? 1 : 0;
}

// Settles the pending frames and the header first, then closes the file, and only a successful
// rename gives a nonzero size when there is a file. The compressor is freed on every path and must
// not be used afterwards.
uint64_t KivoCompressClose(KivoCompressor* c, int32_t cancel) {
  if (!c) return 0;
  if (!c->errorFlag && !cancel) {
    // After a cancel from the progress callback the waiting frames are dropped, while the frames
    // already written are still finished into a file.
    if (!c->cancelFlag && c->windowCount) KivoCompWriteFrames(c, true);
    // The bit is still set only if every frame had the same alpha. The alpha flag is then removed
    // from the record and from the layout's own copy, and the checkpoint below carries the change
    // into the header.
    if (c->constantAlpha & 0x80000) {
      KivoCompWriterEnter(c);
      c->flags &= ~KivoCompFlagAlpha;
      c->layout.flags = c->flags;
      // Must be released before the checkpoint: rewriterEnter would see this writer, wait its 250
      // rounds and give up, leaving the header as it was.
      KivoCompWriterLeave(c);
    }
    KivoCompressCheckpoint(c);
  }
  // A failed frame (also one flushed just now) or a cancel abandons the file; so does a file without a
  // frame, which no player opens.
  const bool abandon = c->errorFlag || cancel || c->framesWritten == 0;
  for (uint32_t t = 0; t < c->trackCount; ++t) KivoCompFreeTrack(&c->tracks[t]);

  // Keeps a checkpoint from another thread out while the file is closed and renamed.
  KivoCompWriterEnter(c);
  uint64_t result = c->bytesWritten;
  if (c->file) {
    BufFileFlush(c->file, !abandon);
    // Read before closing, since the file object can't be used after that.
    bool written = !c->file->error;
    bool closed = BufFileClose(c->file);
    c->file = nullptr;
    result = 0;
    // A failed close matters only for a file meant to be kept. A write error is reported even for
    // an abandoned one, so the user learns why the frame failed.
    if (!written || (!abandon && !closed)) {
      message(c, kDiskFullMessage);
      PathDeleteFile(c->tempPath);
    } else if (abandon) {
      PathDeleteFile(c->tempPath);
    } else if (PathReplaceFile(c->outputPath, c->tempPath) != PATH_DONE) {
      // Both files stay: the old output untouched, the new one under the temporary name.
      message(c, format("Kivo couldn't overwrite, '%s', so the new Kivo file is called: '%s'.", c->outputPath,
                        c->tempPath));
    } else {
      result = c->bytesWritten;
    }
  }
  KivoCompWriterLeave(c);

  // With a summary attached these notices are left out, because KivoCompressEndPrepass and
  // KivoCompressUsePrepass give their own.
  if (result && c->outputPath && !c->prepassAttached) {
    if (c->constantAlpha & 0x80000) constantAlphaNotice(c, static_cast<int32_t>(c->constantAlpha >> 24));
    if (c->flags & KivoCompFlagHdr) hdrNotices(c);
  }
  freeCompressor(c);
  return result;
}

KivoCompPrepass* KivoCompressEndPrepass(KivoCompressor* c) {
  if (!c) return nullptr;
  KivoCompPrepass* summary = nullptr;
  if (!c->cancelFlag && !c->errorFlag) {
    if (c->windowCount) KivoCompWriteFrames(c, true);
    // Has to be built while the record still exists. The summary is a block of its own and
    // survives the close below.
    if (!c->errorFlag) summary = KivoCompBuildPrepass(c);
  }
  if (summary) {
    if (summary->constantAlpha >= 0) constantAlphaNotice(c, summary->constantAlpha);
    // 80 stands for SDR white, and 240 is that plus the same margin of 160 that hdrNotices uses.
    if (summary->maxNits == 80 && c->maxNits > 240)
      message(c, "@Kivo never found any HDR data in the input frames.\n\nThis probably isn't an HDR input file.");
  }
  // Cancelling skips the flush and the checkpoint, which an analysis pass no longer needs; the
  // call is here to free the record.
  KivoCompressClose(c, 1);
  return summary;
}

int32_t KivoCompressUsePrepass(KivoCompressor* c, KivoCompPrepass* summary) {
  // On a refusal the summary stays with the caller, who still has to free it.
  if (!c || !summary || summary->frameCount != c->totalFrames || c->framesWritten || c->windowCount ||
      c->prepassAttached)
    return 0;
  c->prepass = summary;
  c->prepassAttached = 1;
  // Compares the stepped maximum but reports the measured value. A measured 1200 has a maximum of
  // 1500: passing 4000 brings the message with 1200 and 4000, while passing 1500 brings none.
  if ((c->flags & KivoCompFlagHdr) && summary->maxNits > 80 && static_cast<uint32_t>(summary->maxNits) < c->maxNits)
    message(c, format("@The input file had a max nits of %d and you passed in %d.\n\nYou should reset the max nits "
                      "to the lower value and recompress!",
                      summary->measuredNits, int(c->maxNits)));
  return 1;
}

int32_t KivoCompressGetPrepassAlpha(const KivoCompPrepass* summary) { return summary ? summary->constantAlpha : -1; }

int32_t KivoCompressGetPrepassMaxNits(const KivoCompPrepass* summary) { return summary ? summary->maxNits : 0; }

// The targets and key flags lie in the same block as the summary, so one call frees them all.
// freeCompressor passes null when no summary was attached.
void KivoCompressFreePrepass(KivoCompPrepass* summary) { MemFree(summary); }

void KivoCompReportProgress(KivoCompressor* c, const char* verb, int32_t frame) {
  if (!c || !c->callback) return;
  // Stored before the call so that the callback can read it from the record.
  c->progressFrame = frame;
  // The flag is only ever raised here: a later answer of zero does not take a cancel back.
  if (c->callback(KIVO_COMP_PROGRESS, c, verb)) c->cancelFlag = 1;
}
