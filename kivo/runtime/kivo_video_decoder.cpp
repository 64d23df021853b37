/*
 * Keeps one decoder pointer per family and finds it again from a file's magic.
 */
#include "kivo/runtime/kivo_video_decoder.h"

#include "kivo/runtime/kivo_revision.h"

namespace {

const KivoVideoDecoder* registered[KIVO_DECODER_FAMILIES];

}  // namespace

void KivoRegisterVideoDecoder(KivoDecoderFamily family, const KivoVideoDecoder* decoder) {
  // Release pairs with the acquire in the lookup: a thread that sees the pointer also sees the
  // table filled before it.
  __atomic_store_n(&registered[family], decoder, __ATOMIC_RELEASE);
}

KivoDecoderFamily KivoDecoderFamilyOf(uint32_t magic) {
  if (KivoMagicIsFirstGen(magic)) return KIVO_DECODER_FIRST_GEN;
  return magic == KivoMagic("VK2f") ? KIVO_DECODER_REVISION_F : KIVO_DECODER_SECOND_GEN;
}

const KivoVideoDecoder* KivoVideoDecoderFor(uint32_t magic) {
  return __atomic_load_n(&registered[KivoDecoderFamilyOf(magic)], __ATOMIC_ACQUIRE);
}
