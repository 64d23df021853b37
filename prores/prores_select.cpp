// The choice of output converter: for a requested pixel format, the frame's chroma format, the
// reduction and whether alpha is decoded, which converter pair the slices call, whether it writes the
// caller's rows or a 16-bit band that a second pass finishes, and whether the jobs end with a store
// fence.
#include "prores/prores_422.h"
#include "prores/prores_444_packed.h"
#include "prores/prores_reduced.h"
#include "prores/prores_rgb.h"

namespace {

constexpr uint32_t k32 = 0x20;

bool IsRgb(uint32_t code) {
  return code == k32 || code == ProResFourCc("BGRA") || code == ProResFourCc("b64a") || code == ProResFourCc("R10k") ||
         code == ProResFourCc("n302") || code == ProResFourCc("r210");
}

// The formats whose converters read reduced blocks; every other converter reads full-size blocks and
// writes 16 pixels per row, so a reduced decode into it would write past what the size checks passed.
bool Reduces(uint32_t code) {
  return code == ProResFourCc("2vuy") || code == ProResFourCc("r408") || code == ProResFourCc("y408");
}

bool HasConverters(uint32_t code) {
  return IsRgb(code) || Reduces(code) || code == ProResFourCc("v210") || code == ProResFourCc("v216") ||
         code == ProResFourCc("w216") || code == ProResFourCc("r4fl") || code == ProResFourCc("y416") ||
         code == ProResFourCc("v408");
}

}  // namespace

int32_t ProResSelectConverter(ProResOutputConverter* c, const ProResDestination* buffer, int32_t chromaFormat, int32_t h,
                              int32_t v, uint8_t alpha) {
  const uint32_t code = buffer->pixelFormat;
  *c = ProResOutputConverter{};
  c->buffer = buffer;
  c->chromaFormat = chromaFormat;
  c->alpha = alpha;
  c->direct = 1;
  c->effectiveCode = code;
  if (code == ProResFourCc("v210")) {
    c->direct = 0;
    c->effectiveCode = ProResFourCc("w216");
  } else if (chromaFormat == 2 && IsRgb(code)) {
    c->direct = 0;
    c->effectiveCode = ProResFourCc("v216");
  }
  c->bytesPer16 = (16 >> h) * ProResBytesPerPixel(c->effectiveCode).numerator;

  if ((chromaFormat != 2 && chromaFormat != 3) || !HasConverters(code)) return PRORES_ERR_NO_CONVERTER;
  if ((h != 0 || v != 0) && !Reduces(code)) return PRORES_ERR_UNSUPPORTED;

  const uint32_t effective = c->effectiveCode;
  if (Reduces(code)) {
    // One member per reduction; 2vuy carries no alpha.
    const int32_t reduction = ProResReductionIndex(h, v);
    if (reduction < 0) return PRORES_ERR_NO_CONVERTER;
    const bool r408 = code == ProResFourCc("r408");
    const int32_t format = code == ProResFourCc("2vuy") ? kProResReduced2vuy
                           : alpha                      ? (r408 ? kProResReducedR408 : kProResReducedY408)
                                                        : (r408 ? kProResReducedR408Opaque : kProResReducedY408Opaque);
    const int32_t member = ProResReducedMember(chromaFormat, format, reduction);
    c->general = ProResReducedKernelsOfProcess().general[member];
    c->aligned = ProResReducedKernelsOfProcess().aligned[member];
  } else if (IsRgb(effective)) {
    const int32_t member = ProResRgbMemberFor(code, alpha != 0);
    const ProResRgbKernels& rgb = ProResRgbKernelsOfProcess();
    c->general = rgb.general[member];
    c->aligned = rgb.aligned[member];
    c->storeFence = 1;
  } else {
    // The packed families: the member of each effective code without and with alpha, from 4:2:2 and
    // from 4:4:4 macroblocks.
    static const struct {
      uint32_t code;
      int32_t from422[2], from444[2];
    } kPacked[] = {
        {ProResFourCc("v216"), {kProRes422V216, kProRes422V216}, {kProRes444V216, kProRes444V216}},
        {ProResFourCc("w216"), {kProRes422W216, kProRes422W216}, {kProRes444W216, kProRes444W216}},
        {ProResFourCc("v408"), {kProRes422V408Opaque, kProRes422V408}, {kProRes444V408Opaque, kProRes444V408}},
        {ProResFourCc("y416"), {kProRes422Y416Opaque, kProRes422Y416}, {kProRes444Y416Opaque, kProRes444Y416}},
        {ProResFourCc("r4fl"), {kProRes422R4flOpaque, kProRes422R4fl}, {kProRes444R4flOpaque, kProRes444R4fl}},
    };
    for (const auto& row : kPacked) {
      if (row.code != effective) continue;
      if (chromaFormat == 2) {
        // v216 as the band of the RGB formats is written with plain stores.
        const int32_t member =
            effective == ProResFourCc("v216") && !c->direct ? kProRes422V216Temp : row.from422[alpha != 0];
        c->general = ProRes422KernelsOfProcess().general[member];
        c->aligned = ProRes422KernelsOfProcess().aligned[member];
      } else {
        c->general = ProRes444PackedKernelsOfProcess().general[row.from444[alpha != 0]];
        c->aligned = ProRes444PackedKernelsOfProcess().aligned[row.from444[alpha != 0]];
      }
    }
  }
  // Non-temporal stores: the requested v216, y416, r4fl and the RGB converters.
  if ((effective == ProResFourCc("v216") && c->direct) || effective == ProResFourCc("y416") ||
      effective == ProResFourCc("r4fl"))
    c->storeFence = 1;
  return c->general ? 0 : PRORES_ERR_NO_CONVERTER;
}
