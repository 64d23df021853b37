#include "korvane/encode/korva_audio_enc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "korvane/korva_format.h"
#include "platform/mem_alloc.h"

namespace {

struct DeltaRow {
  uint32_t mask8, t8, mask16, t16;
};
constexpr DeltaRow kDeltaRows[11] = {
    {0xFF, 0, 0xFFFF, 0},    {0xFE, 1, 0xFFFC, 4},    {0xFE, 2, 0xFFF8, 8},     {0xFC, 2, 0xFFF0, 16},
    {0xFC, 3, 0xFFC0, 64},   {0xF8, 6, 0xFF80, 128},  {0xF8, 8, 0xFF00, 256},   {0xF0, 12, 0xFE00, 512},
    {0xF0, 16, 0xFC00, 1024}, {0xE0, 24, 0xF800, 2048}, {0, 32, 0, 3072},
};

constexpr uint32_t kMinKivoRate = 16000;

uint64_t Frames(const KorvaAudioEnc* e, uint64_t bytes) { return bytes / e->frameBytes * e->frameBytes; }

// Up to n bytes: lead-in silence, the source (rewound when it loops), silence after its end, and with
// the ring flag the whole sound again once its total is used up.
uint32_t Fetch(KorvaAudioEnc* e, uint8_t* out, uint32_t n) {
  uint32_t delivered = 0;
  for (;;) {
    const uint32_t lead = uint32_t(std::min<uint64_t>({n - delivered, e->leadInLeft, e->totalLeft}));
    std::memset(out + delivered, e->silence, lead);
    delivered += lead;
    e->leadInLeft -= lead;
    e->totalLeft -= lead;
    bool rewound = false;
    while (delivered < n && e->totalLeft > 0 && !e->ended) {
      const uint32_t want = uint32_t(std::min<uint64_t>(n - delivered, e->totalLeft));
      const uint32_t got = std::min(want, e->source.read(e->source.context, out + delivered, want));
      if (got == 0) {
        // A source that gives nothing right after a rewind has nothing to loop.
        if (e->loop && !rewound && e->source.rewind) {
          e->source.rewind(e->source.context);
          rewound = true;
        } else {
          e->ended = true;
        }
        continue;
      }
      rewound = false;
      delivered += got;
      e->totalLeft -= got;
    }
    if (e->ended) {
      const uint32_t pad = uint32_t(std::min<uint64_t>(n - delivered, e->totalLeft));
      std::memset(out + delivered, e->silence, pad);
      delivered += pad;
      e->totalLeft -= pad;
    }
    if (e->totalLeft > 0 || delivered >= n || !e->ring || e->totalFull == 0) return delivered;
    if (e->source.rewind) e->source.rewind(e->source.context);
    e->ended = false;
    e->leadInLeft = e->leadInFull;
    e->totalLeft = e->totalFull;
    n = delivered + uint32_t(Frames(e, n - delivered));
  }
}

uint32_t Sample(const uint8_t* p, bool is16) { return is16 ? uint32_t(p[0] | p[1] << 8) : p[0]; }

// The deltas of a chunk: the first sample frame goes as it is; then per sample the delta to the
// channel's reconstruction, masked when the masked reconstruction stays within the threshold.
std::vector<uint32_t> Deltas(const KorvaAudioEnc* e, const uint8_t* pcm, uint32_t frames) {
  const bool is16 = e->source.bits == 16;
  const uint32_t channels = e->source.channels, width = is16 ? 2 : 1, wrap = is16 ? 0xFFFF : 0xFF;
  std::vector<uint32_t> deltas;
  deltas.reserve(size_t(frames) * channels);
  uint32_t previous[2] = {};
  for (uint32_t c = 0; c < channels; ++c) previous[c] = Sample(pcm + c * width, is16);
  for (uint32_t f = 1; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t sample = Sample(pcm + (size_t(f) * channels + c) * width, is16);
      const uint32_t d = (sample - previous[c]) & wrap, m = d & e->mask;
      const uint32_t masked = (previous[c] + m) & wrap;
      // Compared as plain numbers: signed for 16-bit samples, unsigned for 8-bit.
      const int32_t a = is16 ? int32_t(int16_t(masked)) : int32_t(masked);
      const int32_t b = is16 ? int32_t(int16_t(sample)) : int32_t(sample);
      const uint32_t delta = uint32_t(std::abs(a - b)) > e->threshold ? d : m;
      deltas.push_back(delta);
      previous[c] = (previous[c] + delta) & wrap;
    }
  return deltas;
}

bool OwnStream(KorvaAudioEnc* e, const uint8_t* pcm, uint32_t bytes) {
  const bool is16 = e->source.bits == 16, stereo = e->source.channels == 2;
  const uint32_t frames = bytes / e->frameBytes, perChannel = is16 ? 2 : 1, trees = e->source.channels * perChannel;
  const std::vector<uint32_t> deltas = Deltas(e, pcm, frames);
  const auto treeOf = [&](uint32_t channel, uint32_t part) { return e->trees[is16 ? 2 * channel + part : channel]; };
  for (uint32_t t = 0; t < trees; ++t) KorvaHuffResetCounts(e->trees[t]);
  for (size_t i = 0; i < deltas.size(); ++i) {
    const uint32_t c = uint32_t(i % e->source.channels);
    KorvaHuffCount(treeOf(c, 0), deltas[i] & 0xFF);
    if (is16) KorvaHuffCount(treeOf(c, 1), deltas[i] >> 8);
  }
  // A tree always stands behind its bit: without deltas it codes the delta 0.
  if (deltas.empty())
    for (uint32_t t = 0; t < trees; ++t) KorvaHuffCount(e->trees[t], 0);
  BufFileWriteBits(e->file, 1 | uint32_t(stereo) << 1 | uint32_t(is16) << 2, 3);
  for (uint32_t t = 0; t < trees; ++t)
    if (KorvaHuffBuild(e->trees[t]) < 0) return false;
  for (uint32_t c = e->source.channels; c-- > 0;) {
    const uint32_t s = Sample(pcm + c * (is16 ? 2 : 1), is16);
    if (is16) BufFileWriteBits(e->file, s >> 8, 8);
    BufFileWriteBits(e->file, s & 0xFF, 8);
  }
  for (size_t i = 0; i < deltas.size(); ++i) {
    const uint32_t c = uint32_t(i % e->source.channels);
    KorvaHuffPutValue(treeOf(c, 0), deltas[i] & 0xFF);
    if (is16) KorvaHuffPutValue(treeOf(c, 1), deltas[i] >> 8);
  }
  BufFileAlignByte(e->file);
  return true;
}

// Zero bytes to a multiple of 4 from the chunk's start, its length at the start, the position back
// at its end.
void EndChunk(KorvaAudioEnc* e, uint64_t start, uint64_t pcm, bool pcmWord) {
  BufFileAlignByte(e->file);
  while ((BufFileTell(e->file) - start) % 4) BufFileWriteByte(e->file, 0);
  const uint64_t end = BufFileTell(e->file);
  BufFileSeek(e->file, start);
  BufFileWriteU32(e->file, uint32_t(end - start));
  if (pcmWord) BufFileWriteU32(e->file, uint32_t(pcm));
  BufFileSeek(e->file, end);
  e->lastPcmBytes = pcm;
  e->lastChunkBytes = end - start;
  e->totalPcmBytes += pcm;
  e->totalChunkBytes += end - start;
}

}  // namespace

