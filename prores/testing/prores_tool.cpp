// prores_tool: the ProRes decoder by hand (test-only).
//   prores_tool info FILE
//       each frame of a raw stream (frames back to back): header fields, pictures, slices, result
//   prores_tool decode FILE [--frame N] [--format F] [--scale S | --internal-scale I] [--threads T]
//                          [--precision P] [--discard-alpha] -o OUT
//       F "sample" (the default): the sample route, written as a 16-bit Y'CbCr(A) PAM; an RGB code (b64a,
//       BGRA, 32, R10k, r210, n302): the public call, written as an RGB(A) PAM at maxval 65535, 255 or
//       1023; v216, w216, y416, v408, r408, y408 (Y'CbCrA; r408's luma with its 16 added back), 2vuy,
//       r4fl (scaled to 16 bits) and v210 (unpacked, maxval 1023): a Y'CbCr(A) PAM; any other
//       four-character code: the public call, its bytes written raw. --internal-scale 1..11 decodes at
//       one of the decoder's own reductions instead of a public scale. Prints the decode's result.
//   prores_tool write IN.pam OUT.prores [--mov OUT.mov] [--chroma 422|444] [--quant Q] [--matrix M]
//                          [--interlace 0|1|2] [--alpha 0|1|2] [--codec CODE]
//       a frame from a PAM or PPM (16-bit RGB through the matrix) by the test writer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_band.h"
#include "prores/prores_internal.h"
#include "prores/testing/prores_sample_converter.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

// Returns 2 so that callers can pass it straight on as the exit code. In this tool 2 means a
// command line that was not understood, and 1 means a failure while doing the work.
int Usage() {
  std::fprintf(stderr,
               "usage: prores_tool info FILE\n"
               "       prores_tool decode FILE [--frame N] [--format sample|CODE] [--scale S | --internal-scale 1..11]\n"
               "                   [--threads T] [--precision 13|10|8] [--discard-alpha] -o OUT\n"
               "       prores_tool write IN.pam OUT.prores [--mov OUT.mov] [--chroma 422|444] [--quant Q]\n"
               "                   [--matrix M] [--interlace 0|1|2] [--alpha 0|1|2] [--codec CODE]\n");
  return 2;
}

// False means the file could not be opened. An empty file succeeds with an empty vector, and
// Frames then yields an empty list.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Replaces an existing file. If the open fails, the stream is already in a failed state, the write
// does nothing and the result is false, so one test at the end covers both steps.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  return bool(out);
}

// The frames of a raw stream: each starts with its size; a size that does not fit ends the list.
std::vector<std::pair<size_t, size_t>> Frames(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<size_t, size_t>> frames;
  size_t at = 0;
  // The subtraction cannot wrap: an accepted size is at most what remains, so `at` never passes
  // the end. Eight bytes cover the size and the two bytes at 4 and 5 by which the callers tell the
  // layouts apart.
  while (bytes.size() - at >= 8) {
    const size_t size = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    // The lower bound also guarantees progress, since a size of 0 would otherwise loop forever.
    // Example: in a 100-byte file whose first size is 60 and second is 50, only 40 bytes remain,
    // so the list ends with one frame and the tail is left out.
    if (size <= 20 || size > bytes.size() - at) break;
    frames.emplace_back(at, size);
    at += size;
  }
  // After this the list is empty only for an empty file, so the decoder still gets to judge bytes
  // whose size field makes no sense.
  if (frames.empty() && !bytes.empty()) frames.emplace_back(0, bytes.size());  // one damaged frame
  return frames;
}

