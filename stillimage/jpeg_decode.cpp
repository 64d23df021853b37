// The JPEG image decoder: sequential images in one interleaved scan are decoded MCU row by MCU row
// straight into the descriptor; sequential images spread over several scans and progressive images
// are decoded scan by scan into coefficient arrays first. Then dequantisation and the inverse DCT,
// upsampling by replication, colour conversion and the rows of the descriptor's rectangle.
//
// Everything that sizes an allocation is checked first: frame size, component count, sampling
// factors (whole ratios only), blocks per MCU, and the coefficient storage against its budget.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <vector>

#include "stillimage/jpeg_internal.h"

namespace {

// Conversion kinds of the output.
enum Conversion : int32_t { kYcbcr = 0, kNone = 1, kYcbcrToo = 2, kYcck = 3, kCmyk = 4, kNoneOfFour = 5, kGrey = 6 };

// Samples of the MCU row at hand, already upsampled to full resolution. The plane pointers point
// into the vector, so they must be set again if it is ever resized.
struct Work {
  std::vector<uint8_t> planes;  // four planes of one MCU row, `stride` bytes per row
  int32_t stride = 0;
  uint8_t* plane[4] = {};
};

// Maps a position in the current scan to a component of the frame; a scan may name only some of
// the components.
inline ImgJpegComponent& ScanComponent(ImgJpegState& s, int i) { return s.components[s.scan.components[i]]; }

// Runs before each MCU. StartScan sets the countdown to the interval, so with an interval of 4 the
// first four MCUs count it down to 0 and the fifth calls ImgJpegRestart before it is decoded.
inline void RestartCheck(ImgJpegState& s) {
  if (!s.restartInterval) return;
  if (s.restartCountdown == 0) ImgJpegRestart(s);
  --s.restartCountdown;
}

// The symbol is the number of extra bits that follow; 0 means no change and no extra bits. With
// size 3, the bits 101 give 5 and 010 gives -5. A fault raised here is caught in ImgJpegDecode.
inline int32_t DecodeDcDifference(ImgJpegState& s, const ImgJpegHuffTable* table) {
  const int32_t size = ImgJpegDecodeSymbol(s, table);
  if (size > 16) ImgJpegRaise(IMG_JPEG_HUFFMAN);
  return size ? ImgJpegExtend(ImgJpegGetBits(s, size), size) : 0;
}

// One sequential block (T.81 F.2.2) into 64 coefficients; true when an AC coefficient was coded.
bool DecodeBlock(ImgJpegState& s, ImgJpegComponent& c, int16_t* block) {
  // Only coded coefficients are stored below, so the rest must be zero beforehand; the caller
  // reuses one buffer for all blocks.
  std::memset(block, 0, 64 * sizeof(int16_t));
  // Added as unsigned so that damaged data wraps round instead of causing signed overflow, which
  // is undefined.
  c.dcPrediction = int32_t(uint32_t(c.dcPrediction) + uint32_t(DecodeDcDifference(s, c.dc)));
  block[0] = static_cast<int16_t>(c.dcPrediction);
  bool ac = false;
  const ImgJpegHuffTable* table = c.ac;
  for (int32_t k = 1; k < 64; ++k) {
    // A short code with its extra bits in one lookup.
    if (s.bitCount < 16) ImgJpegTopUp(s, 16);
    // Looks at the next 9 bits without consuming them; with 16 bits held the shift is 7. Fewer
    // than 9 held bits would make the shift negative, hence the top-up first.
    const int32_t fast = table->fastAc[(s.bitAccumulator >> (s.bitCount - 9)) & 511];
    // An entry packs the bits to consume (low 4), the zero run (next 4) and the signed value
    // (above 8). 0x0325 skips 2 zeros, stores 3 and uses 5 bits. Zero means the code must take the
    // slow path.
    if (fast) {
      k += (fast >> 4) & 15;
      s.bitCount -= fast & 15;
      // Damaged data can run past the last coefficient; the block ends there instead of being
      // written out of bounds.
      if (k > 63) break;
      block[ImgJpegZigzag[k]] = static_cast<int16_t>(fast >> 8);
      ac = true;
      continue;
    }
    // The high four bits are the zero run, the low four the size: 0x23 skips two zeros and reads a
    // 3-bit value.
    const int32_t rs = ImgJpegDecodeSymbol(s, table);
    const int32_t r = rs >> 4, size = rs & 15;
    if (size) {
      k += r;
      if (k > 63) break;
      block[ImgJpegZigzag[k]] = static_cast<int16_t>(ImgJpegExtend(ImgJpegGetBits(s, size), size));
      ac = true;
    } else {
      // Without a value, run 15 stands for 16 zeros, 15 added here and one by the loop. Any other
      // run ends the block.
      if (r != 15) break;
      k += 15;
    }
  }
  return ac;
}

// ---- Progressive procedures (T.81 G.1.2) ----

void DecodeDcFirst(ImgJpegState& s, ImgJpegComponent& c, int16_t* block) {
  // The prediction is kept unshifted, because the differences in the stream are at the scan's
  // reduced precision.
  c.dcPrediction = int32_t(uint32_t(c.dcPrediction) + uint32_t(DecodeDcDifference(s, c.dc)));
  // With al = 1 a prediction of 37 is stored as 74, leaving the low bit for a refining scan. The
  // unsigned shift keeps negative values well defined.
  block[0] = static_cast<int16_t>(uint32_t(c.dcPrediction) << s.scan.al);
}

// DC refinement has no Huffman codes, just one raw bit per block. OR also suits negative values,
// since the first pass left this bit clear in two's complement.
void DecodeDcRefine(ImgJpegState& s, int16_t* block) {
  if (ImgJpegGetBits(s, 1)) block[0] = static_cast<int16_t>(block[0] | (1 << s.scan.al));
}

void DecodeAcFirst(ImgJpegState& s, const ImgJpegComponent& c, int16_t* block) {
  // An earlier block announced a run of blocks with nothing more in this band; this one is covered
  // and consumes no bits.
  if (s.eobRun > 0) {
    --s.eobRun;
    return;
  }
  for (int32_t k = s.scan.ss; k <= s.scan.se; ++k) {
    const int32_t rs = ImgJpegDecodeSymbol(s, c.ac);
    const int32_t r = rs >> 4, size = rs & 15;
    if (size) {
      k += r;
      // The run may carry k beyond the band, so it is checked before it indexes the 64-entry
      // block.
      if (k > 63) break;
      block[ImgJpegZigzag[k]] =
          static_cast<int16_t>(uint32_t(ImgJpegExtend(ImgJpegGetBits(s, size), size)) << s.scan.al);
    } else if (r < 15) {
      // The run length is 2^r plus r extra bits and includes this block: r = 3 with extra bits 101
      // gives 8 + 5 = 13, so 12 blocks remain after the decrement.
      s.eobRun = 1 << r;
      if (r) s.eobRun += static_cast<int32_t>(ImgJpegGetBits(s, r));
      --s.eobRun;
      break;
    } else {
      k += 15;
    }
  }
}

// A correction bit for a coefficient that already has a value.
inline void Refine(ImgJpegState& s, int16_t* coefficient, int32_t p1) {
  // The bit has to be read first, whatever the coefficient holds, or the stream would fall out of
  // step. A set bit moves the value away from zero: with p1 = 1, 6 becomes 7 and -6 becomes -7.
  if (ImgJpegGetBits(s, 1) && !(*coefficient & p1))
    *coefficient = static_cast<int16_t>(*coefficient >= 0 ? *coefficient + p1 : *coefficient - p1);
}

// Codes place new coefficients among those of earlier scans, which take correction bits as they
// are passed. Once an end-of-band run begins, only correction bits follow for the rest of the
// band.
void DecodeAcRefine(ImgJpegState& s, const ImgJpegComponent& c, int16_t* block) {
  const int32_t p1 = 1 << s.scan.al, se = s.scan.se;
  int32_t k = s.scan.ss;
  if (s.eobRun == 0) {
    for (; k <= se; ++k) {
      const int32_t rs = ImgJpegDecodeSymbol(s, c.ac);
      int32_t r = rs >> 4;
      int32_t value = 0;
      if (rs & 15) {
        // A coefficient that first appears in a refining scan has magnitude p1, so a sign bit is
        // enough. It precedes the correction bits of the coefficients passed on the way, so it
        // must be read here.
        value = ImgJpegGetBits(s, 1) ? p1 : -p1;
      } else if (r != 15) {
        // Unlike in the first pass, the run is not reduced here: the rest of this block still
        // needs its correction bits, and the tail of the function does both.
        s.eobRun = 1 << r;
        if (r) s.eobRun += static_cast<int32_t>(ImgJpegGetBits(s, r));
        break;
      }
      // Pass coefficients with history (each takes a correction bit) and r zero ones.
      do {
        // Only zero coefficients use up the run. With r = 2 two zeros are passed and the loop
        // stops on the third, where the new value belongs; with r = 15 and no value the outer loop
        // steps over the sixteenth.
        int16_t* coefficient = block + ImgJpegZigzag[k];
        if (*coefficient) {
          Refine(s, coefficient, p1);
        } else if (--r < 0) {
          break;
        }
        ++k;
      } while (k <= se);
      if (value) block[ImgJpegZigzag[k]] = static_cast<int16_t>(value);
    }
  }
  // Entered with k where the codes stopped, or at the start of the band when the run came from an
  // earlier block.
  if (s.eobRun > 0) {
    for (; k <= se; ++k)
      if (block[ImgJpegZigzag[k]]) Refine(s, block + ImgJpegZigzag[k], p1);
    --s.eobRun;
  }
}

// With 10 blocks across, block (3, 2) is number 23 and starts at element 1472. The arithmetic is
// in size_t because large frames exceed 32 bits.
inline int16_t* StoredBlock(const ImgJpegComponent& c, int32_t bx, int32_t by) {
  return c.coefficients + (size_t(by) * size_t(c.arrayAcross) + size_t(bx)) * 64;
}

// One scan into the coefficient arrays: a scan of one component covers that component's blocks in
// raster order (each block is an MCU for restarts); other scans run MCU by MCU.
template <typename BlockFn>
void ForScanBlocks(ImgJpegState& s, BlockFn block) {
  // Covers blocksAcross by blocksDown, not the whole array: the blocks that pad the picture to
  // full MCUs are not coded in such a scan and stay zero.
  if (s.scan.count == 1) {
    ImgJpegComponent& c = ScanComponent(s, 0);
    for (int32_t by = 0; by < c.blocksDown; ++by)
      for (int32_t bx = 0; bx < c.blocksAcross; ++bx) {
        RestartCheck(s);
        block(c, StoredBlock(c, bx, by));
      }
    return;
  }
  for (int32_t my = 0; my < s.mcusDown; ++my)
    for (int32_t mx = 0; mx < s.mcusAcross; ++mx) {
      RestartCheck(s);
      for (int i = 0; i < s.scan.count; ++i) {
        ImgJpegComponent& c = ScanComponent(s, i);
        // Each component contributes h by v blocks to an MCU, row by row: with h = 2, MCU 3 holds
        // block columns 6 and 7.
        for (int32_t by = 0; by < c.v; ++by)
          for (int32_t bx = 0; bx < c.h; ++bx) block(c, StoredBlock(c, mx * c.h + bx, my * c.v + by));
      }
    }
}

// Must run after a scan header is read and before its first block. Huffman tables are loaded for
// each scan because the file may redefine them between scans; the coefficient arrays are left
// alone.
void StartScan(ImgJpegState& s) {
  s.bitAccumulator = 0;
  s.bitCount = 0;
  s.eobRun = 0;
  s.restartCountdown = s.restartInterval;
  for (ImgJpegComponent& c : s.components) c.dcPrediction = 0;
  ImgJpegLoadHuffmanTables(s);
}

int32_t AllocateCoefficients(ImgJpegState& s) {
  // CheckFrame refuses only progressive frames over the budget, so this is where large multi-scan
  // sequential frames are stopped.
  if (s.coefficientBytes > IMG_JPEG_MAX_COEFFICIENT_BYTES) return IMG_NO_MEMORY;
  for (int i = 0; i < s.componentCount; ++i) {
    ImgJpegComponent& c = s.components[i];
    // Zeroed memory matters: refining scans read what is there, and blocks that no scan codes must
    // come out as zeros.
    if (!c.coefficients &&
        !(c.coefficients = static_cast<int16_t*>(std::calloc(size_t(c.arrayAcross) * size_t(c.arrayDown) * 64, 2))))
      return IMG_NO_MEMORY;
  }
  return IMG_OK;
}

// Sequential scans after the first until every component has had one.
int32_t DecodeScans(ImgJpegState& s) {
  if (int32_t code = AllocateCoefficients(s)) return code;
  // The caller has already read the first scan header and called StartScan, so the loop decodes
  // first and looks for markers afterwards.
  for (int32_t seen = 0;;) {
    ForScanBlocks(s, [&](ImgJpegComponent& c, int16_t* block) { DecodeBlock(s, c, block); });
    // Counts components over scans: a three-component frame is complete after three single scans,
    // or after one of two components and one of one.
    seen += s.scan.count;
    if (seen >= s.componentCount) return IMG_OK;
    ImgJpegReturnBytes(s);
    const int32_t code = ImgJpegReadMarkers(s, false);
    // An image that ends early still counts as decoded; components without a scan keep their zero
    // coefficients.
    if (code == IMG_JPEG_EOI || (code == IMG_BAD_DATA && s.detail == IMG_JPEG_END)) return IMG_OK;
    if (code != IMG_OK) return code;
    StartScan(s);
  }
}

// Reads every scan header itself, including the first, and runs until the end-of-image marker.
// Data that stops before it is an error here, unlike in DecodeScans.
int32_t DecodeProgressive(ImgJpegState& s) {
  if (int32_t code = AllocateCoefficients(s)) return code;
  for (;;) {
    const int32_t code = ImgJpegReadMarkers(s, false);
    if (code == IMG_JPEG_EOI) return IMG_OK;
    if (code != IMG_OK) return code;
    const ImgJpegScan& scan = s.scan;
    // DC and AC never share a scan, so ss = 0 demands se = 0. A refining scan adds exactly one
    // bit, for example ah = 2 with al = 1. The limit on al keeps 1 << al within int16_t.
    const bool ok = (scan.ss == 0 ? scan.se == 0 : scan.ss <= scan.se && scan.se <= 63) &&
                    (scan.ah == 0 || scan.ah == scan.al + 1) && scan.al <= 13;
    if (!ok) {
      s.detail = IMG_JPEG_SCAN;
      return IMG_BAD_DATA;
    }
    StartScan(s);
    if (scan.ss == 0 && scan.ah == 0) {
      ForScanBlocks(s, [&](ImgJpegComponent& c, int16_t* block) { DecodeDcFirst(s, c, block); });
    } else if (scan.ss == 0) {
      ForScanBlocks(s, [&](ImgJpegComponent&, int16_t* block) { DecodeDcRefine(s, block); });
    } else {
      // AC bands belong to one component; a scan that names several takes its first.
      s.scan.count = 1;
      if (scan.ah == 0)
        ForScanBlocks(s, [&](ImgJpegComponent& c, int16_t* block) { DecodeAcFirst(s, c, block); });
      else
        ForScanBlocks(s, [&](ImgJpegComponent& c, int16_t* block) { DecodeAcRefine(s, c, block); });
    }
    ImgJpegReturnBytes(s);
    ++s.scansDecoded;
  }
}

// Stored blocks are built up by separate scans, so no flag from decoding tells whether they hold
// AC values; this looks at all 63.
bool AcZero(const int16_t* block) {
  int32_t any = 0;
  for (int i = 1; i < 64; ++i) any |= block[i];
  return any == 0;
}

// The samples of one block at (x0, y0) of its component's plane, replicated fh x fv times.
void PutBlock(const ImgJpegKernels& k, const ImgJpegComponent& c, const int16_t* block, bool acZero, uint8_t* plane,
              int32_t stride, int32_t fh, int32_t fv) {
  if (fh == 1 && fv == 1) {
    // With the DC value alone all 64 samples are equal, so one computed value replaces the whole
    // inverse transform.
    if (acZero) {
      const uint8_t v = ImgJpegIdctFlat(block[0], c.quant[0]);
      for (int r = 0; r < 8; ++r) std::memset(plane + r * stride, v, 8);
    } else {
      k.idct(block, c.quant, plane, stride);
    }
    return;
  }
  uint8_t samples[64];
  if (acZero)
    std::memset(samples, ImgJpegIdctFlat(block[0], c.quant[0]), 64);
  else
    k.idct(block, c.quant, samples, 8);
  if (fh == 2) {
    // Each sample twice across (bytes unpacked with themselves), each row fv times down.
    for (int r = 0; r < 8; ++r) {
      const __m128i in = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8 * r));
      const __m128i twice = _mm_unpacklo_epi8(in, in);
      for (int j = 0; j < fv; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + (r * fv + j) * stride), twice);
    }
    return;
  }
  // Handles the remaining factors. The first line repeats each sample fh times, for fh = 3 through
  // i / 3, and is then copied to the fv - 1 lines below.
  for (int r = 0; r < 8; ++r) {
    uint8_t* line = plane + r * fv * stride;
    for (int i = 0; i < 8 * fh; ++i) line[i] = samples[8 * r + i / fh];
    for (int j = 1; j < fv; ++j)
      for (int i = 0; i < 8 * fh; ++i) line[j * stride + i] = line[i];
  }
}

