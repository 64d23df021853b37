// Tests only: WAV images built byte by byte, sox at test time, and reading a whole audio input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "platform/test_temp_folder.h"

inline void AppendU16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void AppendU32(std::string& s, uint32_t v) {
  AppendU16(s, v & 0xFFFF);
  AppendU16(s, v >> 16);
}
inline void AppendU64(std::string& s, uint64_t v) {
  AppendU32(s, uint32_t(v));
  AppendU32(s, uint32_t(v >> 32));
}
inline std::string Chunk(const std::string& id, const std::string& body) {
  std::string s = id;
  AppendU32(s, uint32_t(body.size()));
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}
// A "fmt " body: tag 1, 3 or 0xFFFE (extensible, with the sub-format `sub`); `size` cuts or pads it.
inline std::string FmtBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t sub = 1,
                           size_t size = 0) {
  std::string s;
  AppendU16(s, tag);
  AppendU16(s, channels);
  AppendU32(s, rate);
  AppendU32(s, rate * channels * bits / 8);
  AppendU16(s, channels * bits / 8);
  AppendU16(s, bits);
  if (tag == 0xFFFE) {
    AppendU16(s, 22);
    AppendU16(s, bits);
    AppendU32(s, 0);
    AppendU16(s, sub);
    s += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  if (size) s.resize(size, '\0');
  return s;
}
inline std::string Riff(const std::string& chunks, const char* magic = "RIFF") {
  std::string s = magic;
  AppendU32(s, uint32_t(4 + chunks.size()));
  return s + "WAVE" + chunks;
}
inline std::string PcmBytes(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}
// A plain 16-bit PCM WAV.
inline std::string Wav16(uint32_t rate, uint32_t channels, const std::vector<int16_t>& samples) {
  return Riff(Chunk("fmt ", FmtBody(1, channels, rate, 16)) + Chunk("data", PcmBytes(samples)));
}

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