// Accepts a whole number in low..high and leaves *value alone otherwise, so a caller's default
// survives a refusal. Base 0 takes prefixes: 0x10 is 16 and 010 is 8. The test of *text catches
// the empty string, which strtol turns into 0 with nothing left over; *end catches trailing
// characters such as "12a". A number too large for long is clamped by strtol and then fails the
// range test.
bool ParseInt(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (!*text || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

// Turns the public scale into the reduction number the sample route takes. Values other than 1 and
// 2, negative ones included, become 1, just as the public route in Decode treats them as the full
// picture.
int32_t InternalScale(long publicScale) { return publicScale == 1 ? 2 : publicScale == 2 ? 6 : 1; }

// The pixels of a packed YCbCr code as a Y'CbCr(A) PAM (4:2:2 chroma repeated over the pair); false for
// other codes.
bool YcbcrPam(uint32_t code, const std::vector<uint8_t>& pixels, int32_t rowBytes, int32_t width, int32_t rows,
              std::string* pam) {
  const bool v210 = code == ProResFourCc("v210");
  std::vector<uint8_t> unpacked;
  const uint8_t* source = pixels.data();
  // v210 is first unpacked to 16-bit words in the order Cb, Y, Cr, Y, so the loop below can read
  // it like v216. The ten bits sit at the top of each word, and a later shift by 6 brings 0xFFC0
  // down to 1023.
  if (v210) {
    // Four 16-bit words per pixel pair, with an odd width rounded up to a whole pair: width 5
    // gives 3 pairs, 24 bytes.
    const int32_t pairBytes = 8 * ((width + 1) / 2);
    unpacked.resize(size_t(pairBytes) * size_t(rows));
    if (!ProResUnpackV210(pixels.data(), rowBytes, unpacked.data(), pairBytes, width, rows)) return false;
    source = unpacked.data();
    // Must change together with the source pointer, because the loop steps through rows by this
    // stride.
    rowBytes = pairBytes;
  }
  const bool bytes2vuy = code == ProResFourCc("2vuy");
  // The codes split into 4:2:2 ones, where two pixels share a unit, and the codes with an alpha
  // value per pixel. The second group is written with depth 4, the first with depth 3.
  const bool pairs = v210 || bytes2vuy || code == ProResFourCc("v216") || code == ProResFourCc("w216");
  const bool bytesAycc = code == ProResFourCc("r408") || code == ProResFourCc("y408");
  const bool alpha = bytesAycc || code == ProResFourCc("y416") || code == ProResFourCc("v408") || code == ProResFourCc("r4fl");
  if (!pairs && !alpha) return false;
  const int32_t maxval = v210 ? 1023 : bytes2vuy || bytesAycc || code == ProResFourCc("v408") ? 255 : 65535;
  const int32_t depth = alpha ? 4 : 3;
  *pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " + std::to_string(depth) +
         "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + (alpha ? "YCBCR_ALPHA" : "YCBCR") + "\nENDHDR\n";
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* row = source + size_t(y) * size_t(rowBytes);
      // Builds a little-endian word from single bytes, so neither the alignment of the row nor the
      // host's byte order matters.
      auto word = [row](size_t at) { return uint32_t(row[at] | row[at + 1] << 8); };
      // Filled in the order the PAM stores them: Y, Cb, Cr, then alpha for the codes that have it.
      uint32_t c[4];
      if (bytes2vuy) {
        // A unit is Cb, Y0, Cr, Y1. Pixel 3 lies in the unit at byte 4 and takes its luma from
        // that unit's byte 3, with the same chroma as pixel 2.
        const uint8_t* unit = row + 4 * (x / 2);
        c[0] = unit[x % 2 ? 3 : 1], c[1] = unit[0], c[2] = unit[2];
      } else if (bytesAycc) {
        // Both codes store A, Y, Cb, Cr; only r408 needs the luma offset.
        const uint8_t* p = row + 4 * x;
        c[0] = p[1] + (code == ProResFourCc("r408") ? 16 : 0), c[1] = p[2], c[2] = p[3], c[3] = p[0];
      } else if (pairs) {
        // Word offsets within the 8-byte pair are Cb 0, first luma 2, Cr 4, second luma 6.
        const size_t at = size_t(x / 2) * 8;
        c[0] = word(at + (x % 2 ? 6 : 2)), c[1] = word(at), c[2] = word(at + 4);
        if (v210)
          for (uint32_t& v : c) v >>= 6;
      } else if (code == ProResFourCc("y416")) {
        // The stored order is A, Y, Cb, Cr, so alpha comes from the first word and moves to the
        // end.
        c[0] = word(8 * size_t(x) + 2), c[1] = word(8 * size_t(x) + 4), c[2] = word(8 * size_t(x) + 6), c[3] = word(8 * size_t(x));
      } else if (code == ProResFourCc("v408")) {
        // The stored order here is Cb, Y, Cr, A, unlike the other four-byte codes above.
        const uint8_t* p = row + 4 * x;
        c[0] = p[1], c[1] = p[0], c[2] = p[2], c[3] = p[3];
      } else {
        float f[4];  // A, Y, Cb, Cr; luma below black and values above 1 are clipped
        // Copied rather than read through a float pointer, since the byte buffer makes no promise
        // of float alignment or type.
        std::memcpy(f, row + 16 * size_t(x), 16);
        const float order[4] = {f[1], f[2], f[3], f[0]};
        // Clipping comes before scaling so that the rounded value fits 16 bits. 0.5 becomes
        // 32767.5 and rounds to 32768.
        for (int i = 0; i < 4; ++i) c[i] = uint32_t(std::lround(std::min(std::max(order[i], 0.0f), 1.0f) * 65535));
      }
      for (int i = 0; i < depth; ++i) {
        // PAM samples take two bytes, high byte first, once maxval exceeds 255. A ten-bit 1023 is
        // therefore written as 03 FF.
        if (maxval > 255) pam->push_back(char(c[i] >> 8));
        pam->push_back(char(c[i] & 0xFF));
      }
    }
  return true;
}

// The pixels of an RGB(A) code as a PAM of the decoded picture (width x rows); false for other codes.
bool RgbPam(uint32_t code, const std::vector<uint8_t>& pixels, int32_t rowBytes, int32_t width, int32_t rows,
            std::string* pam) {
  int32_t maxval, depth;
  // An unknown code leaves before *pam is touched, so Decode can go on to try YcbcrPam with the
  // same string.
  switch (code) {
    case 0x20:
    case ProResFourCc("BGRA"): maxval = 255, depth = 4; break;
    case ProResFourCc("b64a"): maxval = 65535, depth = 4; break;
    case ProResFourCc("R10k"):
    case ProResFourCc("r210"):
    case ProResFourCc("n302"): maxval = 1023, depth = 3; break;
    default: return false;
  }
  *pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " + std::to_string(depth) +
         "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + (depth == 4 ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // b64a is the one code here with maxval 65535, and it has 8 bytes per pixel; the others have
      // 4.
      const uint8_t* p = pixels.data() + size_t(y) * size_t(rowBytes) + size_t(x) * (maxval == 65535 ? 8 : 4);
      // The same four bytes in both byte orders; the packed ten-bit codes below pick the one they
      // are stored in.
      const uint32_t be = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      const uint32_t le = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      uint32_t rgba[4];
      switch (code) {
        // 0x20 stores A, R, G, B, so alpha is moved from the first byte to the last channel.
        case 0x20: rgba[0] = p[1], rgba[1] = p[2], rgba[2] = p[3], rgba[3] = p[0]; break;
        case ProResFourCc("BGRA"): rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0], rgba[3] = p[3]; break;
        case ProResFourCc("b64a"):
          // The words are big-endian in the order A, R, G, B, and (c + 1) % 4 rotates them: c = 0
          // reads red from bytes 2 and 3, c = 3 wraps round to alpha at bytes 0 and 1.
          for (int c = 0; c < 4; ++c) rgba[c] = uint32_t(p[2 * ((c + 1) % 4)] << 8 | p[2 * ((c + 1) % 4) + 1]);
          break;
        // Red is in bits 29..20, green in 19..10 and blue in 9..0. The top two bits are padding,
        // so red needs the mask too.
        case ProResFourCc("r210"): rgba[0] = be >> 20 & 1023, rgba[1] = be >> 10 & 1023, rgba[2] = be & 1023; break;
        default: {
          // R10k and n302 share one bit layout and differ only in byte order. Red fills the top
          // ten bits, so its shift needs no mask, and the two padding bits are at the bottom.
          const uint32_t word = code == ProResFourCc("R10k") ? be : le;
          rgba[0] = word >> 22, rgba[1] = word >> 12 & 1023, rgba[2] = word >> 2 & 1023;
        }
      }
      for (int c = 0; c < depth; ++c) {
        if (maxval > 255) pam->push_back(char(rgba[c] >> 8));
        pam->push_back(char(rgba[c] & 0xFF));
      }
    }
  return true;
}