int32_t KorvaAudioLevel(int32_t soundCompress, bool korvaneAudio, bool noSound) {
  if (noSound) return -1;
  if (soundCompress < 0 || soundCompress > 99) return -2;
  return korvaneAudio ? soundCompress : soundCompress + 100;
}

void KorvaAudioDeltaLimits(int32_t level, bool is16, uint32_t* mask, uint32_t* threshold) {
  const uint32_t quality = uint32_t(level) % 100, tens = quality / 10, units = quality % 10;
  const DeltaRow& row = kDeltaRows[tens];
  const DeltaRow& next = kDeltaRows[tens + 1];
  *mask = is16 ? row.mask16 : row.mask8;
  const uint32_t low = is16 ? row.t16 : row.t8, high = is16 ? next.t16 : next.t8;
  *threshold = low + (high - low) * units / 10;
}

KorvaAudioEnc* KorvaAudioEncCreate(const KorvaAudioSource& source, const KorvaAudioEncSettings& s) {
  if ((source.bits != 8 && source.bits != 16) || (source.channels != 1 && source.channels != 2)) return nullptr;
  auto* e = static_cast<KorvaAudioEnc*>(MemAlloc(sizeof(KorvaAudioEnc)));
  if (!e) return nullptr;
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  e->source = source;
  e->frameBytes = source.channels * source.bits / 8;
  e->raw = s.raw;
  e->loop = s.loop;
  e->ring = s.ring;
  e->silence = source.bits == 8 ? 0x80 : 0;
  const uint64_t S = e->frameBytes, rate = source.rate;
  e->leadInFull = e->leadInLeft = Frames(e, S * rate * s.leadInMs / 1000 + S - 1);
  e->totalFull = e->totalLeft =
      s.durationMs == 0 || s.raw ? Frames(e, source.length) : Frames(e, S + S * rate * s.durationMs / 1000 - 1);
  const int32_t level = std::max(s.level, 0);
  e->quality = level % 100;
  KorvaAudioDeltaLimits(level, source.bits == 16, &e->mask, &e->threshold);
  if (!s.raw && level >= 100 && source.bits == 16 && source.rate >= kMinKivoRate)
    e->kivo = KivoAudioEncoderOpen(source.rate, source.channels, level < 200 ? uint32_t(KIVO_AUDIO_ENC_PER_CHANNEL) : 0u);
  if (!e->kivo)
    for (KorvaHuffTree*& t : e->trees)
      if (!(t = KorvaHuffCreate(false))) {
        KorvaAudioEncFree(e);
        return nullptr;
      }
  return e;
}

