// The thirteen revisions of main-format files, told apart by the four-byte magic at the start of the
// file. Every predicate takes the magic as a little-endian 32-bit word, so the file bytes "KVOf"
// compare equal to KivoMagic("KVOf"), and returns 1 or 0.
#pragma once

#include <cstdint>

// The little-endian word of four magic characters.
constexpr uint32_t KivoMagic(const char (&chars)[5]) {
  return uint32_t(uint8_t(chars[0])) | uint32_t(uint8_t(chars[1])) << 8 | uint32_t(uint8_t(chars[2])) << 16 |
         uint32_t(uint8_t(chars[3])) << 24;
}

int KivoMagicIsKnown(uint32_t magic);
int KivoMagicIsFirstGen(uint32_t magic);  // "KVOf" "KVOg" "KVOh" "KVOi" "KVOk"
int KivoMagicIsKVOk(uint32_t magic);      // the only first-generation revision with a header extension
int KivoMagicIsKVOfg(uint32_t magic);     // chroma planes stored in the other order
int KivoMagicIsKVOfgh(uint32_t magic);    // the old first-generation bit stream
int KivoMagicIsVK2gToN(uint32_t magic);   // second generation with the integer decoder
int KivoMagicIsVK2hToN(uint32_t magic);   // slice count from the header's slice code
int KivoMagicIsVK2iToN(uint32_t magic);   // a header extension follows the header
int KivoMagicIsSecondGen(uint32_t magic);  // "VK2f" to "VK2n" without "VK2l"
