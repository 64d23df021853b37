// Lists as sound sources: not available in this build yet.
#include <strings.h>

#include <cstring>

#include "media/audio_input_internal.h"
#include "shell/file_names.h"

int32_t AudioInListProbe(AudioInRecord* record, const char* name) {
  const char* extension = PathFindExtension(name);
  if (!std::strchr(name, '?') && !(extension && strcasecmp(extension, ".lst") == 0)) return 0;
  AudioInMessage(record, "List files are not supported in this build.");
  return -1;
}
bool AudioInOpenList(AudioInRecord*, uint32_t, uint32_t) { return false; }
uint64_t AudioInListRead(AudioInRecord*, int16_t*, uint64_t) { return 0; }
void AudioInListRewind(AudioInRecord*) {}
void AudioInCloseList(AudioInRecord*) {}
