// Slice decoding: the slice header, the matrices scaled for the slice's quantiser, the coefficients of
// luma and both chroma components, the alpha plane when one is wanted, the inverse transform of every
// block and the converter call per macroblock.
#include <cstring>

#include "prores/prores_internal.h"

// A quantiser of 0 can't equal a parsed qscale, which is at least 1, so the first slice decoded
// after this call builds both scaled matrices.
ProResSliceContext* ProResSliceContextInit(ProResSliceContext* context) {
  context->quantiser = 0;
  return context;
}

// Returns the header size in bytes, or 0 when the sizes don't fit the slice; the outputs may
// already have been written by then.
int32_t ProResParseSliceHeader(const ProResSlice* slice, int32_t* qscale, int32_t* lumaSize, int32_t* cbSize,
                               int32_t* crSize, int32_t* alphaSize) {
  const uint8_t first = ProResChainByte(slice->cursor, 0);
  // The top five bits hold the size, so 0x40 gives 8; 0x7F would shift to 15 and is mapped to 8
  // instead.
  const int32_t headerSize = first == 0x7F ? 8 : first >> 3;
  if (headerSize >= slice->size) return 0;
  int32_t q = ProResChainByte(slice->cursor, 1);
  // Steps by 1 up to 128, then by 4: 128 stays 128, 129 becomes 132 and 224 becomes 512.
  q = q < 1 ? 1 : q > 224 ? 224 : q;
  *qscale = q <= 128 ? q : 4 * q - 384;
  *lumaSize = int32_t(ProResChainBe16(slice->cursor, 2));
  *cbSize = int32_t(ProResChainBe16(slice->cursor, 4));
  // Without an alpha type Cr takes the whole remainder. With one, size 1000, header 8, luma 500
  // and Cb 200 leave 292, so a stored Cr size of 200 leaves 92 for alpha.
  const int32_t rest = slice->size - headerSize - *lumaSize - *cbSize;
  *crSize = slice->params->alphaDecoder->alphaType != 0 ? int32_t(ProResChainBe16(slice->cursor, 6)) : rest;
  *alphaSize = rest - *crSize;
  // Sizes that overrun the slice surface here as a negative Cr remainder or a negative alpha size.
  if (*crSize < 0 || *alphaSize < 0) return 0;
  return headerSize;
}

namespace {

// Rounds down; v must not be 0, for which __builtin_clz is undefined.
int32_t Log2(int32_t v) { return 31 - __builtin_clz(uint32_t(v)); }

// The next `size` bytes at the cursor, in place when they lie in its node, else gathered (bytes past
// the end of the chain read as 0); the cursor moves past them.
const uint8_t* TakeBytes(ProResChainCursor* cursor, int32_t size, uint8_t* gather) {
  // A gathered result lasts only until the next call with the same buffer, so each component is
  // decoded before the next one is taken.
  const uint8_t* bytes;
  if (uint64_t(size) <= cursor->left) {
    bytes = cursor->ptr;
  } else {
    for (int32_t i = 0; i < size; ++i) gather[i] = ProResChainByte(*cursor, uint64_t(i));
    bytes = gather;
  }
  *cursor = ProResChainAdvance(*cursor, uint64_t(size));
  return bytes;
}

}  // namespace

