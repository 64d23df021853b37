/*
 * Sorts a file magic into one of two families by its low three bytes and reads the revision letter
 * from the top byte. The predicates compare that letter, and an unknown magic yields 0, which
 * fails every comparison.
 */
#include "kivo/runtime/kivo_revision.h"

namespace {

// The revision letter of a known family, or 0.
char firstGenLetter(uint32_t magic) {
  // The mask drops the fourth character, so the 'a' is only filler: "KVOk" is 0x6B4F564B, and its
  // top byte 0x6B is 'k'.
  if ((magic & 0xFFFFFF) != (KivoMagic("KVOa") & 0xFFFFFF)) return 0;
  char letter = static_cast<char>(magic >> 24);
  return (letter >= 'f' && letter <= 'k' && letter != 'j') ? letter : 0;
}

char secondGenLetter(uint32_t magic) {
  if ((magic & 0xFFFFFF) != (KivoMagic("VK2a") & 0xFFFFFF)) return 0;
  char letter = static_cast<char>(magic >> 24);
  return (letter >= 'f' && letter <= 'n' && letter != 'l') ? letter : 0;
}

}  // namespace

int KivoMagicIsKnown(uint32_t magic) { return KivoMagicIsFirstGen(magic) | KivoMagicIsSecondGen(magic); }
int KivoMagicIsFirstGen(uint32_t magic) { return firstGenLetter(magic) != 0; }
int KivoMagicIsKVOk(uint32_t magic) { return magic == KivoMagic("KVOk"); }
int KivoMagicIsKVOfg(uint32_t magic) {
  char letter = firstGenLetter(magic);
  return letter == 'f' || letter == 'g';
}
int KivoMagicIsKVOfgh(uint32_t magic) {
  char letter = firstGenLetter(magic);
  return letter == 'f' || letter == 'g' || letter == 'h';
}
int KivoMagicIsSecondGen(uint32_t magic) { return secondGenLetter(magic) != 0; }
// The letter 0 of an unknown magic sorts below 'g', so no separate family check is needed.
int KivoMagicIsVK2gToN(uint32_t magic) { return secondGenLetter(magic) >= 'g'; }
int KivoMagicIsVK2hToN(uint32_t magic) { return secondGenLetter(magic) >= 'h'; }
int KivoMagicIsVK2iToN(uint32_t magic) { return secondGenLetter(magic) >= 'i'; }
