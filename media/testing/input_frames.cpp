/*
 * Opens an input by name, reads until the record's end flag is set or a read fails, and copies
 * each output frame out as tightly packed rows that tests can compare directly.
 */
#include "media/testing/input_frames.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/input_read.h"

std::vector<uint8_t> InputTestDelivered(const InputRecord* r) {
  const uint32_t bytes = r->outputWidth * 4;
  std::vector<uint8_t> out(size_t(bytes) * r->outputHeight);
  // Rows lie outputPitch bytes apart in the record's buffer but width * 4 apart in the result,
  // hence the copy row by row.
  for (uint32_t y = 0; y < r->outputHeight; ++y)
    std::memcpy(&out[size_t(y) * bytes],
                static_cast<const uint8_t*>(r->outputBuffer) + size_t(y) * uint32_t(r->outputPitch), bytes);
  return out;
}

std::vector<std::vector<uint8_t>> InputTestAllFrames(const std::string& name, const char* include,
                                                     InputMessageCallback message) {
  FrameRangeList list{};
  if (include) {
    EXPECT_TRUE(RangeListParseText(include, &list));
  }
  InputRecord* r = InputOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr, 0, &list, nullptr, message);
  RangeListFree(&list);
  EXPECT_NE(r, nullptr) << name;
  // After a failed open the loop does not run and the list stays empty.
  std::vector<std::vector<uint8_t>> frames;
  while (r && !r->end && InputReadFrame(r)) frames.push_back(InputTestDelivered(r));
  InputClose(r);
  return frames;
}
