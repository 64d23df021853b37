/*
 * Encodes the first pass of the video frame by frame, and writes the final bits from its records.
 * For each frame the fit errors and a bit budget decide the block kinds; the kinds become words,
 * the words become runs, and the runs count Huffman values and go to a temporary file as records.
 * The second pass goes through the same run code with real codes. Frames must be encoded in order,
 * because the encoder carries the shown picture, the previous input, the sound position and the
 * next frame's budget from one to the next.
 */
#include "korvane/encode/korva_comp_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "korvane/korva_format.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

constexpr int32_t kMessageError = 2;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint32_t kKinds = 6;
constexpr uint8_t kQuarters[4] = {0, 2, 8, 10};  // top-left pixel of each 2 x 2 quarter

// The kind a word stands for, by its low 16 bits.
KorvaCompBlockKind KindOfWord(KorvaCompBlockWord word) {
  // The low 16 bits are either a two-colour pattern with bit 15 clear or a marker with bit 15 set.
  // Pattern 0 is taken for 16 pixels, so it cannot stand for a two-colour block.
  const uint32_t low = word & 0xFFFF;
  if (low == 0) return KORVA_KIND_PIXELS;
  if (!(low & 0x8000)) return KORVA_KIND_TWO_COLOUR;
  switch (low >> 8) {
    case 0x80: return KORVA_KIND_SOLID;
    case 0x81: return KORVA_KIND_SKIP;
    case 0x82: return KORVA_KIND_QUADS;
    case 0x83: return KORVA_KIND_ROW_PAIRS;
  }
  return KORVA_KIND_PIXELS;  // no writer makes such a word; it is written as 16 pixels
}

bool IsTwoColourWord(uint32_t word) { return (word & 0xFFFF) != 0 && !(word & 0x8000); }

// Both passes call this for the same values, so a value that gets a code in the second pass was
// counted in the first.
void Put(const KorvaCompRunSink& s, uint32_t tree, uint32_t value) {
  if (s.firstPass)
    KorvaHuffCount(s.trees[tree], value);
  else
    KorvaHuffPutValue(s.trees[tree], value);
}

uint32_t Pair(uint8_t low, uint8_t high) { return uint32_t(low) | uint32_t(high) << 8; }

// Each piece of a run: its type word, then what `block` puts for each of its blocks.
template <typename Block>
void EmitPieces(const KorvaCompRunSink& s, uint32_t type, uint32_t first, uint32_t count, Block&& block) {
  // A count of 0 puts nothing, which KorvaCompWriteRuns relies on. A run of 300 becomes pieces of
  // 256 and 44, with length indices 60 and 43.
  while (count > 0) {
    const uint32_t n = KorvaCompRunPiece(count);
    // The type is in the low two bits and the length index, at most 63, in the next six, so both
    // fit the record's type byte. A solid colour sits above them in bits 8 to 15.
    const uint32_t word = type | KorvaCompRunIndex(n) << 2;
    Put(s, KorvaTreeTypes, word);
    block(word, first, n);
    first += n;
    count -= n;
  }
}

// A full run's mode: a byte of the record in the first pass, the mode bits in the second.
void FullMode(const KorvaCompRunSink& s, uint32_t typeByte, uint32_t recordMode, uint32_t bits, uint32_t bitCount) {
  // Quads take the single bit 1; the two-bit modes 0 and 2 both have a low bit of 0. The record
  // uses a whole byte instead and must match the modes that KorvaCompReadBlockRecords accepts.
  if (s.firstPass) {
    BufFileWriteByte(s.file, typeByte);
    BufFileWriteByte(s.file, recordMode);
  } else {
    BufFileWriteBits(s.file, bits, bitCount);
  }
}

uint32_t RunLengthFrom(const KorvaCompFrameBlocks& b, uint32_t at, bool (*same)(uint32_t word, uint32_t first)) {
  // Reads the word at `at` before any test, so `at` must be below the count. The length is 0 when
  // that word itself is of another kind.
  const uint32_t first = b.words[at];
  uint32_t end = at;
  while (end < b.count && same(b.words[end], first)) ++end;
  return end - at;
}

// --- First pass ---

struct RefitPass {
  KorvaCompFrameEncoder* e;
  uint32_t items, next;
};

// Fits the blocks that were skipped exactly (promotion or an intra frame): items of 64 blocks.
void RefitParticipant(void* argument, uint32_t) {
  auto* p = static_cast<RefitPass*>(argument);
  KorvaCompFrameEncoder* e = p->e;
  for (;;) {
    const uint32_t item = qxAtomicAdd32(&p->next, 1u);
    if (item >= p->items) return;
    const uint32_t begin = item * KorvaFitItemBlocks, end = std::min(e->blocks, begin + KorvaFitItemBlocks);
    // A skip error of 0 marks the blocks whose errors were not loaded from a fit; the others have
    // their results already.
    for (uint32_t b = begin; b < end; ++b)
      if (e->skipError[b] == 0) KorvaCompFitBlock(e->current + 16 * size_t(b), *e->tables, &e->fits[b]);
  }
}

// Without parallelFor one call on this thread does all the work, since the job functions loop
// until no item is left.
void RunPass(const KorvaCompFirstPassSetup& s, JobFunction function, void* argument) {
  if (s.parallelFor)
    s.parallelFor(function, argument);
  else
    function(argument, 0);
}

// Sixteen pixels are exact, so their error is not stored. The four stored errors are in the order
// of the kinds from solid on, which LoadErrors must keep.
uint32_t Error(const KorvaCompFrameEncoder* e, uint32_t b, uint32_t kind) {
  if (kind == KORVA_KIND_SKIP) return e->skipError[b];
  if (kind == KORVA_KIND_PIXELS) return 0;
  return e->errors[4 * size_t(b) + kind - 1];
}

void LoadErrors(KorvaCompFrameEncoder* e, uint32_t b) {
  const KorvaBlockFit& f = e->fits[b];
  uint32_t* out = e->errors + 4 * size_t(b);
  out[0] = f.solidError, out[1] = f.twoError, out[2] = f.quadsError, out[3] = f.doubledError;
}

