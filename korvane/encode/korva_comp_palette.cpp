/*
 * Gives each frame a 256-entry palette, maps its pixels to indices into that palette, and encodes
 * palette changes as a compact chunk. For each frame KorvaCompPaletteFrame runs first, filling
 * picture and codedPalette; KorvaCompWritePaletteChunk can then encode the step from
 * decoderPalette to codedPalette. Building a palette reads ahead through a second frame source, so
 * one build can serve many frames, counted down in framesUntilBuild. Palettes, picture and mapping
 * tables carry over between frames, so frames must come in order and a new pass must start with
 * KorvaCompPaletteRewind.
 */
#include "korvane/encode/korva_comp_palette.h"

#include <algorithm>
#include <cstring>

#include "filters/filter_convert.h"
#include "korvane/encode/palette_tools.h"
#include "platform/mem_alloc.h"

namespace {

constexpr int32_t kMessageError = 2;
// "PalEvery" from here on means one palette for the whole input.
constexpr int32_t kPalEveryWhole = 32000;
constexpr uint32_t kEndOfSource = 65536;

bool WindowDiffers(const uint8_t* a, const uint8_t* b, uint32_t first, uint32_t count) {
  return std::memcmp(a + 3 * first, b + 3 * first, 3 * size_t(count)) != 0;
}

// Old contents are lost, since both frames are replaced together, so no prepared frame that points
// into them may still be in use. A failure frees both and sets bytes to 0, which makes the next
// call allocate again.
bool Grow(KorvaWorkBuffers* work, uint64_t bytes) {
  if (work->bytes >= bytes) return true;
  for (uint8_t*& f : work->frames) {
    MemFree(f);
    f = static_cast<uint8_t*>(MemAlloc(bytes));
  }
  if (!work->frames[0] || !work->frames[1]) {
    for (uint8_t*& f : work->frames) MemFree(f), f = nullptr;
    work->bytes = 0;
    return false;
  }
  work->bytes = bytes;
  return true;
}

void CloseSource(KorvaCompPaletteState* s) {
  if (s->sourceOpen && s->source.close) s->source.close(s->source.context);
  s->sourceOpen = s->sourcePending = false;
}

bool Fail(KorvaCompPaletteState* s, const char* text) {
  if (s->message) s->message(text, kMessageError);
  return false;
}

// The palette source's next frame, prepared: the pending one or a new one. False at the end.
bool NextSourceFrame(KorvaCompPaletteState* s, bool* failed) {
  *failed = false;
  if (s->sourcePending) return true;
  const int32_t read = s->source.read(s->source.context, &s->pending);
  if (read != KORVA_SOURCE_FRAME) {
    *failed = read == KORVA_SOURCE_FAILED;
    return false;
  }
  s->pendingPrepared = KorvaCompPrepareSource(s->pending, s->switches.palFile ? 2 : s->switches.halftone,
                                              s->switches.palFile, &s->sourceWork, s->parallelFor);
  if (!s->pendingPrepared.valid) {
    *failed = true;
    return Fail(s, "Out of memory.");
  }
  s->sourcePending = true;
  return true;
}

void ExactMap(KorvaCompPaletteState* s, const uint8_t* map, const KorvaSourceFrame& frame,
              const KorvaPreparedFrame& prepared) {
  PaletteMapExact(map, frame.palette, s->picture, int32_t(s->width), prepared.pixels, prepared.pitch,
                  std::min(s->width, frame.width), std::min(s->height, frame.height));
  // The palette may change while exact mapping is in use without the cache being cleared, so this
  // flag makes the next PalettePalettize call start from a cleared one.
  s->exactUsedLast = true;
}

}  // namespace

void KorvaWorkBuffersFree(KorvaWorkBuffers* work) {
  for (uint8_t*& f : work->frames) MemFree(f), f = nullptr;
  work->bytes = 0;
}