void KorvaAudioEncFree(KorvaAudioEnc* e) {
  if (!e) return;
  MemFreeBlock(e->kivo);
  for (KorvaHuffTree* t : e->trees) KorvaHuffFree(t);
  MemFree(e);
}

void KorvaAudioEncSetStream(KorvaAudioEnc* e, BufFile* file) {
  e->file = file;
  for (KorvaHuffTree* t : e->trees)
    if (t) KorvaHuffBindStream(t, file);
}

uint32_t KorvaAudioEncRateWord(const KorvaAudioEnc* e) {
  uint32_t word = (e->source.rate & KORVA_RATE_HZ_MASK) | (e->source.bits == 16 ? KORVA_RATE_16BIT : 0) |
                  (e->source.channels == 2 ? KORVA_RATE_STEREO : 0);
  if (e->raw) return word | KORVA_RATE_OWN_CODEC;
  if (e->kivo) return word | KORVA_RATE_COMPRESSED | KORVA_RATE_KIVO;
  return word | KORVA_RATE_COMPRESSED | KORVA_RATE_OWN_CODEC;
}

bool KorvaAudioEncCompress(KorvaAudioEnc* e, uint32_t bytes) {
  e->lastPcmBytes = e->lastChunkBytes = 0;
  uint64_t request = Frames(e, bytes);
  // Samples the codec holds back for its next block still belong to the sound.
  if (!e->ring) request = std::min(request, e->totalLeft + e->kivoPending);
  if (request == 0) return true;
  const uint64_t start = BufFileTell(e->file);
  if (!e->kivo) {
    std::vector<uint8_t> pcm(request, e->silence);
    const uint32_t got = uint32_t(Frames(e, Fetch(e, pcm.data(), uint32_t(request))));
    if (got == 0) return true;
    BufFileWriteU32(e->file, 0);
    if (e->raw) {
      BufFileWriteBytes(e->file, pcm.data(), int32_t(got));
    } else {
      BufFileWriteU32(e->file, got);
      if (!OwnStream(e, pcm.data(), got)) {
        BufFileSeek(e->file, start);
        return false;
      }
    }
    EndChunk(e, start, got, false);
    return true;
  }
  // The codec's blocks run on from chunk to chunk: each block is filled whole, so the last one of a
  // chunk takes samples beyond the request (they count in this chunk), and the next chunk goes on
  // from there. A block filled short would be padded out and shift every later sample.
  // The chunk's two words go out with its first block: a sound that yields nothing writes nothing.
  uint64_t pcm = 0;
  while (pcm < request) {
    uint8_t* in = nullptr;
    uint32_t space = 0;
    KivoAudioEncoderInput(e->kivo, &in, &space);
    const uint32_t got = Fetch(e, in, space);
    e->kivoPending += got;
    const uint8_t* packet = nullptr;
    uint32_t size = 0, consumed = 0;
    KivoAudioEncode(e->kivo, e->quality, got, &packet, &size, &consumed);
    if (consumed == 0) break;
    if (pcm == 0) {
      BufFileWriteU32(e->file, 0);
      BufFileWriteU32(e->file, 0);
    }
    BufFileWriteBytes(e->file, packet, int32_t(size));
    e->kivoPending -= consumed;
    pcm += consumed;
  }
  if (pcm) EndChunk(e, start, pcm, true);
  return true;
}