// Per-frame costs in bits of each kind; skip costs nothing.
struct Costs {
  double bits[kKinds];
  // False when no block supplied a value for the kind. Its entropy is then 0, and without this
  // flag the kind would look cheap.
  bool available[kKinds];
};

struct Candidate {
  uint32_t kind = 0;  // 0: none
  double ratio = 0;
};

// The ratio of an upgrade: error drop per bit; +inf when it costs nothing. No candidate unless the
// error drops and the cost does not fall.
bool Ratio(int64_t drop, double costDifference, double* ratio) {
  // An error drop of 1200 for 8 more bits gives a ratio of 150.
  if (drop <= 0 || costDifference < 0) return false;
  *ratio = costDifference == 0 ? kInfinity : double(drop) / costDifference;
  return true;
}

// Considers kind k as an upgrade from `from`; `orEqual` lets it win equal ratios.
void Consider(const KorvaCompFrameEncoder* e, const Costs& c, uint32_t b, uint32_t from, uint32_t k, bool orEqual,
              Candidate* best) {
  if (!c.available[k]) return;
  double ratio = 0;
  const double difference = from == KORVA_KIND_SKIP ? c.bits[k] : c.bits[k] - c.bits[from];
  // The errors are unsigned and a kind may be worse than the present one, so the difference is
  // taken in 64 bits with a sign.
  if (!Ratio(int64_t(Error(e, b, from)) - int64_t(Error(e, b, k)), difference, &ratio)) return;
  if (best->kind == 0 || ratio > best->ratio || (orEqual && ratio == best->ratio)) *best = Candidate{k, ratio};
}

// The first candidate of a block at its starting kind: the largest ratio, the earlier kind on equal ones.
Candidate FirstCandidate(const KorvaCompFrameEncoder* e, const Costs& c, uint32_t b, uint32_t from) {
  Candidate best;
  // Looks at higher kinds only, so a skipped block may go straight to any kind, and a solid block
  // never returns to skip.
  for (uint32_t k = from + 1; k < kKinds; ++k) Consider(e, c, b, from, k, false, &best);
  return best;
}

// The next candidate after an upgrade from `from` to `now`.
Candidate NextCandidate(const KorvaCompFrameEncoder* e, const Costs& c, uint32_t b, uint32_t now, uint32_t from) {
  Candidate best;
  // An exact block gains nothing from more bits and leaves the heap.
  if (Error(e, b, now) == 0) return best;
  switch (now) {
    case KORVA_KIND_SOLID:
      Consider(e, c, b, now, KORVA_KIND_TWO_COLOUR, false, &best);
      // Quads and row pairs also win equal ratios against the kinds before them, while 16 pixels
      // must be strictly better.
      Consider(e, c, b, now, KORVA_KIND_QUADS, true, &best);
      Consider(e, c, b, now, KORVA_KIND_ROW_PAIRS, true, &best);
      Consider(e, c, b, now, KORVA_KIND_PIXELS, false, &best);
      break;
    case KORVA_KIND_TWO_COLOUR:
      // Two colours and quads have no fixed order of cost, so a block may move between them, but
      // only towards the dearer one and not back to the kind it has just left.
      if (from != KORVA_KIND_QUADS && c.bits[KORVA_KIND_QUADS] > c.bits[KORVA_KIND_TWO_COLOUR])
        Consider(e, c, b, now, KORVA_KIND_QUADS, false, &best);
      Consider(e, c, b, now, KORVA_KIND_ROW_PAIRS, false, &best);
      Consider(e, c, b, now, KORVA_KIND_PIXELS, false, &best);
      break;
    case KORVA_KIND_QUADS:
      if (from != KORVA_KIND_TWO_COLOUR && c.bits[KORVA_KIND_TWO_COLOUR] > c.bits[KORVA_KIND_QUADS])
        Consider(e, c, b, now, KORVA_KIND_TWO_COLOUR, false, &best);
      Consider(e, c, b, now, KORVA_KIND_ROW_PAIRS, false, &best);
      Consider(e, c, b, now, KORVA_KIND_PIXELS, false, &best);
      break;
    case KORVA_KIND_ROW_PAIRS:
      Consider(e, c, b, now, KORVA_KIND_PIXELS, false, &best);
      break;
  }
  return best;
}

void Add(uint32_t* histogram, const uint8_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) ++histogram[values[i]];
}

bool Filled(const uint32_t* histogram) {
  for (uint32_t v = 0; v < 256; ++v)
    if (histogram[v]) return true;
  return false;
}

