// Tests and fuzzing only: one first-generation plane stream decoded by the run-time decoder, and plane
// decisions made from arbitrary bytes, always ones the encoder could make (vectors inside the plane,
// scaled units on whole 16x16 units, no reference kinds in key frames).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kivo/decode/kivo1_decoder.h"
#include "kivo/encode/kivo1_enc_records.h"
#include "kivo/runtime/kivo_revision.h"

// The plane that `stream` decodes to, predicted from `reference` (pitch = width), and in *end where
// the decoder stopped (the offset after the last word it loaded; the next plane starts there when no
// size word says otherwise). Alpha planes are decoded with the alpha flag, so that a solid "KVOk"
// plane takes effect. The stream is followed by a word of ones, as by the next plane.
inline std::vector<uint8_t> Kivo1TestDecodePlane(const uint8_t* stream, size_t bytes, uint32_t width, uint32_t height,
                                                 const uint8_t* reference, bool kvok, bool alpha, size_t* end) {
  const size_t size = Kivo1DecoderSize(width, height);
  void* memory = std::aligned_alloc(64, (size + 63) / 64 * 64);
  Kivo1InitDecoder(memory, width, height);
  auto* state = static_cast<Kivo1DecoderState*>(memory);
  std::vector<uint8_t> out(size_t{width} * height, 0x5A);
  const Kivo1PlaneTarget target{out.data(), ptrdiff_t(width), reference, ptrdiff_t(width), width, height};
  std::vector<uint8_t> data(stream, stream + bytes);
  data.insert(data.end(), 4, 0xFF);
  *end = Kivo1DecodePlane(target, data.data(), data.size(), 0, state->pieces[0], alpha ? kKivo1Alpha : 0,
                          KivoMagic(kvok ? "KVOk" : "KVOi"));
  std::free(memory);
  return out;
}

// Block decisions from bytes (three a block, zeros once they run out), as the records' chosen fields.
inline std::vector<Kivo1EncBlockRecord> Kivo1TestDecisions(const uint8_t* data, size_t size, uint32_t width,
                                                           uint32_t height, bool key) {
  const uint32_t bw = width / 8, bh = height / 8;
  std::vector<Kivo1EncBlockRecord> records(size_t{bw} * bh);
  std::vector<bool> taken(records.size());
  size_t at = 0;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  static constexpr uint8_t kKinds[] = {kKivo1EncSkip, kKivo1EncMotion, kKivo1EncIntra, kKivo1EncFill,
                                       kKivo1EncInter, kKivo1EncPattern, kKivo1EncRaw, kKivo1EncScaled};
  static constexpr uint8_t kSubKinds[] = {kKivo1EncIntra, kKivo1EncFill, kKivo1EncPattern, kKivo1EncRaw};
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const size_t n = size_t{by} * bw + bx;
      if (taken[n]) continue;
      const uint32_t a = next(), b = next(), c = next();
      uint8_t kind = kKinds[a % 8];
      const bool unit = bx % 2 == 0 && by % 2 == 0 && bx + 1 < bw && by + 1 < bh && !taken[n + 1];
      if (kind == kKivo1EncScaled && !unit) kind = kKivo1EncRaw;
      if (key && (kind == kKivo1EncSkip || kind == kKivo1EncMotion || kind == kKivo1EncInter)) kind = kKivo1EncIntra;
      Kivo1EncBlockRecord& r = records[n];
      r.chosenKind = kind;
      r.chosenParam = int32_t((b | c << 8) & (kind == kKivo1EncIntra || kind == kKivo1EncInter ? 15 : 0xFFFF));
      if (kind == kKivo1EncFill) r.chosenParam &= 255;
      // Vectors inside the plane.
      const int lowX = -int(std::min(bx * 8, 15u)), highX = int(std::min(15u, width - bx * 8 - 8));
      const int lowY = -int(std::min(by * 8, 15u)), highY = int(std::min(15u, height - by * 8 - 8));
      r.mvx = int8_t(lowX + int(c % uint32_t(highX - lowX + 1)));
      r.mvy = int8_t(lowY + int((b >> 3) % uint32_t(highY - lowY + 1)));
      if (kind == kKivo1EncScaled) {
        const uint8_t sub = kSubKinds[(a >> 3) % 4];
        r.chosenParam = int32_t(sub == kKivo1EncIntra ? b & 15 : sub == kKivo1EncFill ? b : (b | c << 8));
        records[n + 1].chosenKind = sub;
        records[n + bw].chosenKind = records[n + bw + 1].chosenKind = kKivo1EncScaled;
        taken[n + 1] = taken[n + bw] = taken[n + bw + 1] = true;
      }
    }
  return records;
}
