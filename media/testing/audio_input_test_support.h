// Tests only: sox at test time, reading a whole audio input and keeping its messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/testing/wav_test_file.h"
#include "platform/testing/test_temp_folder.h"

inline bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command with its output discarded; true on success.
inline bool RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Everything the record delivers, in reads of `bytes`.
inline std::vector<int16_t> ReadAll(AudioInRecord* r, uint32_t bytes = 40000) {
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(bytes / 2 + 8);
  while (const uint32_t got = AudioInRead(r, buffer.data(), bytes)) {
    EXPECT_EQ(got % r->outputBytesPerFrame, 0u);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got / 2);
  }
  return out;
}

inline std::vector<int16_t> Raw16(const std::string& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The last error message an open sent.
inline std::string& LastAudioMessage() {
  static std::string text;
  return text;
}
inline int32_t KeepAudioMessage(const char* text, int32_t kind) {
  if (kind == 2) LastAudioMessage() = text;
  return 0;
}
