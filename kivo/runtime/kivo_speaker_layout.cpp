#include "kivo/runtime/kivo_speaker_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/sound_mixer.h"

namespace {

std::atomic<uint32_t> outputSpeakers{2};

// The layout type a file name asks for: the first underscore followed by one of the suffixes.
uint32_t typeFromName(const char* name) {
  static constexpr struct {
    const char* suffix;
    uint32_t type;
  } suffixes[] = {{"51.", KIVO_LAYOUT_51}, {"51L.", KIVO_LAYOUT_51_PLUS}, {"71.", KIVO_LAYOUT_71},
                  {"71L.", KIVO_LAYOUT_71_PLUS}};
  for (const char* p = std::strchr(name, '_'); p; p = std::strchr(p + 1, '_'))
    for (const auto& s : suffixes)
      if (std::strncmp(p + 1, s.suffix, std::strlen(s.suffix)) == 0) return s.type;
  return KIVO_LAYOUT_SINGLE;
}

// The speakers of layout entry k: a member of a 5.1 or 7.1 group by its position, any other track
// (a single track, the extra track) on both fronts. Returns how many speakers were stored.
uint32_t entrySpeakers(uint32_t k, bool inGroup, uint32_t outputs, uint32_t* speakers) {
  if (outputs == 1) {
    speakers[0] = 0;
    return 1;
  }
  if (!inGroup || (outputs == 2 && (k == 2 || k == 3))) {  // centre and low-frequency go to both fronts
    speakers[0] = 0;
    speakers[1] = 1;
    return 2;
  }
  if (outputs == 2) speakers[0] = k & 1;                   // left tracks left, right tracks right
  else speakers[0] = (k >= 6 && outputs < 8) ? k - 2 : k;  // without side speakers the sides go back
  return 1;
}

// A volume of 1.0 is 32768; NaN gives 0 and out-of-range values saturate.
int32_t volumeUnits(float volume) {
  double v = double(volume) * 32768.0;
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

int KivoTrackLayoutFromName(uint32_t* count, KivoSoundTrackLayout* layout, const char* fileName, uint32_t type,
                            uint32_t baseId) {
  if (type == KIVO_LAYOUT_SINGLE && fileName && *fileName) type = typeFromName(fileName);
  KivoSoundTrackLayout ids{};
  uint32_t n = 0;
  switch (type) {
    case KIVO_LAYOUT_NONE: break;
    case KIVO_LAYOUT_SINGLE: ids.ids[n++] = baseId; break;
    case KIVO_LAYOUT_WITH_FIRST:
      ids.ids[n++] = 0;
      ids.ids[n++] = baseId;
      break;
    case KIVO_LAYOUT_51:
    case KIVO_LAYOUT_71:
      for (uint32_t i = 0; i < (type == KIVO_LAYOUT_51 ? 6u : 8u); ++i) ids.ids[n++] = baseId + i;
      break;
    case KIVO_LAYOUT_51_PLUS:
    case KIVO_LAYOUT_71_PLUS:
      for (uint32_t i = 0; i < (type == KIVO_LAYOUT_51_PLUS ? 6u : 8u); ++i) ids.ids[n++] = i;
      ids.ids[n++] = baseId;
      break;
    default:
      KivoSetError("Bad sound track type specified.");
      if (count) *count = 0;
      return 0;
  }
  if (count) *count = n;
  if (layout) *layout = ids;
  return 1;
}

void KivoSetSpeakerLayout(HKIVO handle, const float* volumes, uint32_t count, const uint32_t* ids) {
  uint32_t group;  // entries 0 .. group - 1 form a 5.1 or 7.1 set; an entry after them is the extra track
  switch (count) {
    case 1:
    case 2: group = 0; break;
    case 6:
    case 7: group = 6; break;
    case 8:
    case 9: group = 8; break;
    default: return;
  }
  if (!handle || !ids) return;
  uint32_t outputs = KivoSpeakerCount(0);
  auto route = [&](uint32_t k, bool inGroup) {
    uint32_t speakers[2];
    uint32_t n = entrySpeakers(k, inGroup, outputs, speakers);
    int32_t v = volumeUnits(volumes ? volumes[k] : 1.0f);
    const int32_t levels[2] = {v, v};
    KivoSetTrackVolumes(handle, ids[k], speakers, levels, n);
  };
  if (count > group) route(count - 1, false);
  for (uint32_t k = 0; k < group; ++k) route(k, true);
  if (count == 2) route(0, false);
}

void KivoSetTrackVolumes(HKIVO handle, uint32_t trackId, const uint32_t* speakers, const int32_t* volumes,
                         uint32_t count) {
  if (!handle || !handle->openedTrackCount || !handle->trackStates || !handle->openedTracks) return;
  const KivoTrackState* state = nullptr;
  for (uint32_t i = 0; i < handle->openedTrackCount && !state; ++i)
    if (handle->trackIds[handle->openedTracks[i]] == trackId) state = &handle->trackStates[i];
  if (!state) return;

  float gains[16] = {};
  bool stereo = state->channels == 2;
  for (uint32_t k = 0; k < std::min(count, 8u); ++k) {
    uint64_t speaker = speakers ? speakers[k] : k;
    uint64_t index = stereo ? speaker * 2 + (k & 1) : speaker;  // stereo entries alternate left and right
    if (index < 16) gains[index] = !volumes ? 1.0f : volumes[k] < 65536 ? float(volumes[k]) / 32768.0f : 2.0f;
  }
  // The mixer reads the gains under the slot's sound lock; an unregistered handle has no mixer.
  uint32_t slot = handle->registrySlot;
  if (slot && !KivoRegistryLock(slot, KIVO_SLOT_SOUND_LOCK, 1)) return;
  std::memcpy(state->track->speakerGains, gains, sizeof gains);
  if (slot) KivoRegistryRelease(slot, KIVO_SLOT_SOUND_LOCK);
}

uint32_t KivoSpeakerCount(uint32_t n) {
  if (n == 0) return outputSpeakers.load();
  outputSpeakers.store(n);
  return n;
}