// Converts and writes rows [y, y + count) of the picture from the planes.
void WriteRows(const Work& w, ImgDescriptor* d, int32_t y, int32_t count, int32_t cols,
               int32_t conversion) {
  const ImgJpegKernels& k = ImgJpegKernelsForCpu();
  const ImgJpegColourTables& t = ImgJpegColour();
  const int32_t bytes = conversion == kGrey ? 1 : 3;
  for (int32_t r = 0; r < count; ++r) {
    // Picture row 0 goes to the top of the rectangle and column 0 to its left edge. DecodeImage
    // limits rows and columns to the rectangle, so nothing is written outside it.
    uint8_t* out = ImgDescriptorRow(d, d->top + y + r) + size_t(d->left) * size_t(bytes);
    const uint8_t* p0 = w.plane[0] + r * w.stride;
    const uint8_t *p1 = w.plane[1] + r * w.stride, *p2 = w.plane[2] + r * w.stride, *p3 = w.plane[3] + r * w.stride;
    switch (conversion) {
      case kGrey: std::memcpy(out, p0, size_t(cols)); break;
      case kYcbcr:
      case kYcbcrToo: k.ycbcrToBgr(p0, p1, p2, out, cols); break;
      case kYcck:
        for (int32_t i = 0; i < cols; ++i, out += 3) {
          // Half of the inverted fourth plane is added to the luminance: a sample of 55 adds 100,
          // one of 255 adds nothing. The green terms are 16-bit fixed point and are summed before
          // the shift; blue and red are whole numbers already.
          const int32_t add = p0[i] + ((255 - p3[i]) * 50) / 100;
          out[0] = uint8_t(std::clamp(add + t.cbB[p1[i]], 0, 255));
          out[1] = uint8_t(std::clamp(add + ((t.cbG[p1[i]] + t.crG[p2[i]]) >> 16), 0, 255));
          out[2] = uint8_t(std::clamp(add + t.crR[p2[i]], 0, 255));
        }
        break;
      case kCmyk:
        for (int32_t i = 0; i < cols; ++i, out += 3) {
          // Three quarters of the fourth plane offset the ink: with p3 = 100 and p0 = 200, red is
          // 75 - 200 + 255 = 130. Extreme values leave the byte range, hence the clamps.
          const int32_t black = (75 * p3[i]) / 100;
          out[0] = uint8_t(std::clamp(black - p2[i] + 255, 0, 255));
          out[1] = uint8_t(std::clamp(black - p1[i] + 255, 0, 255));
          out[2] = uint8_t(std::clamp(black - p0[i] + 255, 0, 255));
        }
        break;
      default:  // the planes taken as red, green, blue
        for (int32_t i = 0; i < cols; ++i, out += 3) out[0] = p2[i], out[1] = p1[i], out[2] = p0[i];
        break;
    }
  }
}

