// Positioning a handle on a frame, decoding it through the decoder of the file's revision, and the
// stepping built on that: next frame, key-frame search, seek. Frame numbers are 1-based; 0 means 1.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

// Decode flags of a claim besides the packed claim (first slice | slice count << 4).
constexpr uint32_t KIVO_DECODE_BEGIN = 0x100;   // begins the frame
constexpr uint32_t KIVO_DECODE_FINISH = 0x200;  // finishes it
// First-generation decode flags (also handle flags).
constexpr uint32_t KIVO_DECODE_SKIP_LUMA = 0x200;
constexpr uint32_t KIVO_DECODE_SKIP_CHROMA = 0x20000;
constexpr uint32_t KIVO_DECODE_ALPHA = 0x100000;

// Key-frame search modes.
constexpr uint32_t KIVO_KEY_PREVIOUS = 0;
constexpr uint32_t KIVO_KEY_NEXT = 1;
constexpr uint32_t KIVO_KEY_NEAREST = 2;
constexpr uint32_t KIVO_KEY_NOT_ITSELF = 0x80;  // the asked frame does not answer for itself

// Seek flags.
constexpr uint32_t KIVO_SEEK_NO_KEY = 1;     // start decoding at the target, not at its key frame
constexpr uint32_t KIVO_SEEK_NO_SOUND = 2;   // no early start for the sound; with NO_KEY: no decoding

// The failure messages of the dispatch.
inline constexpr const char* kKivoNoDecoderText = "There is no decoder for these frame buffers.";
inline constexpr const char* kKivoOverLimitText = "The frame has more data than the file header allows.";
inline constexpr const char* kKivoBadFrameText = "The frame's data is bad.";

// Positions the handle on a frame (clamped to the frame count) and fetches its bytes, without
// decoding.
void KivoGotoFrame(HKIVO handle, uint32_t frame);
// Runs one claim of the current frame: frame begin with KIVO_DECODE_BEGIN, the video of the claimed
// slices and the frame end with KIVO_DECODE_FINISH. 0 when the handle has failed or is closing, when
// the frame was already decoded, or on a decode failure; else 1.
int KivoDecodeDispatch(HKIVO handle, uint32_t decodeFlags);
// Why the handle decodes no more frames (bad frame data, no decoder, a failed read), or null while
// it decodes. Callers check it after a decode reported done: a failed frame is not decoded.
const char* KivoDecodeFailure(HKIVO handle);
// Claims every slice of the current frame and decodes it; 0 when they were already claimed.
int KivoDecodeFrame(HKIVO handle);
// The next frame; after the last comes frame 1.
void KivoAdvanceFrame(HKIVO handle);
// The key frame the mode asks for (see KIVO_KEY_*), or 0.
uint32_t KivoFindKeyFrame(HKIVO handle, uint32_t frame, uint32_t mode);
// Goes to a frame, decoding from its key frame up to the frame before it; the target itself is left
// for the caller to decode.
void KivoSeekFrame(HKIVO handle, uint32_t frame, uint32_t flags);
// 0 stops video decoding (frames still feed sound), 1 resumes it. Returns on.
uint32_t KivoSetVideoOn(HKIVO handle, uint32_t on);
