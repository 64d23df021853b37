/*
 * Checks the two halves of sound routing: how a file name or layout type becomes a list of track
 * ids, and how ids, volumes and the speaker count become the 16 speaker gains of a mixer record.
 * The gain tests run on a hand-built handle whose tracks start with every gain at -1, so a record
 * that was left alone differs from one that was rewritten with zeros. The output speaker count is
 * process-wide: the stereo expectations need it at 2, and the test that changes it puts it back at
 * its end.
 */
#include "kivo/runtime/kivo_speaker_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/sound_mixer.h"

namespace {

std::vector<uint32_t> layoutIds(const char* name, uint32_t type, uint32_t base) {
  // More than any layout holds, so a count the call failed to write can't pass for a real one.
  uint32_t count = 99;
  KivoSoundTrackLayout layout{};
  EXPECT_EQ(KivoTrackLayoutFromName(&count, &layout, name, type, base), 1);
  return {layout.ids, layout.ids + count};
}

TEST(KivoTrackLayout, FileNameAndTypeGiveTheIds) {
  using V = std::vector<uint32_t>;
  // Base id 10 keeps ids counted from the base (10, 11, ...) apart from the fixed ones counted
  // from 0.
  const struct {
    const char* name;
    uint32_t type;
    V ids;
  } cases[] = {
      {"movie_51.kvo", 1, {10, 11, 12, 13, 14, 15}},
      {"movie_51L.kvo", 1, {0, 1, 2, 3, 4, 5, 10}},
      {"movie_71.kvo", 1, {10, 11, 12, 13, 14, 15, 16, 17}},
      {"movie_71L.kvo", 1, {0, 1, 2, 3, 4, 5, 6, 7, 10}},
      {"movie.kvo", 1, {10}},
      {"", 1, {10}},
      {nullptr, 1, {10}},
      {"movie_51", 1, {10}},                 // the point belongs to the suffix
      {"movie_51l.kvo", 1, {10}},            // so does the letter's case
      {"a_5_71.kvo", 1, {10, 11, 12, 13, 14, 15, 16, 17}},  // a later underscore can match
      {"a_71L.b_51.kvo", 1, {0, 1, 2, 3, 4, 5, 6, 7, 10}},  // the first match wins
      {"a_71L_51.kvo", 1, {10, 11, 12, 13, 14, 15}},        // "71L" without its point is no match
      {"movie_71.kvo", 3, {10, 11, 12, 13, 14, 15}},        // only type 1 looks at the name
      {"movie_51.kvo", 2, {0, 10}},
      {"movie_51.kvo", 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(layoutIds(c.name, c.type, 10), c.ids) << (c.name ? c.name : "null") << " type " << c.type;
}

TEST(KivoTrackLayout, UnknownTypeIsAnError) {
  // Replaces any earlier error text, so the text checked below must come from this call.
  KivoSetError("");
  uint32_t count = 5;
  KivoSoundTrackLayout layout{};
  // 7 is the first value past the last layout type, 6.
  EXPECT_EQ(KivoTrackLayoutFromName(&count, &layout, "x.kvo", 7, 10), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(KivoLastError(), "Bad sound track type specified.");
}

// A handle with opened tracks, as far as the speaker gains need one: file tracks with ids, the
// opened ones among them and their mixer records.
struct TrackFixture {
  // The handle and the states point into the vectors below, so these must not grow after
  // construction, and a copied fixture would still point at the original's storage.
  KivoHandle handle{};
  std::vector<uint32_t> fileIds;
  std::vector<uint32_t> opened;
  std::vector<SoundTrack> tracks;
  std::vector<KivoTrackState> states;

  // One opened track per entry: its id and channel count.
  TrackFixture(std::vector<uint32_t> ids, std::vector<uint32_t> channels) : fileIds(std::move(ids)) {
    size_t n = fileIds.size();
    // Sized before the loop, because the states take the addresses of the elements.
    tracks.resize(n);
    states.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // Opened track i is file track i, so its id is fileIds[i].
      opened.push_back(uint32_t(i));
      // Volume and pan get values of their own so that a test can see the gain call leave them
      // alone.
      tracks[i].volume = 0.75f;
      tracks[i].pan = 0.25f;
      std::fill(std::begin(tracks[i].speakerGains), std::end(tracks[i].speakerGains), -1.0f);
      states[i].track = &tracks[i];
      states[i].channels = channels[i];
    }
    handle.fileTrackCount = int32_t(n);
    handle.openedTrackCount = uint32_t(n);
    handle.trackIds = fileIds.data();
    handle.openedTracks = opened.data();
    handle.trackStates = states.data();
  }
  std::vector<float> gains(size_t i) const {
    return {tracks[i].speakerGains, tracks[i].speakerGains + 16};
  }
};

// 16 gains, zero except the listed (index, gain) pairs.
std::vector<float> gainsWith(std::initializer_list<std::pair<int, float>> set) {
  std::vector<float> g(16, 0.0f);
  for (auto [i, v] : set) g[i] = v;
  return g;
}

TEST(KivoTrackVolumes, EntriesBecomeSpeakerGains) {
  // A mono entry's gain index is its speaker; a stereo entry k uses speaker * 2 + (k & 1).
  // Speakers 2, 2, 4, 5 thus give 4, 5, 8 and 11. Speaker 0x80000000 as stereo entry 2 gives 2^32,
  // past the table; in 32 bits it would wrap to 0 and wrongly set the first gain.
  const struct {
    const char* what;
    uint32_t channels;
    std::vector<uint32_t> speakers;
    std::vector<int32_t> volumes;  // empty: none given
    std::vector<float> expected;
  } cases[] = {
      {"mono to both fronts", 1, {0, 1}, {32768, 16384}, gainsWith({{0, 1.0f}, {1, 0.5f}})},
      {"stereo to both fronts", 2, {0, 1}, {32768, 32768}, gainsWith({{0, 1.0f}, {3, 1.0f}})},
      {"stereo to centre and back", 2, {2, 2, 4, 5}, {}, gainsWith({{4, 1.0f}, {5, 1.0f}, {8, 1.0f}, {11, 1.0f}})},
      {"65536 and more is 2.0", 1, {0, 1, 2}, {65535, 65536, INT32_MAX}, gainsWith({{0, 65535 / 32768.0f}, {1, 2.0f}, {2, 2.0f}})},
      {"speakers past the table", 1, {16, 0xFFFFFFFF, 3}, {}, gainsWith({{3, 1.0f}})},
      {"stereo index past the table", 2, {7, 8, 0x80000000u}, {}, gainsWith({{14, 1.0f}})},
      {"at most 8 entries", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, gainsWith({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}})},
      {"no entries", 1, {}, {}, gainsWith({})},
  };
  for (const auto& c : cases) {
    TrackFixture f({4}, {c.channels});
    KivoSetTrackVolumes(&f.handle, 4, c.speakers.data(), c.volumes.empty() ? nullptr : c.volumes.data(),
                        uint32_t(c.speakers.size()));
    // Exact comparison works because these volumes divided by 32768 have exact float values. With
    // no entries the -1 marks still turn to 0, as the whole table is rewritten.
    EXPECT_EQ(f.gains(0), c.expected) << c.what;
    EXPECT_EQ(f.tracks[0].volume, 0.75f) << c.what;
    EXPECT_EQ(f.tracks[0].pan, 0.25f) << c.what;
  }
}

TEST(KivoTrackVolumes, FirstOpenedTrackWithTheIdOnly) {
  TrackFixture f({3, 5, 5}, {1, 1, 1});
  const uint32_t speakers[] = {2};
  KivoSetTrackVolumes(&f.handle, 5, speakers, nullptr, 1);
  EXPECT_EQ(f.gains(1), gainsWith({{2, 1.0f}}));
  EXPECT_EQ(f.gains(0), std::vector<float>(16, -1.0f));
  EXPECT_EQ(f.gains(2), std::vector<float>(16, -1.0f));

  KivoSetTrackVolumes(&f.handle, 9, speakers, nullptr, 1);  // no such track: nothing changes
  f.handle.openedTrackCount = 0;                             // no tracks open: nothing changes
  // Id 3 is in the fixture, so the zero count alone has to stop this call.
  KivoSetTrackVolumes(&f.handle, 3, speakers, nullptr, 1);
  KivoSetTrackVolumes(nullptr, 3, speakers, nullptr, 1);
  EXPECT_EQ(f.gains(0), std::vector<float>(16, -1.0f));
}

TEST(KivoSpeakerLayout, FiveOneAndSevenOneOnStereoOutput) {
  // The expectations below hold for two outputs, so another count ends the test here.
  ASSERT_EQ(KivoSpeakerCount(0), 2u);
  uint32_t count;
  KivoSoundTrackLayout layout;
  ASSERT_EQ(KivoTrackLayoutFromName(&count, &layout, "film_51L.kvo", 1, 10), 1);
  TrackFixture f({0, 1, 2, 3, 4, 5, 10}, {1, 1, 1, 1, 1, 1, 2});
  // The layout has seven entries; the last two volumes are not read.
  const float volumes[9] = {1, 1, 0.5f, 1, 1, 1, 0.25f};
  KivoSetSpeakerLayout(&f.handle, volumes, count, layout.ids);
  EXPECT_EQ(f.gains(0), gainsWith({{0, 1.0f}}));                // front left
  EXPECT_EQ(f.gains(1), gainsWith({{1, 1.0f}}));                // front right
  EXPECT_EQ(f.gains(2), gainsWith({{0, 0.5f}, {1, 0.5f}}));     // centre to both fronts
  EXPECT_EQ(f.gains(3), gainsWith({{0, 1.0f}, {1, 1.0f}}));     // low-frequency to both fronts
  EXPECT_EQ(f.gains(4), gainsWith({{0, 1.0f}}));                // back left to the left
  EXPECT_EQ(f.gains(5), gainsWith({{1, 1.0f}}));                // back right to the right
  // Entry 0 goes to speaker 0, left: index 0. Entry 1 goes to speaker 1, right: 1 * 2 + 1 = 3.
  EXPECT_EQ(f.gains(6), gainsWith({{0, 0.25f}, {3, 0.25f}}));  // the stereo extra track on the fronts

  TrackFixture g({10, 11, 12, 13, 14, 15, 16, 17}, {1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_EQ(KivoTrackLayoutFromName(&count, &layout, "film_71.kvo", 1, 10), 1);
  KivoSetSpeakerLayout(&g.handle, nullptr, count, layout.ids);
  EXPECT_EQ(g.gains(6), gainsWith({{0, 1.0f}}));  // side left
  EXPECT_EQ(g.gains(7), gainsWith({{1, 1.0f}}));  // side right
}

// With two tracks the last entry is routed first and entry 0 after it. Each call rewrites all the
// gains, so with a shared id 0.5 replaces 1.5.
TEST(KivoSpeakerLayout, TwoTracksWithOneIdEndAsTheFirstEntry) {
  TrackFixture f({0}, {1});
  const uint32_t ids[2] = {0, 0};
  const float volumes[2] = {0.5f, 1.5f};
  KivoSetSpeakerLayout(&f.handle, volumes, 2, ids);
  EXPECT_EQ(f.gains(0), gainsWith({{0, 0.5f}, {1, 0.5f}}));
}

TEST(KivoSpeakerLayout, OddVolumesSaturateAndOddCountsDoNothing) {
  TrackFixture f({1, 2, 3}, {1, 1, 1});
  const uint32_t ids[3] = {1, 2, 3};
  const float volumes[3] = {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f};
  KivoSetSpeakerLayout(&f.handle, volumes, 3, ids);  // no layout has three tracks
  EXPECT_EQ(f.gains(0), std::vector<float>(16, -1.0f));
  // Passes each track as a layout of one, which goes to both fronts.
  for (uint32_t k = 0; k < 3; ++k) KivoSetSpeakerLayout(&f.handle, volumes + k, 1, ids + k);
  EXPECT_EQ(f.gains(0), gainsWith({}));                                   // NaN is silence
  EXPECT_EQ(f.gains(1), gainsWith({{0, 2.0f}, {1, 2.0f}}));               // huge is the most
  EXPECT_EQ(f.gains(2), gainsWith({{0, -65536.0f}, {1, -65536.0f}}));     // INT32_MIN / 32768
}

TEST(KivoSpeakerLayout, OtherSpeakerCounts) {
  TrackFixture f({10, 11, 12, 13, 14, 15, 16, 17}, {1, 1, 1, 1, 1, 1, 1, 1});
  const uint32_t ids[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(KivoSpeakerCount(6), 6u);
  KivoSetSpeakerLayout(&f.handle, nullptr, 8, ids);
  // Six outputs have no side speakers: entries 6 and 7 land on back speakers 4 and 5.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.gains(k), gainsWith({{k < 6 ? k : k - 2, 1.0f}})) << k;
  KivoSpeakerCount(8);
  KivoSetSpeakerLayout(&f.handle, nullptr, 8, ids);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.gains(k), gainsWith({{k, 1.0f}})) << k;
  KivoSpeakerCount(1);
  KivoSetSpeakerLayout(&f.handle, nullptr, 8, ids);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.gains(k), gainsWith({{0, 1.0f}})) << k;
  // Restores the count for other tests; failed EXPECT checks above don't end the test, so this
  // still runs.
  EXPECT_EQ(KivoSpeakerCount(2), 2u);
  EXPECT_EQ(KivoSpeakerCount(0), 2u);
}

}  // namespace
