// Sound-track layouts and speaker volumes. A file may carry multichannel sound as several mono tracks
// (5.1 as six, 7.1 as eight), optionally with one more track mixed on top; the player learns the
// arrangement from the video's file name, opens those tracks and routes each to output speakers with
// per-speaker volumes. Speakers are the mixer's: 0 front left, 1 front right, 2 centre,
// 3 low-frequency, 4 back left, 5 back right, 6 side left, 7 side right.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

// Layout types, with base id a.
enum KivoTrackLayoutType : uint32_t {
  KIVO_LAYOUT_NONE = 0,         // no ids
  KIVO_LAYOUT_SINGLE = 1,       // a
  KIVO_LAYOUT_WITH_FIRST = 2,   // 0, a
  KIVO_LAYOUT_51 = 3,           // a .. a+5
  KIVO_LAYOUT_51_PLUS = 4,      // 0 .. 5, a
  KIVO_LAYOUT_71 = 5,           // a .. a+7
  KIVO_LAYOUT_71_PLUS = 6,      // 0 .. 7, a
};

struct KivoSoundTrackLayout {
  uint32_t ids[9];
};

// Fills the layout of `type` with base id `baseId` and its count. With type 1 and a file name, the
// first "_51.", "_51L.", "_71." or "_71L." in the name selects type 3, 4, 5 or 6. An unknown type sets
// the last-error text "Bad sound track type specified." and returns 0 (count 0); else 1.
int KivoTrackLayoutFromName(uint32_t* count, KivoSoundTrackLayout* layout, const char* fileName, uint32_t type,
                            uint32_t baseId);

// Routes the `count` tracks of a layout (ids as filled above) to the speakers of the current output
// speaker count, entry k with volumes[k] (1.0 each when null).
void KivoSetSpeakerLayout(HKIVO handle, const float* volumes, uint32_t count, const uint32_t* ids);

// Sets the speaker gains of the first opened track with `trackId`: entry k (at most 8) sends the
// track to speakers[k] with volume volumes[k] / 32768 (2.0 from 65536 on; 1.0 when volumes is null);
// a stereo track's entries alternate between its left and right channel. All other gains become 0.
// Without a speaker list entry k goes to speaker k.
void KivoSetTrackVolumes(HKIVO handle, uint32_t trackId, const uint32_t* speakers, const int32_t* volumes,
                         uint32_t count);

// The output speaker count (process-wide, 2 at first) for n = 0; otherwise sets it to n and returns n.
uint32_t KivoSpeakerCount(uint32_t n);
