/*
 * Writes small SRT files to a temporary folder, loads them through a handle and compares what is
 * visible at chosen frames. A wrapper owns a handle with an arena, a rate and a current frame, and
 * collects the texts of one frame by calling the getter until it returns null. At the default rate
 * a frame number equals its time in milliseconds, so most tests name times directly.
 */
#include "kivo/runtime/kivo_subtitles.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"

namespace {

// A handle as far as subtitles use it: an arena, a playback rate and a current frame.
struct SubtitleHandle {
  KivoHandle h{};
  SubtitleHandle(uint32_t numerator = 1000, uint32_t denominator = 1) {
    h.arena = KivoArenaCreate(4096, 65536);
    h.rateNumerator = numerator;
    h.rateDenominator = denominator;
  }
  // The file buffer and the entry table both come from this arena, so loaded subtitles end with
  // it.
  ~SubtitleHandle() { KivoArenaFree(h.arena); }
  // The folder may go at return because the load reads the whole file into the handle's buffer
  // before parsing.
  bool load(const std::string& bytes) {
    TestTempFolder folder;
    folder.Write("film.srt", bytes);
    return KivoLoadSubtitles(&h, folder.Name("film.srt").c_str()) == 1;
  }
  struct Visible {
    std::string text;
    uint32_t start, end;
    bool operator==(const Visible&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Visible& v) {
      return out << '"' << v.text << "\" " << v.start << ".." << v.end;
    }
  };
  // Every text visible at a frame, by repeated calls with the index.
  std::vector<Visible> at(int32_t frame) {
    h.currentFrame = frame;
    std::vector<Visible> all;
    // The index says how many visible entries to skip and grows by 1 per hit, so it must start at
    // 0 for each frame and be left alone between calls.
    uint32_t index = 0, start = 0, end = 0;
    while (const char* text = KivoGetSubtitle(&h, &index, &start, &end)) {
      all.push_back({text, start, end});
      EXPECT_EQ(index, all.size());
    }
    return all;
  }
};

// The closing blank line ends the text; without it the next number and time line would be read as
// part of it.
std::string entry(int number, const char* times, const char* text) {
  return std::to_string(number) + "\n" + times + "\n" + text + "\n\n";
}

std::string withCrLf(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(KivoSubtitles, LineEndsTagsAndEmptyTexts) {
  // Entry 2 has three line breaks and then a digit after its time line, which makes its text
  // empty; the coordinates are skipped with the rest of that line. The blanks at the end raise the
  // measured key count but add no entry.
  std::string srt = entry(1, "00:00:01,000 --> 00:00:02,500", "<i>First</i> line\nsecond <b>line</b>  ") +
                    "2\n00:00:03,000 --> 00:00:04,000 X1:10 X2:20\n\n\n" +
                    entry(3, "00:00:05,000 --> 00:00:06,000", "Last {\\an8}") + "   \n\n";
  for (const std::string& bytes : {srt, withCrLf(srt)}) {
    SubtitleHandle s;  // 1000 frames per second: frame n is n ms
    ASSERT_TRUE(s.load(bytes)) << KivoLastError();
    EXPECT_EQ(s.h.subtitles->count, 3u);
    using V = SubtitleHandle::Visible;
    // Tags pass through; inner line breaks are LF; trailing blanks go.
    EXPECT_EQ(s.at(1000), (std::vector<V>{{"<i>First</i> line\nsecond <b>line</b>", 1000, 2500}}));
    EXPECT_EQ(s.at(2500), (std::vector<V>{{"<i>First</i> line\nsecond <b>line</b>", 1000, 2500}}));
    EXPECT_EQ(s.at(3500), (std::vector<V>{{"", 3000, 4000}}));  // a blank line and the next number
    EXPECT_EQ(s.at(6000), (std::vector<V>{{"Last {\\an8}", 5000, 6000}}));
    EXPECT_TRUE(s.at(2501).empty());
    EXPECT_TRUE(s.at(999).empty());
    EXPECT_TRUE(s.at(6001).empty());
  }
}

TEST(KivoSubtitles, OverlappingUnsortedAndBackwardEntries) {
  // Entry 4 ends 1000 ms before it starts, so its duration becomes 0 instead of wrapping around.
  // The starts are out of order, which makes the parser sort the keys.
  std::string srt = entry(1, "00:00:05,000 --> 00:00:09,000", "C") + entry(2, "00:00:01,000 --> 00:00:06,000", "A") +
                    entry(3, "00:00:04,000 --> 00:00:05,500", "B") + entry(4, "00:00:07,000 --> 00:00:06,000", "Backward") +
                    entry(5, "00:00:04,000 --> 00:00:05,500", "B twin");
  SubtitleHandle s;
  ASSERT_TRUE(s.load(srt)) << KivoLastError();
  using V = SubtitleHandle::Visible;
  // By start, then duration, then the text's place in the file.
  EXPECT_EQ(s.at(5000), (std::vector<V>{{"A", 1000, 6000}, {"B", 4000, 5500}, {"B twin", 4000, 5500}, {"C", 5000, 9000}}));
  // An end before the start: visible at its start only.
  EXPECT_EQ(s.at(7000), (std::vector<V>{{"C", 5000, 9000}, {"Backward", 7000, 7000}}));
  EXPECT_EQ(s.at(7001), (std::vector<V>{{"C", 5000, 9000}}));
  // Without an index the first visible one.
  s.h.currentFrame = 4500;
  uint32_t start = 0, end = 0;
  EXPECT_STREQ(KivoGetSubtitle(&s.h, nullptr, &start, &end), "A");
}

TEST(KivoSubtitles, LongEntryStartedLongBeforeManyShortOnes) {
  // 65000 ms is just under the longest duration a key holds, 65535, so the end is kept exactly.
  std::string srt = entry(1, "00:00:00,000 --> 00:01:05,000", "Long");
  // The last round writes a seconds field of 60, which the parser takes as 60000 ms since it does
  // not limit fields to 59.
  for (int k = 1; k <= 60; ++k) {
    char times[64];
    snprintf(times, sizeof times, "00:00:%02d,000 --> 00:00:%02d,900", k, k);
    srt += entry(k + 1, times, ("Short " + std::to_string(k)).c_str());
  }
  SubtitleHandle s;
  ASSERT_TRUE(s.load(srt)) << KivoLastError();
  using V = SubtitleHandle::Visible;
  EXPECT_EQ(s.at(45500), (std::vector<V>{{"Long", 0, 65000}, {"Short 45", 45000, 45900}}));
  EXPECT_EQ(s.at(64950), (std::vector<V>{{"Long", 0, 65000}}));
}

TEST(KivoSubtitles, FrameTimesPastTenMinutesAtNtscRate) {
  std::string srt = entry(1, "00:11:07,000 --> 00:11:08,000", "Eleven minutes") +
                    entry(2, "01:51:13,000 --> 01:51:14,000", "Nearly two hours");
  SubtitleHandle s(30000, 1001);
  ASSERT_TRUE(s.load(srt)) << KivoLastError();
  // Frame 20000 is at 667333 ms; frame x 1001 x 1000 no longer fits 32 bits.
  ASSERT_EQ(s.at(20000).size(), 1u);
  EXPECT_EQ(s.at(20000)[0].text, "Eleven minutes");
  // 200000 x 1001 x 1000 / 30000 is 6673333 ms, within 6673000 to 6674000.
  ASSERT_EQ(s.at(200000).size(), 1u);
  EXPECT_EQ(s.at(200000)[0].text, "Nearly two hours");
  // 665665 ms, before the first start at 667000.
  EXPECT_TRUE(s.at(19950).empty());
}

TEST(KivoSubtitles, Encodings) {
  // No byte from 0xC0 up is followed by one in 0x80 to 0xBF (0xE9 stands before a blank), so this
  // is not taken for UTF-8. The literal is split because the escape would otherwise take in the 5.
  std::string latin = entry(1, "00:00:01,000 --> 00:00:02,000", "Caf\xE9 \x80" "5 \x93quoted\x94");
  std::string utf8 = entry(1, "00:00:01,000 --> 00:00:02,000", "Caf\xC3\xA9 \xE2\x82\xAC" "5");
  struct Case {
    std::string bytes;
    uint32_t encoding;
    const char* text;
  } cases[] = {
      {latin, KIVO_SUBTITLES_8BIT, "Caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {utf8, KIVO_SUBTITLES_UTF8, "Caf\xC3\xA9 \xE2\x82\xAC" "5"},
      {"\xEF\xBB\xBF" + entry(1, "00:00:01,000 --> 00:00:02,000", "Plain"), KIVO_SUBTITLES_UTF8, "Plain"},
      {entry(1, "00:00:01,000 --> 00:00:02,000", "Plain"), KIVO_SUBTITLES_ASCII, "Plain"},
  };
  for (const Case& c : cases) {
    SubtitleHandle s;
    ASSERT_TRUE(s.load(c.bytes)) << KivoLastError();
    EXPECT_EQ(s.h.subtitles->encoding, c.encoding);
    ASSERT_EQ(s.at(1500).size(), 1u);
    EXPECT_EQ(s.at(1500)[0].text, c.text);
  }
}

TEST(KivoSubtitles, RefusedFiles) {
  std::string one = entry(1, "00:00:01,000 --> 00:00:02,000", "Text");
  // Exactly the largest size: the entry, then blank lines.
  std::string largest = one + std::string(KivoMaxSubtitleFile - one.size(), '\n');
  // The second UTF-16 case has only 4 bytes: the byte-order mark is tested before the minimum of
  // 25 bytes, so it gets its own message. The file over the limit is refused by its size before it
  // is read.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // null: loads
  } cases[] = {
      {"largest", largest, nullptr},
      {"one byte more", largest + "\n", "Out of memory."},
      {"20 bytes", "1\n00:00:01,000 --> 0", "Error: couldn't parse subtitles file."},
      {"UTF-16 LE", std::string("\xFF\xFE" "1\0\n\0", 6) + one, "Error: UTF16 subtitles not supported."},
      {"UTF-16 BE", std::string("\xFE\xFF\0" "1", 4), "Error: UTF16 subtitles not supported."},
      {"no time line", std::string(200, 'x') + "\n\n" + std::string(200, 'y') + "\n\n", "Error: couldn't parse subtitles file."},
      {"only blank lines", std::string(100, '\n'), "Error: couldn't parse subtitles file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubtitleHandle s;
    ASSERT_TRUE(s.load(one));
    EXPECT_EQ(s.load(c.bytes), c.error == nullptr);
    if (c.error) {
      EXPECT_STREQ(KivoLastError(), c.error);
      EXPECT_EQ(s.h.subtitles, nullptr);  // the earlier subtitles are gone too
    } else {
      EXPECT_EQ(s.at(1500).size(), 1u);
    }
  }
  SubtitleHandle s;
  EXPECT_EQ(KivoLoadSubtitles(&s.h, "/nonexistent/film.srt"), 0);
  EXPECT_STREQ(KivoLastError(), "Error opening file.");
  ASSERT_TRUE(s.load(one));
  // A null name clears and counts as success, but a null handle gives 0 whatever the name.
  EXPECT_EQ(KivoLoadSubtitles(&s.h, nullptr), 1);
  EXPECT_TRUE(s.at(1500).empty());
  EXPECT_EQ(KivoLoadSubtitles(nullptr, nullptr), 0);
  EXPECT_EQ(KivoGetSubtitle(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(KivoSubtitles, ReloadKeepsLargeEnoughBuffers) {
  SubtitleHandle s;
  ASSERT_TRUE(s.load(entry(1, "00:00:01,000 --> 00:00:02,000", "A much longer first text") + entry(2, "00:00:03,000 --> 00:00:04,000", "B")));
  uint64_t allocated = s.h.bytesAllocated;
  // The second file is shorter and needs 2 keys instead of 3, so both buffers are reused and the
  // byte count must not move.
  ASSERT_TRUE(s.load(entry(1, "00:00:01,000 --> 00:00:02,000", "Short")));
  EXPECT_EQ(s.h.bytesAllocated, allocated);
  EXPECT_EQ(s.at(1500)[0].text, "Short");
}

}  // namespace