KorvaPaletteSwitches KorvaPaletteSwitchesSettle(KorvaPaletteSwitches s) {
  if (s.palMode < 1 || s.palMode > 3) s.palMode = 1;
  if (s.colors < 1 || s.colors > 256) s.colors = 256;
  if (s.palStart == -1) s.palStart = (256 - s.colors) / 2;
  if (s.palStart < 0 || s.palStart > 256 - s.colors) s.palStart = 256 - s.colors;
  if (s.palEvery <= 0 || s.palEvery > 65536) s.palEvery = 65536;
  if (s.palRotate < 0 || s.palRotate > (s.colors + 1) / 2) s.palRotate = (s.colors + 1) / 2;
  return s;
}

// With 236 colours from entry 10 and a rotation of 40 the window has 196 entries, and builds
// alternate between 10..205 and 50..245.
uint32_t KorvaPaletteWindowCount(const KorvaPaletteSwitches& s) {
  return uint32_t(std::max(1, s.colors - s.palRotate));
}

KorvaCompPaletteState* KorvaCompPaletteCreate(const KorvaPaletteSwitches& switches, uint32_t width, uint32_t height,
                                              FrameJobDispatcher parallelFor, uint32_t workers,
                                              KorvaCompMessageCallback message, const KorvaPaletteSource& source) {
  auto* s = static_cast<KorvaCompPaletteState*>(MemAlloc(sizeof(KorvaCompPaletteState)));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->switches = KorvaPaletteSwitchesSettle(switches);
  s->width = width;
  s->height = height;
  s->parallelFor = parallelFor;
  s->workers = std::max<uint32_t>(workers, 1);
  s->message = message;
  s->source = source;
  for (uint32_t i = 0; i < 256; ++i) s->identityMap[i] = uint8_t(i);
  s->picture = static_cast<uint8_t*>(MemAlloc(std::max<uint64_t>(1, uint64_t(width) * height)));
  if (!s->picture) {
    KorvaCompPaletteFree(s);
    return nullptr;
  }
  KorvaCompPaletteRewind(s);
  return s;
}

void KorvaCompPaletteFree(KorvaCompPaletteState* s) {
  if (!s) return;
  CloseSource(s);
  PaletteHistogramFree(s->histogram);
  MemFree(s->cache);
  MemFree(s->picture);
  KorvaWorkBuffersFree(&s->inputWork);
  KorvaWorkBuffersFree(&s->sourceWork);
  MemFree(s);
}

// The histogram, cache and work buffers stay allocated for the next pass; only the flags that call
// the cache and nearest map valid are dropped.
void KorvaCompPaletteRewind(KorvaCompPaletteState* s) {
  CloseSource(s);
  std::memset(s->framePalette, 0, sizeof s->framePalette);
  std::memset(s->codedPalette, 0, sizeof s->codedPalette);
  std::memset(s->decoderPalette, 0, sizeof s->decoderPalette);
  if (s->picture) std::memset(s->picture, 0, size_t(s->width) * s->height);
  s->framesUntilBuild = 0;
  s->windowFirst = uint32_t(s->switches.palStart);
  s->windowCount = KorvaPaletteWindowCount(s->switches);
  s->rotated = false;
  s->firstOfPass = true;
  s->cacheValid = s->nearestMapValid = s->exactUsedLast = false;
}

KorvaPreparedFrame KorvaCompPrepareSource(const KorvaSourceFrame& frame, int32_t halftone, bool paletteFile,
                                          KorvaWorkBuffers* work, FrameJobDispatcher parallelFor) {
  const bool trueColour = !frame.palettised;
  // With halftone 0, a true-colour input of 9 source frames stays undithered and one of 10 is
  // dithered.
  const bool dither =
      !paletteFile && (halftone == 1 || (halftone == 0 && trueColour && frame.sourceFrames >= 10));
  const bool isFloat = FramePixelIsFloat(frame.pixelCode);
  KorvaPreparedFrame out{frame.pixels, frame.pitch, !trueColour && !dither, true};
  if (!dither && !isFloat) return out;
  const int32_t pitch = int32_t(frame.width * 4);
  if (!Grow(work, uint64_t(pitch) * frame.height)) return {nullptr, 0, false, false};
  const uint8_t* pixels = frame.pixels;
  int32_t sourcePitch = frame.pitch;
  if (isFloat) {
    // Dithering writes to frames[0], so a float frame due for it is converted into frames[1]
    // first. Without dithering the conversion goes directly to frames[0], where the caller's
    // result is expected in both cases.
    uint8_t* converted = work->frames[dither ? 1 : 0];
    FilterConvertFrame(converted, pitch, FRAME_PIXEL_BGRX8, frame.pixels, frame.pitch, frame.pixelCode, frame.width,
                       frame.height);
    pixels = converted;
    sourcePitch = pitch;
  }
  if (dither) PaletteHalftone(work->frames[0], pitch, pixels, sourcePitch, frame.width, frame.height, parallelFor);
  out.pixels = work->frames[0];
  out.pitch = pitch;
  return out;
}

