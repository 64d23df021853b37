// Tests only: a stand-in for a player executable that carries a command area of a given form, with a
// text written into it the way the video-to-executable tool writes it, and the bytes around it.
#pragma once

#include <string>

#include "shell/self_play.h"

inline std::string SelfPlayTestArea(int32_t form, const std::string& text) {
  if (form == SELF_PLAY_NARROW) {
    std::string area = "SELFPLAY" + std::string(208, '\0') + "KORVANE!";
    area.replace(8, text.size(), text);
    return area;
  }
  std::string area;
  for (int i = 0; i < (form == SELF_PLAY_WIDE_512 ? 512 : 256); ++i) area += std::string("~\0", 2);
  for (size_t i = 0; i < text.size(); ++i) area[2 * i] = text[i];
  return area;
}

// An ELF-looking file of `size` bytes (at least the area and 600 more) with the area at byte 300.
inline std::string SelfPlayTestPlayer(int32_t form, const std::string& text, size_t size = 3000) {
  std::string player = "\x7F" "ELF";
  for (size_t i = player.size(); i < size; ++i) player += char(i * 13 % 251 + 1);
  std::string area = SelfPlayTestArea(form, text);
  player.replace(300, area.size(), area);
  return player;
}
