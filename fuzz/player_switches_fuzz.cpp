// Feeds arbitrary switch texts and saved quick-play texts to the player's switch parser: the text
// stays within its buffer, the values stay within their ranges, and the screen-saver settings win.
// Byte 0: bit 0 the screen-saver mode, the rest where the saved text ends and the command text begins.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool headless = setenv("ZEL_HEADLESS", "1", 0) == 0;
  (void)headless;
  if (size < 1 || size > 2 * SWITCH_TEXT_SIZE) return 0;
  const size_t rest = size - 1;
  const size_t split = std::min<size_t>(rest * (data[0] >> 1) / 127, SWITCH_TEXT_SIZE - 1);
  const std::string saved(reinterpret_cast<const char*>(data + 1), split);
  std::string command(reinterpret_cast<const char*>(data + 1 + split), rest - split);
  command.resize(std::min<size_t>(std::strlen(command.c_str()), SWITCH_TEXT_SIZE - 1));

  PlayerStateReset();
  PlayerState& s = playerState;
  s.saverMode = data[0] & 1;
  std::memcpy(s.switchText, command.c_str(), command.size() + 1);
  PlayerParseSwitches(s.switchText, saved.c_str());

  if (strnlen(s.switchText, sizeof s.switchText) >= sizeof s.switchText) std::abort();
  if (s.trackCount < 0 || s.trackCount > 9) std::abort();
  if (s.loopEndless != (s.loopCount <= 0)) std::abort();
  if (s.fill && s.borderStyle != 2) std::abort();
  if (s.saverMode && (s.drawMode != 1 || !s.loopEndless || !s.hideCursor)) std::abort();
  if ((s.openFlags & KIVO_OPEN_SWAP_ALPHA) && !(s.openFlags & KIVO_OPEN_ALPHA)) std::abort();
  if (s.displayModeChanged) std::abort();  // headless there is no display mode to change to
  return 0;
}