// The costs of the kinds from the values the blocks that may change would code.
Costs FrameCosts(const KorvaCompFrameEncoder* e) {
  static constexpr uint32_t kSolid = 0, kColours = 1, kHigh = 2, kLow = 3, kQuads = 4, kDoubled = 5, kPixels = 6;
  uint32_t h[7][256] = {};
  for (uint32_t b = 0; b < e->blocks; ++b) {
    // Blocks that can be skipped exactly will not be coded, so their values must not shape the
    // costs.
    if (e->skipError[b] == 0) continue;
    const KorvaBlockFit& f = e->fits[b];
    ++h[kSolid][f.solidColour];
    // Each block adds values up to the first kind that is exact for it, as its upgrades would stop
    // there.
    if (Error(e, b, KORVA_KIND_SOLID) == 0) continue;
    ++h[kColours][(f.twoWord >> 16) & 255];
    ++h[kColours][f.twoWord >> 24];
    ++h[kHigh][(f.twoWord >> 8) & 255];
    ++h[kLow][f.twoWord & 255];
    Add(h[kQuads], f.quads, 4);
    // When one of these is exact the doubled rows were not fitted, so there is nothing to count.
    if (Error(e, b, KORVA_KIND_TWO_COLOUR) == 0 || Error(e, b, KORVA_KIND_QUADS) == 0) continue;
    Add(h[kDoubled], f.doubled, 8);
    if (Error(e, b, KORVA_KIND_ROW_PAIRS) != 0) Add(h[kPixels], e->current + 16 * size_t(b), 16);
  }
  Costs c{};
  c.available[KORVA_KIND_SKIP] = true;
  c.available[KORVA_KIND_SOLID] = Filled(h[kSolid]);
  c.available[KORVA_KIND_TWO_COLOUR] = Filled(h[kColours]);
  c.available[KORVA_KIND_QUADS] = Filled(h[kQuads]);
  c.available[KORVA_KIND_ROW_PAIRS] = Filled(h[kDoubled]);
  c.available[KORVA_KIND_PIXELS] = Filled(h[kPixels]);
  // The average bits of one colour, which is what a solid block needs. The kinds below multiply
  // such averages by the number of values in a block.
  const double N = KorvaCompEntropyBits(h[kSolid]);
  double O = 2.0 * KorvaCompEntropyBits(h[kColours]) + KorvaCompEntropyBits(h[kHigh]) + KorvaCompEntropyBits(h[kLow]);
  // A better kind that looks cheaper than a simpler one is raised to twice the simpler one's cost.
  // With N = 6 and O = 5, O becomes 12. This keeps the cost differences of upgrades from falling
  // below 0.
  if (N >= O) O = 2 * N;
  double P = 4.0 * KorvaCompEntropyBits(h[kQuads]);
  if (N >= P) P = 2 * N;
  double Q = 8.0 * KorvaCompEntropyBits(h[kDoubled]);
  if (Q <= P) Q = 2 * P;
  if (O >= Q) Q = 2 * O;
  double R = 16.0 * KorvaCompEntropyBits(h[kPixels]);
  if (R <= Q) R = 2 * Q;
  // These blocks are coded in full runs too, whose mode takes two bits.
  R += 2;
  // The mode bits of full runs.
  P += 1;
  Q += 2;
  c.bits[KORVA_KIND_SKIP] = 0;
  c.bits[KORVA_KIND_SOLID] = N;
  c.bits[KORVA_KIND_TWO_COLOUR] = O;
  c.bits[KORVA_KIND_QUADS] = P;
  c.bits[KORVA_KIND_ROW_PAIRS] = Q;
  c.bits[KORVA_KIND_PIXELS] = R;
  return c;
}

// The frame's allocation: every block at its cheapest kind, then upgrades by the heap while bits last.
void Choose(KorvaCompFrameEncoder* e, bool intra, double budget) {
  // The costs are measured anew at each call, because ForbidSkips changes which blocks count.
  const Costs c = FrameCosts(e);
  e->heapSize = 0;
  const uint32_t start = intra ? KORVA_KIND_SOLID : KORVA_KIND_SKIP;
  // Without skips a block costs at least a solid colour, so that is paid for all blocks before any
  // upgrade.
  if (intra) budget -= double(e->blocks) * c.bits[KORVA_KIND_SOLID];
  for (uint32_t b = 0; b < e->blocks; ++b) {
    Candidate next;
    if (Error(e, b, start) != 0) next = FirstCandidate(e, c, b, start);
    // The low four bits hold the present kind and the high four the upgrade that waits in the
    // heap, 0 for none.
    e->choice[b] = KorvaCompBlockChoice(start | next.kind << 4);
    if (next.kind) {
      e->heapRatio[e->heapSize] = next.ratio;
      e->heapBlock[e->heapSize++] = b;
    }
  }
  // Starts at the last entry that has a child and goes up to the root, which orders the whole
  // heap.
  for (uint32_t i = e->heapSize / 2; i-- > 0;) KorvaCompHeapSiftDown(e, i);
  // Tests the budget before an upgrade and not its cost, so the last upgrade may spend more than
  // was left.
  while (budget > 0 && e->heapSize > 0) {
    const uint32_t b = e->heapBlock[0];
    const uint32_t from = e->choice[b] & 15, now = e->choice[b] >> 4;
    // Pays the difference only, as the bits of the kind it replaces are free again.
    budget -= from == KORVA_KIND_SKIP ? c.bits[now] : c.bits[now] - c.bits[from];
    const Candidate next = NextCandidate(e, c, b, now, from);
    e->choice[b] = KorvaCompBlockChoice(now | next.kind << 4);
    if (next.kind) {
      e->heapRatio[0] = next.ratio;
    } else {
      // The last entry takes the place of the root. If it was the only one, the sift below finds
      // no child and writes entry 0 back.
      --e->heapSize;
      e->heapRatio[0] = e->heapRatio[e->heapSize];
      e->heapBlock[0] = e->heapBlock[e->heapSize];
    }
    KorvaCompHeapSiftDown(e, 0);
  }
}

// Blocks that stay the same into a next frame with a new palette should be exact now: their non-zero
// errors become large.
void KeepExactIntoNewPalette(KorvaCompFrameEncoder* e, const uint8_t* nextPicture) {
  const uint32_t wide = e->setup.width / 4;
  for (uint32_t b = 0; b < e->blocks; ++b) {
    const uint8_t* block = e->current + 16 * size_t(b);
    // The next picture is still in rows of pixels. With 80 blocks across, block 83 is in block row
    // 1, column 3, and starts at 4 * rowStep + 12.
    const uint8_t* next = nextPicture + size_t(b / wide) * 4 * e->setup.rowStep + (b % wide) * 4;
    bool same = true;
    for (uint32_t y = 0; y < 4 && same; ++y) same = std::memcmp(block + 4 * y, next + y * size_t(e->setup.rowStep), 4) == 0;
    if (!same) continue;
    // All inexact kinds get the same error, so a step between two of them has no drop and Ratio
    // refuses it. Only a step to an exact kind remains, with a very large drop.
    if (e->skipError[b]) e->skipError[b] = KorvaErrorKeepExact;
    for (uint32_t k = 0; k < 4; ++k)
      if (e->errors[4 * size_t(b) + k]) e->errors[4 * size_t(b) + k] = KorvaErrorKeepExact;
  }
}

