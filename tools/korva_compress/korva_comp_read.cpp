/*
 * Turns the frames of the input reader into the form that the palette choice takes.
 * KorvaCompReadFrame does this for the main input, while three hooks do it for a second reader
 * that the palette code opens, reads to its end and closes by itself. That reader's record is
 * non-null only between a successful open and the close.
 */
#include "tools/korva_compress/korva_comp_read.h"

#include "media/input_filters.h"
#include "media/input_read.h"

namespace {

constexpr int32_t kMessageError = 2;

bool OpenSource(void* context) {
  auto* r = static_cast<KorvaCompPaletteReader*>(context);
  const bool fromFile = r->paletteFile && r->paletteFile[0];
  if (fromFile)
    r->record = InputOpen(r->paletteFile, INPUT_DELIVER_8BIT, r->forcedNumerator, r->forcedDenominator,
                          r->adjustNumerator, r->adjustDenominator, nullptr, 0, nullptr, "Analyzing colors in",
                          r->message);
  else
    r->record = InputOpen(r->inputPath, r->flags, r->forcedNumerator, r->forcedDenominator, r->adjustNumerator,
                          r->adjustDenominator, r->filters, r->filterCount, r->include, "Analyzing colors in",
                          r->message);
  // Key frame ranges belong to the input's own frames, so a palette file gets none. If setting
  // them fails, the record is closed and nulled here, and the check below reports it like a file
  // that did not open.
  if (r->record && !fromFile && !InputSetKeyFrameRanges(r->record, r->keyFrameOptions, r->keyFrameOptionCount)) {
    InputClose(r->record);
    r->record = nullptr;
  }
  if (!r->record) {
    if (r->message) r->message("Error opening palette graphics file.", kMessageError);
    return false;
  }
  return true;
}

int32_t ReadSource(void* context, KorvaSourceFrame* frame) {
  auto* r = static_cast<KorvaCompPaletteReader*>(context);
  // The end is tested before reading, so a false InputReadFrame can only mean a failure.
  if (r->record->nextOutputIndex >= r->record->outputFrameCount) return KORVA_SOURCE_END;
  if (!InputReadFrame(r->record)) return KORVA_SOURCE_FAILED;
  *frame = KorvaCompSourceFrame(r->record);
  return KORVA_SOURCE_FRAME;
}

void CloseSource(void* context) {
  auto* r = static_cast<KorvaCompPaletteReader*>(context);
  InputClose(r->record);
  r->record = nullptr;
}

}  // namespace

KorvaPaletteSource KorvaCompPaletteSourceOf(KorvaCompPaletteReader* reader) {
  return {reader, OpenSource, ReadSource, CloseSource};
}

KorvaSourceFrame KorvaCompSourceFrame(const InputRecord* r) {
  bool onlyCrops = true;
  // Stays true with no filters at all. A single filter of another type means the delivered frame
  // no longer counts as palettised, though its palette is still passed on.
  for (uint32_t k = 0; k < r->filterCount; ++k) onlyCrops = onlyCrops && r->filters[k].type == FILTER_CROP;
  KorvaSourceFrame f{};
  f.pixels = static_cast<const uint8_t*>(r->outputBuffer);
  f.pitch = r->outputPitch;
  f.width = r->outputWidth;
  f.height = r->outputHeight;
  f.pixelCode = r->outputPixelCode;
  f.palettised = r->palettePresent && onlyCrops;
  f.palette = r->palettePresent ? r->palette : nullptr;
  f.paletteChanged = r->paletteChanged != 0;
  f.firstSourceFrame = r->currentSourceFrame == r->firstIncludedFrame;
  f.sourceFrames = r->sourceFrameCount;
  return f;
}

bool KorvaCompReadFrame(InputRecord* input, KorvaCompPaletteState* state, bool* changed) {
  if (!InputReadFrame(input)) return false;
  return KorvaCompPaletteFrame(state, KorvaCompSourceFrame(input), changed);
}