// Prints what the header parsers find and then the decoder's own result for each frame. A frame
// that fails to decode does not change the exit code, which reports only whether the file and the
// decoder were available.
int Info(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) {
    std::fprintf(stderr, "prores_tool: cannot read %s\n", path.c_str());
    return 1;
  }
  ProResDecoderHandle handle = ProResDecoderCreate(1, nullptr);
  if (!handle) {
    std::fprintf(stderr, "prores_tool: no decoder\n");
    return 1;
  }
  const auto frames = Frames(bytes);
  for (size_t n = 0; n < frames.size(); ++n) {
    const uint8_t* data = bytes.data() + frames[n].first;
    // A chain of a single link over the file's bytes, which is the form the header parsers read
    // from.
    const ProResBufferChain chain{data, frames[n].second, nullptr};
    const ProResChainCursor start = ProResChainStart(&chain);
    // The second layout is told by these two bytes. Its frame header starts at byte 0 of the
    // frame, while the standard one starts after 8 bytes, hence the 0 or 8 in the offsets below.
    const bool second = ProResChainByte(start, 4) == 0x01 && ProResChainByte(start, 5) == 0x12;
    ProResFrameHeader h;
    const int32_t headerSize = ProResParseFrameHeader(&h, ProResChainAdvance(start, second ? 0 : 8), second);
    std::printf("frame %zu: %zu bytes, %s layout, header %d bytes\n", n, frames[n].second, second ? "second" : "standard",
                headerSize);
    // A header size of 0 means the header was not accepted. The pictures are then skipped, since
    // their position is computed from that size.
    if (headerSize) {
      std::printf("  size %dx%d, chroma format %d, interlace mode %d, matrix %d, alpha type %d, matrices loaded: luma %d chroma %d\n",
                  h.width, h.height, h.chromaFormat, h.interlaceMode, h.matrixCode, h.alphaType, h.loadLuma, h.loadChroma);
      ProResChainCursor picture = ProResChainAdvance(start, (second ? 0 : 8) + uint64_t(headerSize));
      // Modes 1 and 2 hold two field pictures; any other value is listed as one picture.
      const int32_t pictures = h.interlaceMode == 1 || h.interlaceMode == 2 ? 2 : 1;
      for (int32_t p = 0; p < pictures; ++p) {
        ProResPictureParams params{};
        params.cursor = picture;
        params.width = h.width;
        // The top field gets the extra line of an odd height. With 1081 lines, mode 1 gives
        // pictures of 541 then 540 lines, and mode 2 gives 540 then 541.
        params.height = pictures == 2 ? (p == (h.interlaceMode == 1 ? 0 : 1) ? (h.height + 1) / 2 : h.height / 2) : h.height;
        ProResPictureHeader ph;
        ProResReadPictureHeader(&ph, &params);
        std::printf("  picture %d: %u bytes, header %d bytes, %d x %d macroblocks, slices of %d, %d slices\n", p,
                    ProResChainBe32(picture, 1), ph.headerSize, ph.mbColumns, ph.mbRows, 1 << ph.log2SliceWidth, ph.sliceCount);
        // A picture carries its own size as a 32-bit big-endian number at byte 1, so stepping by
        // it reaches the second field.
        picture = ProResChainAdvance(picture, ProResChainBe32(picture, 1));
      }
    }
    // Runs whether or not the header was parsed above, so a damaged frame still shows the
    // decoder's result code.
    const ProResSampleImage image = ProResSampleDecode(handle->decoder, data, frames[n].second, 1, 13);
    std::printf("  result %d\n", image.result);
  }
  ProResDecoderDestroy(handle);
  return 0;
}

