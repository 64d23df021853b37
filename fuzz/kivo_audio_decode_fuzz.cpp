// Decodes arbitrary bytes as the blocks of one sound track. The first byte picks the coding, the
// channel count and the rate, the second the room and skip of the output ring; the rest is packet
// data, followed by exactly the readable slack the decoder may use, so a sanitizer build catches
// any read beyond it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kivo/runtime/kivo_audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  static const uint32_t rates[] = {8000, 22050, 44100, 48000};
  static const uint32_t codings[] = {0, KIVO_AUDIO_DCT, KIVO_AUDIO_GROUPED_SIGNS};
  uint32_t flags = codings[data[0] % 3];
  uint32_t channels = 1 + (data[0] >> 2) % 2;
  uint32_t rate = rates[(data[0] >> 3) % 4];
  uint32_t room = 64u * data[1];
  uint32_t skip = data[1] & 1 ? 1000 : 0;
  data += 2;
  size -= 2;

  std::vector<uint8_t> memory(KivoAudioDecoderSize(rate, channels));
  KivoAudioDecoder* decoder = KivoAudioInitDecoder(memory.data(), rate, channels, flags);
  if (!decoder) return 0;
  std::vector<uint8_t> packet(size + KIVO_AUDIO_READ_SLACK, 0);
  std::memcpy(packet.data(), data, size);
  std::vector<uint8_t> ring(6000);
  KivoAudioOutRing out{ring.data(), ring.data(), ring.data() + ring.size(), room, skip, 0};
  KivoAudioBlockCursor cursor{packet.data(), packet.data() + size};
  for (int block = 0; block < 64 && KivoAudioDecodePacket(decoder, &out, &cursor) != 0; ++block) {
    out.room = room;
    if (block == 3) KivoAudioMarkReset(decoder);
  }
  return 0;
}