uint32_t KorvaCompBuildPalette(KorvaCompPaletteState* s, uint8_t* palette, const uint8_t* previous) {
  const KorvaPaletteSwitches& sw = s->switches;
  bool failed = false;
  if (!NextSourceFrame(s, &failed)) return failed ? 0 : kEndOfSource;
  // An indexed source frame lends its palette without a histogram, and the count of 1 makes the
  // next frame read again. With a one-frame palette file, frame 0 takes its palette; at frame 1
  // the source ends, 65536 comes back, and no build follows for 65535 frames.
  if (sw.palEvery >= kPalEveryWhole && (sw.palFile || sw.palMode == 1) && s->pendingPrepared.direct &&
      s->pending.palette) {
    std::memcpy(palette + 3 * s->windowFirst, s->pending.palette + 3 * s->windowFirst, 3 * size_t(s->windowCount));
    if (sw.winColors == 1) PaletteSetWindowsColours(palette);
    s->sourcePending = false;
    return 1;
  }
  if (!s->histogram) {
    s->histogram = PaletteHistogramCreate(s->workers);
    if (!s->histogram) return Fail(s, "Out of memory for the color histogram."), 0;
  }
  uint32_t i = 0;
  for (; i < uint32_t(sw.palEvery); ++i) {
    if (!NextSourceFrame(s, &failed)) {
      if (failed) return 0;
      // Frames already added still go into this palette. With palEvery 50 and 120 source frames,
      // the builds return 50, 50 and then 65536, the last one made from the remaining 20.
      i = kEndOfSource;
      break;
    }
    // The i > 0 test lets the frame that ended the previous palette start this one; without it the
    // loop would stop at once and return 0, which means failure.
    if (sw.palMode == 3 && !sw.palFile && i > 0 && s->pending.paletteChanged) break;  // stays pending
    PaletteHistogramAdd(s->histogram, s->pendingPrepared.pixels, s->pending.width, s->pending.height,
                        s->pendingPrepared.pitch, s->parallelFor);
    s->sourcePending = false;
  }
  uint32_t reservedLow = 0, reservedHigh = 0;
  if (sw.winColors != 2) {
    PaletteSetWindowsColours(palette);
    // The reserved counts tell how many of the entries 0..9 and 246..255 fall inside the window. A
    // window of 0..255 gives 10 and 256 - 246 = 10; a window of 10..245 gives none.
    if (s->windowFirst < 10) reservedLow = 10 - s->windowFirst;
    if (s->windowFirst + s->windowCount >= 247) reservedHigh = s->windowFirst + s->windowCount - 246;
  }
  uint32_t usage[256] = {};
  const uint64_t pixels = uint64_t(s->width) * s->height;
  // The caller's picture still holds the previous frame's indices here, because the new frame is
  // mapped only after the build.
  for (uint64_t k = 0; k < pixels; ++k) ++usage[previous[k]];
  PaletteReduce(palette, PaletteHistogramTotal(s->histogram, s->parallelFor), s->windowFirst, s->windowCount,
                reservedLow, reservedHigh, usage, s->message);
  return i;
}

