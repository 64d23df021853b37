// Tests only: running the compressor with the test encoder and reading back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo_comp_test_encoder.h"
#include "kivo/encode/kivo_compressor.h"

// What the callback saw, and how it answers progress.
struct CompEvents {
  std::vector<std::string> messages;
  std::vector<int32_t> progressFrames;
  std::function<int32_t(KivoCompressor*)> onProgress;  // nonzero cancels
};

inline CompEvents& Events() {
  static CompEvents events;
  return events;
}

inline int32_t RecordingCallback(int32_t kind, void* pointer, const char* text) {
  CompEvents& e = Events();
  if (kind == KIVO_COMP_MESSAGE) {
    e.messages.push_back(text);
    return 0;
  }
  auto* c = static_cast<KivoCompressor*>(pointer);
  e.progressFrames.push_back(c->progressFrame);
  return e.onProgress ? e.onProgress(c) : 0;
}

inline void ResetEvents() { Events() = CompEvents{}; }

// Picture of frame n: B, G, R, A pixels of a moving gradient with the given alpha (-1: varying).
inline std::vector<uint8_t> TestPicture(uint32_t width, uint32_t height, uint32_t n, int alpha = 255) {
  std::vector<uint8_t> p(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p[(size_t{y} * width + x) * 4];
      px[0] = uint8_t(x * 3 + n);
      px[1] = uint8_t(y * 5 + 2 * n);
      px[2] = uint8_t(x + y + 3 * n);
      px[3] = uint8_t(alpha >= 0 ? alpha : x * 7 + y + n);
    }
  return p;
}

// Codes `frames` pictures: GetFrame, SubmitFrame (target, peak 4 x target, key on frame 0), Frame.
inline void FeedFrames(KivoCompressor* c, uint32_t width, uint32_t height, uint32_t frames, uint32_t target,
                       int alpha = 255) {
  for (uint32_t n = 0; n < frames; ++n) {
    std::vector<uint8_t> picture = TestPicture(width, height, n, alpha);
    KivoCompInputFrame* f = KivoCompressGetFrame(c, picture.data(), int64_t{width} * 4, false, false, false);
    ASSERT_NE(f, nullptr);
    KivoCompressSubmitFrame(c, target, 4 * target, n == 0, f);
    KivoCompressFrame(c);
  }
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, uint64_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}

// One frame of a file as its index gives it: each track's packet and the video data.
struct FrameBytes {
  std::vector<uint32_t> packetBytes;    // per track, 4 for an empty packet
  std::vector<uint32_t> decodedBytes;   // per track
  std::vector<std::vector<uint8_t>> blocks;  // per track, the coded sound blocks
  std::vector<uint8_t> video;
};

// Splits the frames between index offsets into packets and video; false when a packet runs past its frame.
inline bool SplitFrames(const std::vector<uint8_t>& file, const uint64_t* index, uint32_t frames, uint32_t tracks,
                        std::vector<FrameBytes>* out) {
  for (uint32_t n = 0; n < frames; ++n) {
    uint64_t at = index[n] & ~uint64_t{3}, end = index[n + 1] & ~uint64_t{3};
    if (end > file.size() || at > end) return false;
    FrameBytes f;
    for (uint32_t t = 0; t < tracks; ++t) {
      if (at + 4 > end) return false;
      uint32_t length = Le32(file, at);
      if (at + 4 + length > end || (length && length < 4)) return false;
      f.packetBytes.push_back(length ? length + 4 : 4);
      f.decodedBytes.push_back(length ? Le32(file, at + 4) : 0);
      f.blocks.emplace_back(length ? file.begin() + at + 8 : file.begin() + at,
                            length ? file.begin() + at + 4 + length : file.begin() + at);
      at += length ? 4 + length : 4;
    }
    f.video.assign(file.begin() + at, file.begin() + end);
    out->push_back(std::move(f));
  }
  return true;
}

// True when the second-generation frame block is the test encoder's payload of frame n.
inline bool IsTestPayload(const std::vector<uint8_t>& video, uint32_t n) {
  if (video.size() < 8 || (Le32(video, 0) & 0x62000) != 0x62000 || Le32(video, 4) != n) return false;
  for (uint32_t i = 8; i < video.size(); ++i)
    if (video[i] != KivoCompTestPayloadByte(n, i)) return false;
  return true;
}