// Takes the arguments after the command word. Returns 2 for bad arguments, 1 when a file, the
// decoder or the decode fails, and 0 otherwise.
int Decode(int argc, char** argv) {
  std::string input, output, format = "sample";
  // An internalScale of 0 means the switch was not given; ParseInt accepts only 1..11 for it, so
  // the two cannot be confused.
  long frame = 0, scale = 0, internalScale = 0, threads = 0, precision = 13;
  bool discardAlpha = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // The value is parsed in place and skipped with ++i only if it was accepted. A refused value
    // makes the branch fail, and the switch ends in the final else as a bad one.
    if (a == "--frame" && hasValue && ParseInt(argv[i + 1], 0, 1L << 30, &frame)) ++i;
    else if (a == "--format" && hasValue) format = argv[++i];
    else if (a == "--scale" && hasValue && ParseInt(argv[i + 1], -1000, 1000, &scale)) ++i;
    else if (a == "--internal-scale" && hasValue && ParseInt(argv[i + 1], 1, 11, &internalScale)) ++i;
    else if (a == "--threads" && hasValue && ParseInt(argv[i + 1], 0, 64, &threads)) ++i;
    else if (a == "--precision" && hasValue && ParseInt(argv[i + 1], 8, 13, &precision) &&
             (precision == 8 || precision == 10 || precision == 13)) ++i;
    else if (a == "--discard-alpha") discardAlpha = true;
    else if (a == "-o" && hasValue) output = argv[++i];
    else if (a[0] != '-' && input.empty()) input = a;
    else {
      std::fprintf(stderr, "prores_tool: bad switch %s\n", a.c_str());
      return Usage();
    }
  }
  if (input.empty() || output.empty()) return Usage();
  if (format != "sample" && (format.size() > 4 || format.empty())) {
    std::fprintf(stderr, "prores_tool: a format is \"sample\" or a code of up to four characters\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(input, &bytes)) {
    std::fprintf(stderr, "prores_tool: cannot read %s\n", input.c_str());
    return 1;
  }
  const auto frames = Frames(bytes);
  // Also covers an empty file, whose list has no frame 0.
  if (size_t(frame) >= frames.size()) {
    std::fprintf(stderr, "prores_tool: %s has %zu frame(s)\n", input.c_str(), frames.size());
    return 1;
  }
  ProResDecoderHandle handle = ProResDecoderCreate(int32_t(threads), nullptr);
  if (!handle) {
    std::fprintf(stderr, "prores_tool: no decoder\n");
    return 1;
  }
  const uint8_t* data = bytes.data() + frames[size_t(frame)].first;
  const size_t size = frames[size_t(frame)].second;
  int32_t result;
  // Stays true when the decode fails and nothing is written, so the exit code then comes from the
  // result alone.
  bool written = true;
  if (format == "sample") {
    const ProResSampleImage image = ProResSampleDecode(handle->decoder, data, size,
                                                       internalScale ? int32_t(internalScale) : InternalScale(scale),
                                                       int32_t(precision));
    result = image.result;
    if (result >= 0) {
      // 16-bit levels: each sample plus the middle, clipped to the precision, scaled to 16 bits.
      std::string pam = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                        "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE YCBCR_ALPHA\nENDHDR\n";
      // At precision 10 the middle is 512 and the top 1023. A sample of 0 becomes 512 << 6 =
      // 32768, and one of -600 gives -88, which is clipped to 0.
      const int32_t middle = 1 << (precision - 1), top = (1 << precision) - 1;
      for (int16_t s : image.pixels) {
        const int32_t level = std::min(std::max(s + middle, 0), top) << (16 - precision);
        pam.push_back(char(level >> 8));
        pam.push_back(char(level & 0xFF));
      }
      written = WriteFile(output, pam.data(), pam.size());
    }
  } else {
    // Shorter codes are padded with spaces on the left, so "abc" becomes " abc".
    char code[5] = "    ";
    std::memcpy(code + 4 - format.size(), format.data(), format.size());  // "32" is the value 0x20
    const uint32_t pixelFormat = format == "32" ? 0x20 : ProResFourCc(code);
    const ProResBufferChain chain{data, size, nullptr};
    const ProResChainCursor at = ProResChainStart(&chain);
    // The header is read here before decoding because the output buffer has to be sized from the
    // frame's width and height.
    const bool second = ProResChainByte(at, 4) == 0x01 && ProResChainByte(at, 5) == 0x12;
    ProResFrameHeader h;
    ProResParseFrameHeader(&h, ProResChainAdvance(at, second ? 0 : 8), second);
    const int32_t width = h.width, height = h.height;
    const int32_t rowBytes = std::max(ProResMinRowBytes(width, pixelFormat, 0), 16);
    // Sized for the full frame even when a reduction is asked for. The floors of 16 bytes and one
    // row keep the buffer from being empty.
    std::vector<uint8_t> pixels(size_t(rowBytes) * size_t(std::max(height, 1)));
    const bool interlaced = h.interlaceMode == 1 || h.interlaceMode == 2;
    int32_t pictureWidth, rows;
    if (internalScale) {
      // The reduction's picture: width >> h and height >> v of the frame.
      int32_t hs = 0, vs = 0;
      ProResReductionShifts(int32_t(internalScale), false, &hs, &vs);
      // Shifts round down: 1081 lines with a vertical shift of 1 give 540 rows.
      pictureWidth = width >> hs, rows = height >> vs;
      // Describes the reduced picture but keeps the full frame's stride, so the PAM functions
      // below can use the same rowBytes on both routes.
      const ProResDestination d{pixels.data(), rowBytes, pixelFormat, pictureWidth, rows, nullptr};
      result = ProResDecodeFrameInternal(handle->decoder, &chain, &d, int32_t(internalScale), discardAlpha, nullptr, nullptr);
    } else {
      // Unlike the internal call, the public one is given the frame's full size, and the scale
      // argument asks for the reduction.
      const ProResPixelBuffer buffer{pixels.data(), rowBytes, pixelFormat, width, height};
      result = ProResDecodeFrame(handle, data, int32_t(size), &buffer, int32_t(scale), discardAlpha);
      // The decoded picture: one field (or half the rows) at scale 1, half of both at scale 2.
      pictureWidth = scale == 2 ? width / 2 : width;
      // At scale 1 an interlaced frame of 1081 lines gives 541 rows in mode 1 and 540 in mode 2. A
      // progressive one gives 540, as does scale 2 apart from the field rule.
      rows = scale != 1 && scale != 2 ? height
             : interlaced             ? (h.interlaceMode == 1 ? (height + 1) / 2 : height / 2)
                                      : height / 2;
    }
    std::string pam;
    // Each function declines codes it does not know, so the order only decides who is asked first.
    // When both decline, the whole pixel buffer is written raw, padding included.
    if (result >= 0 && (RgbPam(pixelFormat, pixels, rowBytes, pictureWidth, rows, &pam) ||
                        YcbcrPam(pixelFormat, pixels, rowBytes, pictureWidth, rows, &pam)))
      written = WriteFile(output, pam.data(), pam.size());
    else if (result >= 0)
      written = WriteFile(output, pixels.data(), pixels.size());
  }
  ProResDecoderDestroy(handle);
  std::printf("result %d\n", result);
  if (!written) {
    std::fprintf(stderr, "prores_tool: cannot write %s\n", output.c_str());
    return 1;
  }
  // Only negative results are failures; a positive one still counts as a decoded frame.
  return result < 0 ? 1 : 0;
}