// Entropy decoding and output are interleaved for a single sequential scan. Otherwise all scans
// are decoded into the coefficient arrays first, and the loop below only transforms and writes.
int32_t DecodeImage(ImgJpegState& s, Work& w, ImgDescriptor* d, int32_t rows, int32_t cols, int32_t conversion) {
  if (s.progressive) {
    if (int32_t code = DecodeProgressive(s)) return code;
  } else {
    int32_t code = ImgJpegReadMarkers(s, false);
    // The image ended before any scan, so there is nothing to decode and the end marker becomes an
    // error.
    if (code == IMG_JPEG_EOI) code = IMG_BAD_DATA;
    if (code != IMG_OK) return code;
    StartScan(s);
    // Tested only now because the marker walk has to reach the first scan header before this is
    // known.
    if (s.multiScan) {
      if ((code = DecodeScans(s))) return code;
    }
  }
  const bool stored = s.progressive || s.multiScan;
  const ImgJpegKernels& k = ImgJpegKernelsForCpu();
  alignas(16) int16_t work[64];
  // Stops after the rows that are wanted, so MCU rows below a short rectangle are never decoded in
  // the single-scan case.
  for (int32_t my = 0, y = 0; y < rows; ++my, y += s.mcuHeight) {
    // Restarts the entropy coding at a strip boundary: with stripRows = 16 this happens before
    // rows 16, 32 and so on. The default 0xFFFFFFFF never divides a row number, and 0 turns it
    // off.
    if (!stored && y > 0 && s.stripRows && uint32_t(y) % s.stripRows == 0) {
      // Drops the rest of the current byte: 21 held bits become 16.
      s.bitCount -= s.bitCount % 8;
      for (ImgJpegComponent& c : s.components) c.dcPrediction = 0;
    }
    for (int32_t mx = 0; mx < s.mcusAcross; ++mx) {
      if (!stored) RestartCheck(s);
      const int32_t count = stored ? s.componentCount : s.scan.count;
      for (int i = 0; i < count; ++i) {
        // Live decoding must follow the order of the scan, as the blocks lie in the stream that
        // way; stored blocks can be taken in frame order.
        const int32_t index = stored ? i : s.scan.components[i];
        ImgJpegComponent& c = s.components[index];
        const int32_t fh = s.hmax / c.h, fv = s.vmax / c.v;
        for (int32_t by = 0; by < c.v; ++by)
          for (int32_t bx = 0; bx < c.h; ++bx) {
            // Block offsets are scaled by the replication factors. In 4:2:0 the second luma block
            // starts 8 samples into the 16-wide MCU, while the one chroma block is stretched over
            // all of it.
            uint8_t* at = w.plane[index] + by * 8 * fv * w.stride + mx * s.mcuWidth + bx * 8 * fh;
            if (stored) {
              const int16_t* block = StoredBlock(c, mx * c.h + bx, my * c.v + by);
              PutBlock(k, c, block, AcZero(block), at, w.stride, fh, fv);
            } else {
              const bool ac = DecodeBlock(s, c, work);
              PutBlock(k, c, work, !ac, at, w.stride, fh, fv);
            }
          }
      }
    }
    // The last MCU row is cut to what is left: 20 rows with 16-row MCUs are written as 16 and 4.
    WriteRows(w, d, y, std::min(s.mcuHeight, rows - y), cols, conversion);
  }
  return IMG_OK;
}

