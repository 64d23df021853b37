// The older-format library's services as the input reader calls them. The library registers its
// table (as the main-format decoder module registers its decoders); while none is registered, older-
// format files do not open.
#pragma once

#include <cstdint>

struct KorvaHandle;

// What the reader takes from an open handle.
struct KorvaInfo {
  uint32_t width, height;
  uint32_t frameCount;
  int32_t rateWord;  // > 0 milliseconds per frame; < 0 minus the frame duration in 10-microsecond units
  uint32_t trackWords[7];
};

struct KorvaServices {
  // Opens the video that starts at `offset` in the named file; null on failure.
  KorvaHandle* (*open)(const char* name, uint64_t offset);
  void (*close)(KorvaHandle* handle);
  void (*describe)(const KorvaHandle* handle, KorvaInfo* info);
};

// Registers the table (null removes it).
void InputRegisterKorva(const KorvaServices* services);
const KorvaServices* InputKorvaServices();
