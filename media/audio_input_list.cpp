// Lists as sound sources: a ".lst" file or a numbered series, whose entries are read one after another
// at the list's output rate and channels. Entry names come from the shared list-name parser with the
// input reader's series rules, so a list gives the same entries to the picture and to the sound.
#include <algorithm>
#include <cstring>
#include <memory>

#include "media/audio_input_internal.h"
#include "media/list_names.h"
#include "platform/mem_alloc.h"

namespace {

constexpr const char* kErrorOpening = "Error opening the audio input file.";
// A list that names itself, or lists naming each other, would open entries without end.
constexpr int kMaxNesting = 16;
thread_local int gNesting = 0;

// Opens an entry at the list's output format and limits it to its included frames; null when it does
// not open.
AudioInRecord* OpenEntry(const char* name, const FrameRangeList* include, uint32_t outputRate,
                         uint32_t outputChannels) {
  if (gNesting >= kMaxNesting) return nullptr;
  ++gNesting;
  AudioInRecord* entry = AudioInOpenRecord(name, outputRate, outputChannels, 0, 0, 0, 0, nullptr);
  --gNesting;
  if (!entry || include->count == 0 || !entry->videoRateNumerator) return entry;
  uint32_t frames = entry->videoFrameCount;
  if (!frames && entry->sourceRate && entry->sourceBytesPerFrame) {
    frames = uint32_t(std::min<uint64_t>(
        AudioInMulDiv(entry->videoRateNumerator, entry->dataSize / entry->sourceBytesPerFrame,
                      uint64_t(entry->sourceRate) * entry->videoRateDenominator),
        UINT32_MAX));
  }
  if (!AudioInSetRanges(entry, include, frames, entry->videoRateNumerator, entry->videoRateDenominator, 0, 0)) {
    AudioInClose(entry);
    return nullptr;
  }
  return entry;
}

// The list's own ranges, in output frames of the list: frames outside them are dropped and the gaps
// closed. Returns the frames kept at the front of out.
uint64_t KeepRanges(AudioInRecord* r, int16_t* out, uint64_t frames) {
  if (!r->rangeCount) {
    r->sourcePosition += frames;
    return frames;
  }
  const uint32_t channels = r->outputChannels;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    const uint64_t position = r->sourcePosition + i;
    while (r->rangeIndex < r->rangeCount && r->ranges[r->rangeIndex].end <= position) ++r->rangeIndex;
    if (r->rangeIndex >= r->rangeCount) break;
    if (position < r->ranges[r->rangeIndex].first) continue;
    std::memmove(out + kept * channels, out + i * channels, channels * sizeof(int16_t));
    ++kept;
  }
  r->sourcePosition += frames;
  if (r->rangeIndex >= r->rangeCount) {
    r->bytesRemaining = 0;
    r->convertedEnded = 1;
  }
  return kept;
}

}  // namespace

int32_t AudioInListProbe(AudioInRecord* r, const char* name) {
  if (!InputIsListName(name)) return 0;
  r->list = ListNamesOpen(name);
  return r->list ? 1 : -1;
}

bool AudioInOpenList(AudioInRecord* r, uint32_t outputRate, uint32_t outputChannels) {
  std::strcpy(r->formatText, "List");
  std::unique_ptr<char[]> name(new char[LIST_NAME_SIZE]);
  FrameRangeList include{};
  uint64_t dataSize = 0;
  for (;;) {
    InputListNextName(name.get(), r->list, &include);
    if (!name[0]) break;
    AudioInRecord* entry = OpenEntry(name.get(), &include, outputRate, outputChannels);
    if (!entry) {
      RangeListFree(&include);
      AudioInMessage(r, kErrorOpening);
      return false;
    }
    if (!outputRate) outputRate = entry->outputRate;
    if (!outputChannels) outputChannels = entry->outputChannels;
    const uint64_t bytes = AudioInOutputBytes(entry);
    dataSize = bytes > UINT64_MAX - dataSize ? UINT64_MAX : dataSize + bytes;
    AudioInClose(entry);
  }
  RangeListFree(&include);
  if (!dataSize) {
    AudioInMessage(r, "No files in the list file.");
    return false;
  }
  r->sourceKind = AUDIOIN_SOURCE_LIST;
  r->sourceRate = r->outputRate = outputRate;
  r->sourceBits = 16;
  r->sourceChannels = r->outputChannels = outputChannels == 1 ? 1 : 2;
  r->sourceBytesPerFrame = r->sourceChannels * 2;
  r->dataSize = dataSize - dataSize % r->sourceBytesPerFrame;
  ListNamesRewind(r->list);
  return true;
}

uint64_t AudioInListRead(AudioInRecord* r, int16_t* out, uint64_t frames) {
  const uint32_t frameBytes = r->outputBytesPerFrame;
  frames = std::min(frames, r->bytesRemaining / frameBytes);
  if (!frames) {
    r->bytesRemaining = 0;
    r->convertedEnded = 1;
    return 0;
  }
  std::unique_ptr<char[]> name;
  FrameRangeList include{};
  for (;;) {
    if (!r->listEntry || r->listEntry->end) {
      AudioInClose(r->listEntry);
      r->listEntry = nullptr;
      if (!name) name.reset(new char[LIST_NAME_SIZE]);
      InputListNextName(name.get(), r->list, &include);
      if (!name[0]) {
        RangeListFree(&include);
        r->convertedEnded = 1;
        return 0;
      }
      // An entry that no longer opens is passed over.
      r->listEntry = OpenEntry(name.get(), &include, r->outputRate, r->outputChannels);
      continue;
    }
    const uint64_t got = AudioInRead(r->listEntry, out, uint32_t(frames * frameBytes)) / frameBytes;
    if (!got) {
      r->listEntry->end = 1;
      continue;
    }
    r->bytesRemaining -= std::min(r->bytesRemaining, got * frameBytes);
    if (r->bytesRemaining < frameBytes) {
      r->bytesRemaining = 0;
      r->convertedEnded = 1;
    }
    const uint64_t kept = KeepRanges(r, out, got);
    if (kept || r->convertedEnded) {
      RangeListFree(&include);
      return kept;
    }
  }
}

void AudioInListRewind(AudioInRecord* r) {
  ListNamesRewind(r->list);
  AudioInClose(r->listEntry);
  r->listEntry = nullptr;
}

void AudioInCloseList(AudioInRecord* r) {
  AudioInClose(r->listEntry);
  r->listEntry = nullptr;
  ListNamesClose(r->list);
  r->list = nullptr;
}