// Fits the blocks that were skipped exactly and allows no skip: the start of a frame coded without
// skips. nextPicture: the next frame when its palette changes.
void ForbidSkips(KorvaCompFrameEncoder* e, const uint8_t* nextPicture) {
  // Rounds up, so that a last item of fewer than 64 blocks is fitted too: 700 blocks make 11
  // items.
  RefitPass pass{e, (e->blocks + KorvaFitItemBlocks - 1) / KorvaFitItemBlocks, 0};
  // Must finish before the loop below, which overwrites the zero skip errors that select the
  // blocks.
  RunPass(e->setup, RefitParticipant, &pass);
  for (uint32_t b = 0; b < e->blocks; ++b) {
    // These blocks had all their errors set to KorvaFitNotFitted; now that they are fitted, the
    // real ones take their place.
    if (e->skipError[b] == 0) LoadErrors(e, b);
    e->skipError[b] = KorvaErrorKeepExact;
  }
  // Needed again after an earlier call for the frame, because the errors just loaded have not been
  // raised yet.
  if (nextPicture) KeepExactIntoNewPalette(e, nextPicture);
}

// Block words of the final kinds, and the picture the decoder will show.
void MakeWords(KorvaCompFrameEncoder* e) {
  KorvaCompFrameBlocks& f = *e->frame;
  for (uint32_t b = 0; b < e->blocks; ++b) {
    const KorvaBlockFit& fit = e->fits[b];
    // Still holds the picture shown before this frame and is updated in place, so a skipped block
    // needs no work.
    uint8_t* shown = e->previousDecoded + 16 * size_t(b);
    const uint8_t* pixels = e->current + 16 * size_t(b);
    KorvaCompBlockWord word = KorvaWordPixels;
    // The mask drops an upgrade that was waiting when the budget ran out.
    switch (e->choice[b] & 15) {
      case KORVA_KIND_SKIP: word = KorvaWordSkip; break;
      case KORVA_KIND_SOLID: word = KorvaWordSolid | fit.solidColour; break;
      // A pattern of 0 (two indices of one colour) is coded as the 16 pixels.
      case KORVA_KIND_TWO_COLOUR: word = (fit.twoWord & 0xFFFF) ? fit.twoWord : KorvaWordPixels; break;
      case KORVA_KIND_QUADS:
        word = KorvaWordQuads;
        // The run writers read colours from the frame's blocks and not from the fits, so the
        // values are copied there.
        std::memcpy(f.quads + 4 * size_t(b), fit.quads, 4);
        break;
      case KORVA_KIND_ROW_PAIRS:
        word = KorvaWordRowPairs;
        std::memcpy(f.doubled + 8 * size_t(b), fit.doubled, 8);
        break;
    }
    f.words[b] = word;
    // Goes by the word and not by the choice, because a two-colour block with pattern 0 has just
    // become 16 pixels.
    switch (KindOfWord(word)) {
      case KORVA_KIND_SKIP: break;
      case KORVA_KIND_SOLID: std::memset(shown, word & 255, 16); break;
      case KORVA_KIND_TWO_COLOUR:
        for (uint32_t y = 0; y < 4; ++y) {
          const uint32_t row = KorvaCompTwoColourRow(word, y);
          for (uint32_t x = 0; x < 4; ++x) shown[4 * y + x] = uint8_t(row >> (8 * x));
        }
        break;
      case KORVA_KIND_QUADS:
        for (uint32_t q = 0; q < 4; ++q) {
          const uint8_t colour = f.quads[4 * size_t(b) + q];
          const uint32_t at = kQuarters[q];
          shown[at] = shown[at + 1] = shown[at + 4] = shown[at + 5] = colour;
        }
        break;
      case KORVA_KIND_ROW_PAIRS:
        for (uint32_t half = 0; half < 2; ++half) {
          // Each stored row is shown on two lines: half 1 fills rows 2 and 3 from doubled[4] to
          // doubled[7].
          std::memcpy(shown + 8 * half, f.doubled + 8 * size_t(b) + 4 * half, 4);
          std::memcpy(shown + 8 * half + 4, f.doubled + 8 * size_t(b) + 4 * half, 4);
        }
        break;
      default: std::memcpy(shown, pixels, 16); break;
    }
  }
}

// The frame's sound chunk: the sound runs one second ahead of the video.
bool WriteSound(KorvaCompFrameEncoder* e, uint32_t n) {
  KorvaAudioEnc* audio = e->setup.audio;
  BufFile* file = e->setup.temporary;
  const uint64_t recordStart = BufFileTell(file);
  // Reserves the chunk's length. It stays 0 when no sound is due, so each frame has this field
  // whether or not a chunk follows.
  BufFileWriteU32(file, 0);
  if (!audio) return true;
  using Wide = unsigned __int128;
  const uint64_t perSecond = uint64_t(audio->source.rate) * audio->frameBytes;
  // frameTime is in units of 1/100000 second. At 44100 bytes per second and a frameTime of 10000,
  // frame 4 needs 44100 + 22050 = 66150 bytes. The product is taken in 128 bits so that it cannot
  // overflow.
  const Wide target = Wide(perSecond) + Wide(perSecond) * e->setup.frameTime * (uint64_t(n) + 1) / 100000;
  if (e->soundConsumed >= target) return true;
  // Adding 3 and clearing the low two bits rounds the request up to a multiple of 4: 66150 becomes
  // 66152. The cap is itself such a multiple and fits 32 bits.
  const Wide want = std::min<Wide>(target - e->soundConsumed + 3, 0xFFFFFFFCu);
  if (!KorvaAudioEncCompress(audio, uint32_t(want) & ~3u)) {
    if (e->setup.message) e->setup.message("  Complexity error - try compressing with a lower data rate.", kMessageError);
    return false;
  }
  // Counts what was really consumed, so a frame that took more or less than asked for is evened
  // out by the next ones.
  e->soundConsumed += audio->lastPcmBytes;
  if (audio->lastChunkBytes) {
    // Goes back to fill in the length, then returns to the end so that the block records follow
    // the sound.
    const uint64_t end = BufFileTell(file);
    BufFileSeek(file, recordStart);
    BufFileWriteU32(file, uint32_t(audio->lastChunkBytes));
    BufFileSeek(file, end);
  }
  return true;
}