int32_t Refuse(ImgJpegState& s, int32_t detail) {
  s.detail = detail;
  return IMG_BAD_DATA;
}

// Checks the frame and sets up the geometry; nothing is allocated here.
int32_t CheckFrame(ImgJpegState& s, const ImgDescriptor* d) {
  const ImgJpegInfo& info = s.info;
  const int32_t n = s.componentCount;
  if (n != 1 && n != 3 && n != 4) return Refuse(s, IMG_JPEG_COMPONENTS);
  if (info.frameType < 0 || info.frameType > 2) return Refuse(s, IMG_JPEG_FRAME_TYPE);
  // The upper limit also keeps the geometry products below, such as width times sampling factor,
  // within 32 bits.
  if (info.width <= 0 || info.width >= 32768 || info.height <= 0 || info.height >= 32768) return IMG_BAD_SIZE;
  if (info.precision != 8) return Refuse(s, IMG_JPEG_PRECISION);
  // One component: its scans are never interleaved, so its sampling factors do not matter.
  if (n == 1) s.components[0].h = s.components[0].v = 1;
  s.hmax = s.vmax = 1;
  for (int i = 0; i < n; ++i) {
    const ImgJpegComponent& c = s.components[i];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3 || c.td > 3 || c.ta > 3)
      return Refuse(s, IMG_JPEG_LAYOUT);
    s.hmax = std::max<int32_t>(s.hmax, c.h);
    s.vmax = std::max<int32_t>(s.vmax, c.v);
  }
  int32_t blocks = 0;
  for (int i = 0; i < n; ++i) {
    const ImgJpegComponent& c = s.components[i];
    // Replication needs whole factors: 2 against a maximum of 4 is fine, 3 against 4 is refused.
    if (s.hmax % c.h || s.vmax % c.v) return Refuse(s, IMG_JPEG_LAYOUT);  // ratios that are not whole
    blocks += c.h * c.v;
  }
  if (blocks > IMG_JPEG_MAX_BLOCKS) return Refuse(s, IMG_JPEG_BLOCKS);
  // The descriptor has 8 or 24 bits by now; 8 is accepted for one component only and 24 for three
  // or four only.
  if ((d->header->bitCount == 8) != (n == 1)) return IMG_BAD_DEPTH;
  s.mcuWidth = 8 * s.hmax;
  s.mcuHeight = 8 * s.vmax;
  s.mcusAcross = (info.width + s.mcuWidth - 1) / s.mcuWidth;
  s.mcusDown = (info.height + s.mcuHeight - 1) / s.mcuHeight;
  uint64_t coefficientBytes = 0;
  for (int i = 0; i < n; ++i) {
    ImgJpegComponent& c = s.components[i];
    // Both counts round up, but to different units. For 17 pixels with h = hmax = 2, the component
    // has 3 blocks across, while two MCUs make the array 4 wide.
    c.blocksAcross = (info.width * c.h + 8 * s.hmax - 1) / (8 * s.hmax);
    c.blocksDown = (info.height * c.v + 8 * s.vmax - 1) / (8 * s.vmax);
    c.arrayAcross = s.mcusAcross * c.h;
    c.arrayDown = s.mcusDown * c.v;
    // Each block takes 64 coefficients of 2 bytes.
    coefficientBytes += uint64_t(c.arrayAcross) * uint64_t(c.arrayDown) * 128;
  }
  // Multi-scan sequential frames need the arrays too, but are known only at their first scan.
  s.coefficientBytes = coefficientBytes;
  return s.progressive && coefficientBytes > IMG_JPEG_MAX_COEFFICIENT_BYTES ? IMG_NO_MEMORY : IMG_OK;
}