// Reads an image, converts it to Y'CbCr, has the test writer code one frame, and stores that raw
// and, with --mov, in a movie as well.
int Write(int argc, char** argv) {
  std::string input, output, movie, codec;
  // chroma holds the writer's own code, 2 or 3, and not the 422 or 444 typed by the user.
  long quant = 4, matrix = 1, interlace = 0, alpha = 0, chroma = 2;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Only --chroma needs this temporary, because its number is translated before it is stored.
    long v;
    if (a == "--mov" && hasValue) movie = argv[++i];
    else if (a == "--codec" && hasValue && std::strlen(argv[i + 1]) == 4) codec = argv[++i];
    else if (a == "--chroma" && hasValue && ParseInt(argv[i + 1], 422, 444, &v) && (v == 422 || v == 444)) chroma = v == 444 ? 3 : 2, ++i;
    else if (a == "--quant" && hasValue && ParseInt(argv[i + 1], 1, 224, &quant)) ++i;
    else if (a == "--matrix" && hasValue && ParseInt(argv[i + 1], 0, 255, &matrix)) ++i;
    else if (a == "--interlace" && hasValue && ParseInt(argv[i + 1], 0, 2, &interlace)) ++i;
    else if (a == "--alpha" && hasValue && ParseInt(argv[i + 1], 0, 2, &alpha)) ++i;
    else if (a[0] != '-' && input.empty()) input = a;
    else if (a[0] != '-' && output.empty()) output = a;
    else {
      std::fprintf(stderr, "prores_tool: bad switch %s\n", a.c_str());
      return Usage();
    }
  }
  if (input.empty() || output.empty()) return Usage();
  int32_t width, height;
  std::vector<uint16_t> rgb, alphaPlane;
  // 65535 is the largest size that a 16-bit field can hold.
  if (!ProResTestReadPam(input, &width, &height, &rgb, &alphaPlane) || width > 65535 || height > 65535) {
    std::fprintf(stderr, "prores_tool: %s is not a PAM or PPM of R, G, B (and alpha) at maxval 255 or 65535\n", input.c_str());
    return 1;
  }
  // The matrix used for the conversion is the one stored in the frame's options below; the two
  // must agree for a decoder to get the colours back.
  ProResTestImage image = ProResTestImageFromRgb16(rgb.data(), width, height, int32_t(matrix), int32_t(chroma));
  ProResTestOptions o;
  o.chromaFormat = int32_t(chroma);
  // The writer cycles through this list, so a single entry applies to all slices.
  o.quantIndexes = {int32_t(quant)};
  o.matrixCode = int32_t(matrix);
  o.interlaceMode = int32_t(interlace);
  o.alphaType = int32_t(alpha);
  if (alpha) {
    image.alpha = alphaPlane;
    // An image without alpha is treated as opaque. This is done at 16 bits, before the reduction
    // below, which turns 65535 into 255.
    if (image.alpha.empty()) image.alpha.assign(size_t(width) * size_t(height), 65535);
    // Rounds to the nearest 8-bit value, since 65535 = 255 * 257: 128 gives 0, 129 gives 1 and
    // 65535 gives 255.
    if (alpha == 1)
      for (uint16_t& a : image.alpha) a = uint16_t((a + 128) / 257);
  }
  ProResTestFrame frame;
  // The writer throws when a slice does not fit its 16-bit size, and the message then becomes an
  // ordinary error exit. Nothing has been written to disk by that point.
  try {
    frame = ProResWriteTestFrame(image, o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "prores_tool: %s\n", e.what());
    return 1;
  }
  if (!WriteFile(output, frame.bytes.data(), frame.bytes.size())) {
    std::fprintf(stderr, "prores_tool: cannot write %s\n", output.c_str());
    return 1;
  }
  // Comes after the raw file, so a failure here leaves that file in place.
  if (!movie.empty()) {
    // The default follows the chroma format, so that the sample entry matches the frame; --codec
    // overrides it without such a check.
    if (codec.empty()) codec = chroma == 3 ? "ap4h" : "apcn";
    const std::vector<uint8_t> file = ProResTestMovie({frame}, codec);
    if (!WriteFile(movie, file.data(), file.size())) {
      std::fprintf(stderr, "prores_tool: cannot write %s\n", movie.c_str());
      return 1;
    }
  }
  std::printf("%zu bytes\n", frame.bytes.size());
  return 0;
}

}  // namespace

// info wants exactly one argument. The other two commands receive only what follows the command
// word, so their loops start at index 0.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "info" && argc == 3) return Info(argv[2]);
  if (command == "decode") return Decode(argc - 2, argv + 2);
  if (command == "write") return Write(argc - 2, argv + 2);
  return Usage();
}