// Bits the frame may spend: its bytes less the sound that a frame's chunk takes on average.
double BudgetBits(const KorvaCompFrameEncoder* e, uint64_t frameBytes) {
  const KorvaAudioEnc* audio = e->setup.audio;
  uint64_t sound = 0;
  // Nothing is taken off before the first sound is compressed, which also avoids a division by 0.
  if (audio && audio->totalPcmBytes) {
    const uint64_t perFrame = uint64_t(audio->source.rate) * audio->frameBytes * e->setup.frameTime / 100000;
    // Scales a frame's share by the compression so far. With 4410 bytes per frame and 100000 chunk
    // bytes from 400000, it is 1102; a frame of 5000 bytes keeps 3898, or 31184 bits.
    sound = uint64_t((unsigned __int128)audio->totalChunkBytes * perFrame / audio->totalPcmBytes);
  }
  return frameBytes > sound ? 8.0 * double(frameBytes - sound) : 0.0;
}

}  // namespace

// Pieces are powers of two from 128 to 2048, or 1 to 59 blocks. A run of 100 has no piece of its
// own and is split into 59 and 41.
uint32_t KorvaCompRunPiece(uint32_t remaining) {
  for (uint32_t size = 2048; size >= 128; size >>= 1)
    if (remaining >= size) return size;
  return std::min<uint32_t>(remaining, 59);
}

// Lengths 1 to 59 map to 0 to 58, and 128 to 2048 map to 59 to 63. The length must be one that
// KorvaCompRunPiece returns for a count above 0, since 0 would wrap around.
uint32_t KorvaCompRunIndex(uint32_t length) {
  if (length <= 59) return length - 1;
  uint32_t index = 59;
  while ((128u << (index - 59)) < length) ++index;
  return index;
}

KorvaCompFrameBlocks* KorvaCompFrameBlocksCreate(uint32_t count) {
  auto* b = static_cast<KorvaCompFrameBlocks*>(MemAlloc(sizeof(KorvaCompFrameBlocks)));
  if (!b) return nullptr;
  // An empty frame still gets buffers of one block, so a null pointer can only mean a failed
  // allocation.
  const uint64_t n = std::max<uint32_t>(count, 1);
  b->count = count;
  b->words = static_cast<KorvaCompBlockWord*>(MemAlloc(4 * n));
  b->quads = static_cast<uint8_t*>(MemAlloc(4 * n));
  b->doubled = static_cast<uint8_t*>(MemAlloc(8 * n));
  b->pixels = static_cast<uint8_t*>(MemAlloc(16 * n));
  // All four pointers are set before this test, so the free function does not meet an unset one.
  if (!b->words || !b->quads || !b->doubled || !b->pixels) {
    KorvaCompFrameBlocksFree(b);
    return nullptr;
  }
  std::memset(b->words, 0, 4 * n);
  std::memset(b->quads, 0, 4 * n);
  std::memset(b->doubled, 0, 8 * n);
  std::memset(b->pixels, 0, 16 * n);
  return b;
}

void KorvaCompFrameBlocksFree(KorvaCompFrameBlocks* b) {
  if (!b) return;
  MemFree(b->words);
  MemFree(b->quads);
  MemFree(b->doubled);
  MemFree(b->pixels);
  MemFree(b);
}

void KorvaCompGatherBlocks(const uint8_t* picture, uint32_t width, uint32_t storedHeight, uint32_t rowStep,
                           uint8_t* blocks) {
  const uint32_t wide = width / 4, high = storedHeight / 4;
  for (uint32_t by = 0; by < high; ++by)
    for (uint32_t y = 0; y < 4; ++y) {
      const uint8_t* row = picture + size_t(by * 4 + y) * rowStep;
      // Pixel row y of a block starts 4 * y bytes into its 16. In a picture 8 wide, row 6 of the
      // second block goes to 32 + 8 + 16 = 56. Columns or rows beyond a multiple of 4 are not
      // copied.
      uint8_t* out = blocks + size_t(by) * wide * 16 + 4 * y;
      for (uint32_t bx = 0; bx < wide; ++bx) std::memcpy(out + 16 * size_t(bx), row + 4 * bx, 4);
    }
}

// The inverse of KorvaCompGatherBlocks, with a line pitch of its own for the target.
void KorvaCompScatterBlocks(const uint8_t* blocks, uint32_t width, uint32_t storedHeight, uint8_t* picture,
                            uint32_t pitch) {
  const uint32_t wide = width / 4, high = storedHeight / 4;
  for (uint32_t by = 0; by < high; ++by)
    for (uint32_t y = 0; y < 4; ++y) {
      uint8_t* row = picture + size_t(by * 4 + y) * pitch;
      const uint8_t* in = blocks + size_t(by) * wide * 16 + 4 * y;
      for (uint32_t bx = 0; bx < wide; ++bx) std::memcpy(row + 4 * bx, in + 16 * size_t(bx), 4);
    }
}

// The average over all values, not the total. Counts of 3 and 1 give about 0.81 bits; a single
// distinct value or an empty histogram gives 0.
float KorvaCompEntropyBits(const uint32_t* histogram) {
  uint64_t total = 0;
  for (uint32_t v = 0; v < 256; ++v) total += histogram[v];
  if (total == 0) return 0;
  double bits = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (const uint32_t c = histogram[v]) bits += double(c) * std::min(32.0, -std::log2(double(c) / double(total)));
  return float(bits / double(total));
}

void KorvaCompEmitTwoColour(const KorvaCompRunSink& s, const KorvaCompFrameBlocks& blocks, uint32_t first,
                            uint32_t count) {
  EmitPieces(s, KORVA_BLOCK_TWO_COLOUR, first, count, [&](uint32_t type, uint32_t at, uint32_t n) {
    if (s.firstPass) BufFileWriteByte(s.file, type & 255);
    for (uint32_t b = at; b < at + n; ++b) {
      const uint32_t word = blocks.words[b];
      // Both colours are coded as one value, the colour of clear pattern bits in its low byte.
      Put(s, KorvaTreeColourPairs, word >> 16);
      Put(s, KorvaTreePatterns, word & 0xFFFF);
      // The whole word is recorded, so the second pass gets colours and pattern back without a new
      // fit.
      if (s.firstPass) BufFileWriteU32(s.file, word);
    }
  });
}