bool KorvaCompChoosePalette(KorvaCompPaletteState* s, const KorvaSourceFrame& frame, bool* changed) {
  const KorvaPaletteSwitches& sw = s->switches;
  *changed = frame.paletteChanged;
  // inputWork is separate from sourceWork so that preparing an input frame cannot overwrite a
  // source frame that stays pending between builds.
  const KorvaPreparedFrame prepared = KorvaCompPrepareSource(frame, sw.halftone, false, &s->inputWork, s->parallelFor);
  if (!prepared.valid) return Fail(s, "Out of memory.");
  const bool building = sw.palFile || sw.palMode >= 2 || !prepared.direct || sw.palEvery < kPalEveryWhole;
  if (!building) {
    std::memcpy(s->framePalette, frame.palette, sizeof s->framePalette);
    if (sw.winColors != 1 && s->windowFirst == 0 && s->windowCount == 256) {
      ExactMap(s, s->identityMap, frame, prepared);
      return true;
    }
  } else {
    if (s->framesUntilBuild == 0) {
      // Entries outside the palStart and colors range follow the input's palette, while those
      // inside keep what earlier builds left there. The input's first source frame fills all 256.
      if (frame.palette) {
        const uint32_t low = uint32_t(sw.palStart), high = low + uint32_t(sw.colors);
        for (uint32_t e = 0; e < 256; ++e)
          if (frame.firstSourceFrame || e < low || e >= high)
            std::memcpy(s->framePalette + 3 * e, frame.palette + 3 * e, 3);
      }
      if (sw.winColors == 1) PaletteSetWindowsColours(s->framePalette);
      if (!s->sourceOpen) {
        if (!s->source.open(s->source.context)) return false;
        s->sourceOpen = true;
      }
      uint8_t kept[768];
      std::memcpy(kept, s->framePalette, sizeof kept);
      if (sw.palRotate > 0) {
        // rotated is read before it flips, so the first build after a rewind starts at palStart
        // and the next one at palStart + palRotate.
        s->windowFirst = uint32_t(sw.palStart + (s->rotated ? sw.palRotate : 0));
        s->rotated = !s->rotated;
      }
      const uint32_t n = KorvaCompBuildPalette(s, s->framePalette, s->picture);
      if (n == 0) return false;
      // The current frame uses up one of the n: a count of 50 leaves 49, so builds fall on frames
      // 0, 50 and 100.
      s->framesUntilBuild = int32_t(n - 1);
      if (n - 1 > 32767) CloseSource(s);
      if (WindowDiffers(kept, s->framePalette, s->windowFirst, s->windowCount)) *changed = true;
    } else {
      --s->framesUntilBuild;
    }
    if (!prepared.direct) {
      // The palette can change on this path without the map being rebuilt, so the next exactly
      // mapped frame must make a new one.
      s->nearestMapValid = false;
      if (!s->cache) {
        s->cache = static_cast<uint16_t*>(MemAlloc(sizeof(uint16_t) * PaletteCacheEntries));
        if (!s->cache) return Fail(s, "Out of memory.");
        s->cacheValid = false;
      }
      if (*changed || s->exactUsedLast || !s->cacheValid) PaletteCacheClear(s->cache);
      PalettePalettize(s->cache, s->framePalette, s->windowFirst, s->windowCount, s->picture, int32_t(s->width),
                       prepared.pixels, prepared.pitch, std::min(s->width, frame.width),
                       std::min(s->height, frame.height), s->parallelFor);
      s->cacheValid = true;
      s->exactUsedLast = false;
      return true;
    }
  }
  if (*changed || !s->nearestMapValid) {
    if (sw.winColors == 1) PaletteSetWindowsColours(s->framePalette);
    s->cacheValid = false;
    PaletteNearestMap(s->nearestMap, s->framePalette, frame.palette, s->windowFirst, s->windowCount);
    s->nearestMapValid = true;
  }
  ExactMap(s, s->nearestMap, frame, prepared);
  return true;
}

