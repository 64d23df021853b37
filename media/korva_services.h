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
  // Reading (the reader skips any entry that is null): the 8-bit destination of decoding (pitch in
  // bytes), decoding the current frame into it (false on a damaged frame), the next frame, a 1-based
  // frame, the current palette (256 x R, G, B) with whether this frame brought a new one, the current
  // frame's chunk size, and the frame-size table (one word per frame, bit 0 a key frame).
  void (*toBuffer)(KorvaHandle* handle, uint8_t* buffer, int32_t pitch);
  bool (*doFrame)(KorvaHandle* handle);
  void (*nextFrame)(KorvaHandle* handle);
  void (*gotoFrame)(KorvaHandle* handle, uint32_t frame);
  bool (*palette)(const KorvaHandle* handle, uint8_t rgb[256 * 3]);
  uint32_t (*chunkSize)(const KorvaHandle* handle);
  const uint32_t* (*frameSizes)(const KorvaHandle* handle);
  // Sound (the audio input; null: the file's sound cannot be read): the current frame's sound bytes of
  // the tracks in the mask (0x2000 << track index), with their count.
  const uint8_t* (*trackData)(KorvaHandle* handle, uint32_t trackMask, uint32_t* bytes);
  // True once a frame could not be read (the file is cut short or damaged): the handle reads nothing
  // more (null: never reported).
  bool (*readFailed)(const KorvaHandle* handle);
};

// Registers the table (null removes it).
void InputRegisterKorva(const KorvaServices* services);
const KorvaServices* InputKorvaServices();