void KorvaCompEmitFull(const KorvaCompRunSink& s, const KorvaCompFrameBlocks& blocks, uint32_t first,
                       uint32_t count) {
  EmitPieces(s, KORVA_BLOCK_FULL, first, count, [&](uint32_t type, uint32_t at, uint32_t n) {
    FullMode(s, type & 255, 0, 0, 2);
    for (uint32_t b = at; b < at + n; ++b) {
      const uint8_t* p = blocks.pixels + 16 * size_t(b);
      for (uint32_t y = 0; y < 4; ++y) {
        // The right pair of a row goes before the left one. The pixels are counted here but not
        // recorded, so the second pass must get them from elsewhere.
        Put(s, KorvaTreePixelPairs, Pair(p[4 * y + 2], p[4 * y + 3]));
        Put(s, KorvaTreePixelPairs, Pair(p[4 * y], p[4 * y + 1]));
      }
    }
  });
}

void KorvaCompEmitDoubled(const KorvaCompRunSink& s, const KorvaCompFrameBlocks& blocks, uint32_t first,
                          uint32_t count) {
  EmitPieces(s, KORVA_BLOCK_FULL, first, count, [&](uint32_t type, uint32_t at, uint32_t n) {
    FullMode(s, type & 255, 2, 2, 2);
    for (uint32_t b = at; b < at + n; ++b) {
      const uint8_t* d = blocks.doubled + 8 * size_t(b);
      for (uint32_t half = 0; half < 2; ++half) {
        // Only the two distinct rows are coded, right pair first as in a block of 16 pixels, and
        // they share its tree.
        Put(s, KorvaTreePixelPairs, Pair(d[4 * half + 2], d[4 * half + 3]));
        Put(s, KorvaTreePixelPairs, Pair(d[4 * half], d[4 * half + 1]));
      }
      if (s.firstPass) BufFileWriteBytes(s.file, d, 8);
    }
  });
}

void KorvaCompEmitQuads(const KorvaCompRunSink& s, const KorvaCompFrameBlocks& blocks, uint32_t first,
                        uint32_t count) {
  EmitPieces(s, KORVA_BLOCK_FULL, first, count, [&](uint32_t type, uint32_t at, uint32_t n) {
    FullMode(s, type & 255, 1, 1, 1);
    for (uint32_t b = at; b < at + n; ++b) {
      const uint8_t* q = blocks.quads + 4 * size_t(b);
      // The two upper quarters form one value and the two lower ones the other.
      Put(s, KorvaTreePixelPairs, Pair(q[0], q[1]));
      Put(s, KorvaTreePixelPairs, Pair(q[2], q[3]));
      if (s.firstPass) BufFileWriteBytes(s.file, q, 4);
    }
  });
}

void KorvaCompEmitSolid(const KorvaCompRunSink& s, uint32_t colour, uint32_t count) {
  EmitPieces(s, KORVA_BLOCK_SOLID | (colour & 255) << 8, 0, count, [&](uint32_t type, uint32_t, uint32_t) {
    // Two bytes, which the reader takes as the type byte and then the colour.
    if (s.firstPass) BufFileWriteU16(s.file, type);
  });
}

void KorvaCompEmitSkip(const KorvaCompRunSink& s, uint32_t count) {
  EmitPieces(s, KORVA_BLOCK_SKIP, 0, count, [&](uint32_t type, uint32_t, uint32_t) {
    if (s.firstPass) BufFileWriteByte(s.file, type & 255);
  });
}

void KorvaCompWriteRuns(const KorvaCompRunSink& s, const KorvaCompFrameBlocks& blocks) {
  static const auto pixels = [](uint32_t w, uint32_t) { return KindOfWord(w) == KORVA_KIND_PIXELS; };
  static const auto doubled = [](uint32_t w, uint32_t) { return KindOfWord(w) == KORVA_KIND_ROW_PAIRS; };
  static const auto quads = [](uint32_t w, uint32_t) { return KindOfWord(w) == KORVA_KIND_QUADS; };
  // A solid run has one colour in its type word, so a change of colour ends the run; the other
  // kinds go by kind alone.
  static const auto solid = [](uint32_t w, uint32_t first) {
    return KindOfWord(w) == KORVA_KIND_SOLID && (w & 0xFFFF) == (first & 0xFFFF);
  };
  static const auto skip = [](uint32_t w, uint32_t) { return KindOfWord(w) == KORVA_KIND_SKIP; };
  static const auto two = [](uint32_t w, uint32_t) { return KindOfWord(w) == KORVA_KIND_TWO_COLOUR; };
  uint32_t at = 0;
  // Tries the kinds in a fixed order, and kinds that are absent give empty runs. A word always has
  // one of the six kinds, so each round moves forward by at least one block.
  while (at < blocks.count) {
    uint32_t n = RunLengthFrom(blocks, at, pixels);
    KorvaCompEmitFull(s, blocks, at, n), at += n;
    // The next length is measured from words[at], which must not be read past the last block. The
    // same holds for the tests below.
    if (at >= blocks.count) break;
    n = RunLengthFrom(blocks, at, doubled);
    KorvaCompEmitDoubled(s, blocks, at, n), at += n;
    if (at >= blocks.count) break;
    n = RunLengthFrom(blocks, at, quads);
    KorvaCompEmitQuads(s, blocks, at, n), at += n;
    if (at >= blocks.count) break;
    n = RunLengthFrom(blocks, at, solid);
    // The colour is read even if the run is empty; with n = 0 nothing is put, so it does not
    // matter then.
    KorvaCompEmitSolid(s, blocks.words[at], n), at += n;
    if (at >= blocks.count) break;
    n = RunLengthFrom(blocks, at, skip);
    KorvaCompEmitSkip(s, n), at += n;
    if (at >= blocks.count) break;
    n = RunLengthFrom(blocks, at, two);
    KorvaCompEmitTwoColour(s, blocks, at, n), at += n;
  }
}