// One component is grey whatever the mode says. With bit 0x80, low bits 2 still fall through to
// the automatic choice below, and values above 5 act as YCbCr.
int32_t ChooseConversion(const ImgJpegState& s, int32_t mode) {
  if (s.componentCount == 1) return kGrey;
  const int32_t d = mode & 0x7F;
  if ((mode & 0x80) && d != kYcbcrToo) return d <= kNoneOfFour ? d : kYcbcr;
  if (s.componentCount == 3) return s.adobeTransform ? kYcbcr : kNone;
  return s.adobeTransform ? kYcck : kNoneOfFour;
}

}  // namespace

int32_t ImgJpegDecode(const ImgSource& source, ImgDescriptor* d, int32_t sampling, int32_t mode) {
  // This also puts the edges of the rectangle in order, so the row and column counts further down
  // are at least 1.
  if (int32_t code = ImgDescriptorCheckColour(d)) return code;
  if (sampling != 0) return IMG_UNSUPPORTED;  // scaled sampling is not available
  ImgJpegState& s = ImgJpegThread();
  // The header pass leaves the frame in the thread's state, where CheckFrame reads it. From here
  // on failures are carried in the code rather than returned, so that the release at the end is
  // always reached.
  int32_t code = ImgJpegReadInfo(source, nullptr);
  // The decoding walk starts again at the beginning of the source.
  s.position = s.threshold = s.held = 0;
  s.bufferOffset = 0;
  if (code == IMG_OK && (code = ImgOpenSource(source, &s.io)) != IMG_OK) code = IMG_CANNOT_OPEN;
  if (code == IMG_OK && !(s.buffer = static_cast<uint8_t*>(std::malloc(IMG_JPEG_BUFFER_BYTES)))) code = IMG_NO_MEMORY;
  if (code == IMG_OK) code = CheckFrame(s, d);
  if (code == IMG_OK) {
    // The rectangle is inclusive, hence the + 1. A picture smaller than the rectangle fills only
    // its top left part.
    const int32_t rows = std::min(d->bottom - d->top + 1, s.info.height);
    const int32_t cols = std::min(d->right - d->left + 1, s.info.width);
    s.pixelKind = s.componentCount == 1 ? 2 : 0;
    try {
      // Inside the try block because codec faults arrive as ImgJpegFault exceptions, which must
      // not leave this function.
      ImgJpegLoadQuantTables(s);
      for (int i = 0; i < s.componentCount && code == IMG_OK; ++i) {
        ImgJpegComponent& c = s.components[i];
        if (!(c.quant = s.quantTables[c.tq])) code = Refuse(s, IMG_JPEG_LAYOUT);
      }
      if (code == IMG_OK) {
        Work w;
        // Lines span whole MCUs, so blocks need no clipping at the right edge; WriteRows cuts to
        // the wanted columns. A width of 100 with 16-wide MCUs gives 7 * 16 = 112.
        w.stride = s.mcusAcross * s.mcuWidth;
        // Four planes are made even for fewer components, because WriteRows forms pointers into
        // all of them.
        w.planes.assign(size_t(w.stride) * size_t(s.mcuHeight) * 4, 0);
        for (int i = 0; i < 4; ++i) w.plane[i] = w.planes.data() + size_t(i) * size_t(w.stride) * size_t(s.mcuHeight);
        code = DecodeImage(s, w, d, rows, cols, ChooseConversion(s, mode));
      }
    } catch (const ImgJpegFault& fault) {
      s.detail = fault.detail;
      // The precise cause stays in the detail code; callers see only whether memory ran out or the
      // data was faulty.
      code = fault.detail == IMG_NO_MEMORY ? IMG_NO_MEMORY : IMG_CORRUPT;
    } catch (const std::bad_alloc&) {
      code = IMG_NO_MEMORY;
    }
  }
  // Taken before the state is released, since the component count is part of that state.
  const bool grey = s.componentCount == 1;
  ImgJpegFreeState(s);
  // A strip setting holds for one decode, so the next JPEG on this thread does not inherit it.
  s.stripRows = 0xFFFFFFFF;
  // Set only on success; a failed load does not touch the palette here.
  if (code == IMG_OK && grey) ImgDescriptorSetGreyRamp(d);
  return code;
}

int32_t ImgJpegLoad(const char* path, ImgDescriptor* descriptor) {
  if (!path) return IMG_NULL_POINTER;
  return ImgJpegDecode({path, nullptr, 0}, descriptor, 0, 0);
}

int32_t ImgJpegLoadMemory(const void* pointer, uint32_t size, ImgDescriptor* descriptor, int32_t mode) {
  if (!pointer) return IMG_MEM_UNREADABLE;
  // The added bit overrides the Adobe transform: mode 0 becomes 0x80, which yields YCbCr for every
  // image of more than one component.
  return ImgJpegDecode({nullptr, pointer, size}, descriptor, 0, mode | 0x80);
}