bool KorvaCompPaletteFrame(KorvaCompPaletteState* s, const KorvaSourceFrame& frame, bool* changed) {
  // The value set by this call steers only its own cache and map. It is replaced below by a
  // comparison of whole palettes, because a palette the input reports as changed may still equal
  // the coded one.
  if (!KorvaCompChoosePalette(s, frame, changed)) return false;
  if (s->firstOfPass) {
    std::memset(s->decoderPalette, 0, sizeof s->decoderPalette);
    s->firstOfPass = false;
    *changed = true;
  } else {
    *changed = std::memcmp(s->framePalette, s->codedPalette, sizeof s->codedPalette) != 0;
  }
  if (*changed) std::memcpy(s->codedPalette, s->framePalette, sizeof s->codedPalette);
  return true;
}

// At each entry it tries a keep run, then a copy from previous, then a plain colour. None costs
// more than 3 bytes per entry covered, so a chunk needs at most 1 + 768 bytes before padding.
// Copies refer to previous as it was before the chunk, even for entries already passed.
uint32_t KorvaPaletteChunkEncode(const uint8_t* previous, const uint8_t* next, bool allColours, uint8_t* out) {
  const auto same = [](const uint8_t* a, uint32_t i, const uint8_t* b, uint32_t j) {
    return std::memcmp(a + 3 * i, b + 3 * j, 3) == 0;
  };
  uint32_t size = 0;
  out[size++] = 0;
  for (uint32_t b = 0; b < 256;) {
    if (!allColours) {
      uint32_t keep = 0;
      while (b + keep < 256 && same(previous, b + keep, next, b + keep)) ++keep;
      if (keep == 256) return 0;
      b += keep;
      // One keep byte covers up to 128 entries: a run of 200 gives 0xFF for 128, then 0x80 + 71 =
      // 0xC7 for the other 72.
      for (; keep > 128; keep -= 128) out[size++] = 0xFF;
      if (keep > 0) out[size++] = uint8_t(0x80 + keep - 1);
      if (b == 256) break;
      // The longest run of previous entries equal to the next ones from b; candidates start where an
      // entry equals next entry b, and the search goes on after each run measured.
      uint32_t best = 0, bestStart = 0;
      for (uint32_t c = 0; c < 256;) {
        while (c < 256 && !same(previous, c, next, b)) ++c;
        if (c == 256) break;
        uint32_t run = 1;
        while (c + run < 256 && b + run < 256 && same(previous, c + run, next, b + run)) ++run;
        if (run > best) best = run, bestStart = c;
        c += run;
      }
      if (best > 0) {
        // b must move before the loop reduces best. One copy covers up to 64 entries: 100 entries
        // from 20 give 0x7F with start 20, then 0x40 + 35 = 0x63 with start 84.
        b += best;
        for (; best > 64; best -= 64, bestStart += 64) out[size++] = 0x7F, out[size++] = uint8_t(bestStart);
        out[size++] = uint8_t(0x40 + best - 1);
        out[size++] = uint8_t(bestStart);
        continue;
      }
    }
    // Six-bit values stay below 0x40, so a colour's first byte cannot be taken for a copy
    // (0x40..0x7F) or a keep run (0x80 and up).
    for (uint32_t c = 0; c < 3; ++c) out[size++] = next[3 * b + c] >> 2;
    ++b;
  }
  while (size % 4) out[size++] = 0;
  // The length counts 4-byte units: all 256 colours take 769 bytes, padded to 772, which gives 193
  // and fits the byte.
  out[0] = uint8_t(size / 4);
  return size;
}

bool KorvaCompWritePaletteChunk(KorvaCompPaletteState* s, BufFile* file, bool key, uint32_t frameIndex) {
  uint8_t chunk[KorvaPaletteChunkMax];
  // Frame 0 can use runs even as a key frame, because decoderPalette is zeroed at the start of a
  // pass and the difference is taken from there.
  const uint32_t size = KorvaPaletteChunkEncode(s->decoderPalette, s->codedPalette, key && frameIndex != 0, chunk);
  if (size == 0) return false;
  BufFileWriteBytes(file, chunk, int32_t(size));
  // Updated only with a written chunk, so the next difference starts from what the last chunk left
  // in the decoder.
  std::memcpy(s->decoderPalette, s->codedPalette, sizeof s->decoderPalette);
  return true;
}