bool KorvaCompReadBlockRecords(BufFile* file, KorvaCompFrameBlocks* blocks) {
  // A short read counts as a failure, so a truncated record ends the reading with false.
  const auto read = [&](void* out, uint32_t bytes) { return BufFileRead(file, out, int32_t(bytes)) == int32_t(bytes); };
  uint32_t at = 0;
  while (at < blocks->count) {
    uint8_t type = 0;
    if (!read(&type, 1)) return false;
    const uint32_t n = KorvaRunLength(type >> 2u);
    // Keeps a run from writing past the arrays. Subtracting from the count cannot overflow, as
    // `at` is below it here.
    if (n > blocks->count - at) return false;
    KorvaCompBlockWord* words = blocks->words + at;
    switch (type & 3u) {
      case KORVA_BLOCK_TWO_COLOUR:
        for (uint32_t i = 0; i < n; ++i) {
          uint8_t b[4];
          if (!read(b, 4)) return false;
          words[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
          // A word with pattern 0 or bit 15 set would be taken for another kind when the runs are
          // written, so it is refused.
          if (!IsTwoColourWord(words[i])) return false;
        }
        break;
      case KORVA_BLOCK_FULL: {
        uint8_t mode = 0;
        if (!read(&mode, 1)) return false;
        if (mode == 0) {
          // The record has no pixels for this mode. blocks->pixels is left as it is, and the
          // caller has to fill it before these runs are written.
          std::fill(words, words + n, KorvaWordPixels);
        } else if (mode == 1) {
          if (!read(blocks->quads + 4 * size_t(at), 4 * n)) return false;
          std::fill(words, words + n, KorvaWordQuads);
        } else if (mode == 2) {
          if (!read(blocks->doubled + 8 * size_t(at), 8 * n)) return false;
          std::fill(words, words + n, KorvaWordRowPairs);
        } else {
          return false;
        }
        break;
      }
      case KORVA_BLOCK_SKIP: std::fill(words, words + n, KorvaWordSkip); break;
      default: {
        uint8_t colour = 0;
        if (!read(&colour, 1)) return false;
        // The colour goes into the low byte under the marker, the same form that MakeWords builds.
        std::fill(words, words + n, KorvaWordSolid | colour);
        break;
      }
    }
    at += n;
  }
  return true;
}

// Forms the same runs from the words as the first pass did, but with firstPass false, so values
// become codes and modes become bits, and no records are written.
void KorvaCompWriteVideo(const KorvaCompFrameBlocks& blocks, KorvaHuffTree* const* trees, BufFile* output) {
  KorvaCompWriteRuns(KorvaCompRunSink{false, trees, output}, blocks);
}

KorvaCompFrameEncoder* KorvaCompFrameEncoderCreate(const KorvaCompFirstPassSetup& setup) {
  auto* e = static_cast<KorvaCompFrameEncoder*>(MemAlloc(sizeof(KorvaCompFrameEncoder)));
  if (!e) return nullptr;
  // Gives the free function null pointers to look at if an allocation below fails, and starts the
  // counters and the sound position at 0.
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  e->setup = setup;
  e->blocks = uint32_t(uint64_t(setup.width / 4) * (setup.storedHeight / 4));
  const uint64_t n = std::max<uint32_t>(e->blocks, 1);
  bool ok = true;
  // A failure is only noted, and the allocations go on; the single test below then frees whatever
  // was obtained.
  const auto take = [&](auto** p, uint64_t bytes) {
    *p = static_cast<std::remove_reference_t<decltype(**p)>*>(MemAlloc(bytes));
    if (*p)
      std::memset(static_cast<void*>(*p), 0, bytes);
    else
      ok = false;
  };
  take(&e->tables, sizeof(KorvaFitTables));
  take(&e->previousDecoded, 16 * n);
  take(&e->previousInput, 16 * n);
  take(&e->fits, sizeof(KorvaBlockFit) * n);
  take(&e->fitted, n);
  take(&e->skipError, 4 * n);
  // Four 32-bit errors for each block.
  take(&e->errors, 16 * n);
  take(&e->choice, n);
  take(&e->heapRatio, sizeof(double) * n);
  take(&e->heapBlock, 4 * n);
  e->frame = KorvaCompFrameBlocksCreate(e->blocks);
  if (!ok || !e->frame) {
    KorvaCompFrameEncoderFree(e);
    return nullptr;
  }
  // Points into the frame's blocks and is no allocation of its own, so KorvaCompFrameEncoderFree
  // does not free it.
  e->current = e->frame->pixels;
  return e;
}

void KorvaCompFrameEncoderFree(KorvaCompFrameEncoder* e) {
  if (!e) return;
  MemFree(e->tables);
  MemFree(e->previousDecoded);
  MemFree(e->previousInput);
  MemFree(e->fits);
  MemFree(e->fitted);
  MemFree(e->skipError);
  MemFree(e->errors);
  MemFree(e->choice);
  MemFree(e->heapRatio);
  MemFree(e->heapBlock);
  KorvaCompFrameBlocksFree(e->frame);
  MemFree(e);
}

void KorvaCompHeapSiftDown(KorvaCompFrameEncoder* e, uint32_t position) {
  // The entry is held aside while larger children move up, and is written once at its final place.
  const double ratio = e->heapRatio[position];
  const uint32_t block = e->heapBlock[position];
  for (;;) {
    // Taken in 64 bits, because doubling a large 32-bit position would wrap around.
    uint64_t child = 2 * uint64_t(position) + 1;
    if (child >= e->heapSize) break;
    if (child + 1 < e->heapSize && e->heapRatio[child + 1] > e->heapRatio[child]) ++child;
    // Stops at equal ratios too, so entries are not moved without need.
    if (!(e->heapRatio[child] > ratio)) break;
    e->heapRatio[position] = e->heapRatio[child];
    e->heapBlock[position] = e->heapBlock[child];
    position = uint32_t(child);
  }
  e->heapRatio[position] = ratio;
  e->heapBlock[position] = block;
}

bool KorvaCompEncodeFrame(KorvaCompFrameEncoder* e, uint32_t n) {
  const KorvaCompFirstPassSetup& s = e->setup;
  // Ends at 92 with the last frame; a non-zero answer from progress cancels the encoding.
  const uint32_t percent = uint32_t(92 * (uint64_t(n) + 1) / std::max<uint32_t>(s.frames, 1));
  if (s.progress && s.progress(s.context, n, percent)) return false;
  // Comes before the budget is turned into bits, which uses the sound totals that this call may
  // change.
  if (!WriteSound(e, n)) return false;

  uint64_t budget = e->nextBudget;
  bool paletteChanged = e->nextPaletteChanged;
  // Budgets are fetched one frame ahead. The first frame has no earlier call that could have done
  // it, so it fetches its own.
  if (n == 0 && !KorvaCompNextFrameBudget(s.window, s.message, &budget, &paletteChanged)) return false;
  // Refers to the window's first place, not to a copy. Once the next budget is fetched this place
  // holds the next frame, so key, palette, window and picture are taken before that.
  const KorvaLookAheadSlot& slot = s.window->slots[0];
  bool key = slot.key;
  if (n == 0 || paletteChanged) KorvaCompFitTablesFill(e->tables, slot.palette, 0, 256);
  e->tables->windowFirst = std::min<uint32_t>(slot.windowFirst, 255);
  // Leaves at least one entry and ends at 256 or below: a start of 250 with a count of 20 gives
  // 250 to 256.
  e->tables->windowEnd = std::min<uint32_t>(256, e->tables->windowFirst + std::max<uint32_t>(slot.windowCount, 1));
  KorvaCompGatherBlocks(slot.picture, s.width, s.storedHeight, s.rowStep, e->current);

  bool nextChanged = false;
  if (n + 1 < s.frames) {
    if (!KorvaCompNextFrameBudget(s.window, s.message, &e->nextBudget, &e->nextPaletteChanged)) return false;
    nextChanged = e->nextPaletteChanged;
  }

  KorvaFitJob job{e->tables, e->current, e->previousDecoded, e->previousInput, key, paletteChanged || n == 0,
                  e->blocks, e->fits, e->fitted, 0};
  RunPass(s, KorvaCompFitBlocksJob, &job);
  const KorvaFitTables& t = *e->tables;
  // Applies the same tests as KorvaCompBlockNeedsFit. A skip error of 0 means the job did not fit
  // the block, so its old fit results must not be loaded.
  for (uint32_t b = 0; b < e->blocks; ++b) {
    const uint8_t* shown = e->previousDecoded + 16 * size_t(b);
    const uint8_t* now = e->current + 16 * size_t(b);
    uint32_t skip = 0;
    if (key) {
      skip = KorvaSkipNotAllowed;
    } else {
      for (uint32_t k = 0; k < 16 && skip == 0; ++k)
        if (shown[k] < t.windowFirst || shown[k] >= t.windowEnd) skip = KorvaSkipOutsideWindow;
      if (skip == 0)
        for (uint32_t k = 0; k < 16; ++k) skip += t.distance[shown[k]][now[k]];
    }
    e->skipError[b] = skip;
    if (skip == 0)
      std::fill(e->errors + 4 * size_t(b), e->errors + 4 * size_t(b) + 4, KorvaFitNotFitted);
    else
      LoadErrors(e, b);
  }
  // slots[0] is now the next frame, whose picture shows which blocks stay the same under its new
  // palette.
  if (nextChanged) KeepExactIntoNewPalette(e, s.window->slots[0].picture);

  const uint32_t every = s.keyFrameEvery ? s.keyFrameEvery : 268435456u;
  // sinceIntra is 0 after an intra frame, so with an interval of 10 the tenth frame after it is
  // intra again. An interval of 0 is replaced by a number too large to matter.
  bool intra = key || e->sinceIntra + 1 >= every;
  const uint8_t* nextPicture = nextChanged ? s.window->slots[0].picture : nullptr;
  // A frame coded without skips fits the blocks that could have been skipped.
  if (intra && !key) ForbidSkips(e, nextPicture);
  // Computed once; the second choice of an automatic key frame starts again from the same amount.
  const double bits = BudgetBits(e, budget);
  Choose(e, intra, bits);
  if (!intra) {
    uint32_t coded = 0;
    for (uint32_t b = 0; b < e->blocks; ++b) coded += (e->choice[b] & 15) != KORVA_KIND_SKIP;
    // When more blocks than the limit would be coded, the choice is thrown away and the frame is
    // done again without skips, starting from solid blocks.
    if (coded > s.autoKeyLimit) {
      char text[64];
      std::snprintf(text, sizeof text, "Auto-key-framing frame %i...", int32_t(n + 1) + s.firstFrameNumber);
      if (s.message && s.message(text, KORVA_MESSAGE_PROGRESS)) return false;
      ForbidSkips(e, nextPicture);
      // Notes the key frame in the plan, if there is one and it reaches this far.
      if (n < s.plan->frames && s.plan->keyPlan) s.plan->keyPlan[n] = 1;
      key = intra = true;
      Choose(e, true, bits);
    }
  }
  e->key = key;
  e->intra = intra;
  e->sinceIntra = intra ? 0 : e->sinceIntra + 1;

  // Has to run before the buffers are swapped below, as it and the run writer read this frame's
  // pixels.
  MakeWords(e);
  KorvaCompWriteRuns(KorvaCompRunSink{true, s.trees, s.temporary}, *e->frame);
  for (uint32_t i = 0; i < KorvaTreeCount; ++i) KorvaHuffResetCache(s.trees[i]);
  // The current blocks become the previous input; the frame's pixel buffer takes the old ones.
  std::swap(e->previousInput, e->frame->pixels);
  // The swap exchanged the pointers, so current must follow to the buffer that the next frame may
  // overwrite.
  e->current = e->frame->pixels;
  // The single writes are not tested on the way; the file's error flag is looked at once per
  // frame.
  if (s.temporary->error) {
    if (s.message) s.message("Error writing to disk - probably out of disk space.", kMessageError);
    return false;
  }
  return true;
}

bool KorvaCompFirstPass(const KorvaCompFirstPassSetup& setup) {
  KorvaCompFrameEncoder* e = KorvaCompFrameEncoderCreate(setup);
  if (!e) {
    if (setup.message) setup.message("Out of memory.", kMessageError);
    return false;
  }
  bool ok = true;
  // Stops at the first frame that fails or is cancelled; the encoder is freed either way.
  for (uint32_t n = 0; n < setup.frames && ok; ++n) ok = KorvaCompEncodeFrame(e, n);
  KorvaCompFrameEncoderFree(e);
  return ok;
}