bool ProResDecodeSlice(ProResSliceContext* context, const ProResSlice* slice) {
  int32_t qscale, lumaSize, cbSize, crSize, alphaSize;
  const int32_t headerSize = ProResParseSliceHeader(slice, &qscale, &lumaSize, &cbSize, &crSize, &alphaSize);
  if (headerSize == 0) return false;
  const ProResPictureParams& params = *slice->params;

  // The quantiser alone is the cache key, so a context moved to parameters with other matrices
  // must go through ProResSliceContextInit first.
  if (qscale != context->quantiser) {
    for (int i = 0; i < 64; ++i) {
      context->lumaQuant[i] = int16_t(uint16_t(qscale * params.lumaMatrix[i]));
      context->chromaQuant[i] = int16_t(uint16_t(qscale * params.chromaMatrix[i]));
    }
    context->quantiser = qscale;
  }

  const int32_t mbCount = slice->mbCount;
  // Each halving drops one bit: h = v = 1 leaves 16 coefficients per block and blockExp 4.
  const int32_t blockSize = 64 >> (params.h + params.v), blockExp = Log2(blockSize);
  // chromaBlocks counts one component: 8 blocks per macroblock give 2 per macroblock, 12 give 4.
  const int32_t lumaBlocks = 4 * mbCount, chromaBlocks = (params.blocksPerMacroblock - 4) * mbCount / 2;
  int16_t* coefficients = context->coefficients;
  std::memset(coefficients, 0, size_t(lumaBlocks + 2 * chromaBlocks) * size_t(blockSize) * sizeof(int16_t));
  int16_t* chroma = coefficients + lumaBlocks * blockSize;

  ProResChainCursor cursor = ProResChainAdvance(slice->cursor, uint64_t(headerSize));
  ProResBitReader reader;
  const uint8_t* bytes = TakeBytes(&cursor, lumaSize, context->gather);
  ProResBitReaderInit(&reader, bytes, uint32_t(lumaSize));
  ProResDecodeCoefficients(&reader, coefficients, Log2(lumaBlocks), params.coefficientLimit, blockExp, params.scanTable);
  bytes = TakeBytes(&cursor, cbSize, context->gather);
  ProResBitReaderInit(&reader, bytes, uint32_t(cbSize));
  // Cb and Cr blocks alternate: the doubled block spacing leaves gaps that Cr, starting one block
  // later, fills. The transform loop can then read chroma straight through.
  ProResDecodeCoefficients(&reader, chroma, Log2(chromaBlocks), params.coefficientLimit, blockExp + 1, params.scanTable);
  bytes = TakeBytes(&cursor, crSize, context->gather);
  ProResBitReaderInit(&reader, bytes, uint32_t(crSize));
  ProResDecodeCoefficients(&reader, chroma + blockSize, Log2(chromaBlocks), params.coefficientLimit, blockExp + 1,
                           params.scanTable);

  const ProResAlphaDecoder& alphaDecoder = *params.alphaDecoder;
  bool result = alphaDecoder.alphaType == 0;
  if (slice->alpha) {
    bytes = TakeBytes(&cursor, alphaSize, context->gather);
    ProResBitReaderInit(&reader, bytes, uint32_t(alphaSize));
    // Alpha is decoded at full size, hence rows shifted back up by v, and before the loop below,
    // whose converter calls read it.
    result = alphaDecoder.decode(&reader, slice->alpha, slice->alphaRowBytes, 16 * mbCount, slice->rows << params.v);
  }

  const int32_t chromaPerMb = params.blocksPerMacroblock - 4;
  const int32_t bytesPer16 = params.converter->bytesPer16;
  const int32_t alphaStep = 16 * alphaDecoder.bytesPerSample;
  const int16_t* lumaIn = coefficients;
  const int16_t* chromaIn = chroma;
  // The samples buffer holds one macroblock, luma blocks first, and is overwritten on each pass,
  // so conversion has to follow its transforms directly.
  for (int32_t m = 0; m < mbCount; ++m) {
    int16_t* out = context->samples;
    for (int b = 0; b < 4; ++b, lumaIn += blockSize, out += blockSize)
      params.transform(lumaIn, out, params.precision, context->lumaQuant);
    for (int b = 0; b < chromaPerMb; ++b, chromaIn += blockSize, out += blockSize)
      params.transform(chromaIn, out, params.precision, context->chromaQuant);
    slice->converter(slice->destination + ptrdiff_t(m) * bytesPer16, context->samples, slice->rowBytes, slice->rows,
                     slice->alpha ? slice->alpha + ptrdiff_t(m) * alphaStep : nullptr, slice->alphaRowBytes,
                     params.matrixCode, params.outputLut);
  }
  return result;
}
