// Decodes arbitrary bytes as a ProRes frame. The first three bytes choose the call: byte 0 the route
// (the sample route into a destination of exactly the size it needs, the public call with each pixel
// format code, or an unknown code), byte 1 the internal scale (1 to 11), byte 2 the discard flag, the
// workers (1 to 3), the chain nodes (1 to 3) and (bit 7) an output table for the 8-bit RGB formats;
// the rest is the frame, cut into nodes that are each
// copied into a buffer of exactly their size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_internal.h"
#include "prores/testing/prores_sample_converter.h"

namespace {

const uint32_t kCodes[] = {ProResFourCc("b64a"), ProResFourCc("2vuy"), ProResFourCc("v210"), ProResFourCc("v216"),
                           ProResFourCc("w216"), ProResFourCc("y416"), ProResFourCc("r4fl"), ProResFourCc("BGRA"),
                           0x20,                 ProResFourCc("R10k"), ProResFourCc("r210"), ProResFourCc("n302"),
                           ProResFourCc("r408"), ProResFourCc("y408"), ProResFourCc("v408"), ProResFourCc("l302"),
                           ProResFourCc("b64v"), ProResFourCc("yuvs"), ProResFourCc("zzzz")};

// Decoders by worker count, kept across inputs: creating a pool per input would measure thread starts.
ProResDecoder* DecoderWith(int32_t workers) {
  static ProResDecoderHandle decoders[3] = {ProResDecoderCreate(1, nullptr), ProResDecoderCreate(2, nullptr),
                                            ProResDecoderCreate(3, nullptr)};
  if (!decoders[workers - 1]) std::abort();
  return decoders[workers - 1]->decoder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1 << 20)) return 0;
  const uint8_t route = data[0], internalScale = uint8_t(1 + data[1] % 11);
  const uint8_t discard = data[2] & 1;
  const bool withTable = data[2] & 0x80;
  const int32_t workers = 1 + (data[2] >> 1) % 3, nodes = 1 + (data[2] >> 3) % 3;
  data += 3;
  size -= 3;

  std::vector<std::vector<uint8_t>> parts(static_cast<size_t>(nodes));
  for (int32_t i = 0; i < nodes; ++i) {
    const size_t from = size * size_t(i) / size_t(nodes), to = size * size_t(i + 1) / size_t(nodes);
    parts[size_t(i)].assign(data + from, data + to);
  }
  std::vector<ProResBufferChain> chain(parts.size());
  for (size_t i = parts.size(); i-- > 0;)
    chain[i] = {parts[i].data(), parts[i].size(), i + 1 < parts.size() ? &chain[i + 1] : nullptr};
  ProResDecoder* decoder = DecoderWith(workers);

  // The destination's size from the header (as the caller would know it), capped so that the fuzzer
  // explores logic: larger frames get a small destination and must be refused unwritten.
  const ProResChainCursor start = ProResChainStart(chain.data());
  const bool second = ProResChainByte(start, 4) == 0x01 && ProResChainByte(start, 5) == 0x12;
  ProResFrameHeader header;
  if (!ProResParseFrameHeader(&header, ProResChainAdvance(start, second ? 0 : 8), second)) header.width = header.height = 16;
  int32_t h, v, hField, vField;
  ProResReductionShifts(internalScale, false, &h, &v);
  const bool interlaced = header.interlaceMode == 1 || header.interlaceMode == 2;
  ProResReductionShifts(internalScale, interlaced, &hField, &vField);
  int32_t width = ((header.width + 15) & ~15) >> h, height = header.height >> v;
  if (int64_t(width) * height > (1 << 20)) width = height = 16;
  width = std::max(width, 1);
  height = std::max(height, 1);

  const size_t codeCount = sizeof(kCodes) / sizeof(kCodes[0]);
  if (route % (codeCount + 1) == 0) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * kProResSampleBytes);
    const ProResDestination d{pixels.data(), width * kProResSampleBytes, kProResSampleFormat, width, height, nullptr};
    const ProResOutputConverter converter = ProResSampleConverter(header.chromaFormat, hField, vField, route & 0x80 ? 10 : 13);
    ProResDecodeFrameInternal(decoder, chain.data(), &d, internalScale, discard, nullptr, &converter);
  } else {
    const uint32_t code = kCodes[route % (codeCount + 1) - 1];
    const ProResPixelSize pixel = ProResBytesPerPixel(code);
    const int32_t rowBytes = std::max(1, width * pixel.numerator / pixel.denominator);
    std::vector<uint8_t> pixels(size_t(rowBytes) * size_t(height));
    static const std::vector<uint8_t> table = [] {
      std::vector<uint8_t> t(4096);
      for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(255 - i / 16);
      return t;
    }();
    const ProResDestination d{pixels.data(), rowBytes, code, width, height, withTable ? table.data() : nullptr};
    ProResDecodeFrameInternal(decoder, chain.data(), &d, internalScale, discard, nullptr, nullptr);
  }
  return 0;
}
