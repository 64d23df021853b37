/*
 * Runs the encoder over frames held in memory and collects what it produced. KorvaRigRun sends the
 * frames through the look-ahead window and the first pass into a temporary record file, then
 * builds the four trees into the output and replays the records behind them as video data. On
 * request it decodes that output again, so the played pictures can be set beside those the encoder
 * kept. The trees have to be complete before the first frame is written, which is why there are
 * two passes. KorvaRigPan makes a two-scene test sequence from a photo. Messages reach the current
 * result through a global pointer, so runs must not overlap.
 */
#include "korvane/encode/testing/korva_frame_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "korvane/korva_trees.h"
#include "korvane/korva_video.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kPhoto[] = "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg";

// Feeds the look-ahead window from the frame list. The position wraps around, so the extra frame
// of a ring run is frame 0 again. The first frame read, also after a rewind, reports a changed
// palette whatever the frame itself says.
struct Source {
  const std::vector<KorvaRigFrame>* frames;
  uint32_t width, height, next = 0;
  static bool Read(void* c, uint8_t* picture, uint8_t* palette, bool* changed, uint32_t* first, uint32_t* count) {
    auto* s = static_cast<Source*>(c);
    const KorvaRigFrame& f = (*s->frames)[s->next % s->frames->size()];
    // Pictures are packed without padding, one byte per pixel, and the caller's buffers must hold
    // a full picture and 768 palette bytes.
    std::memcpy(picture, f.picture.data(), size_t(s->width) * s->height);
    std::memcpy(palette, f.palette.data(), 768);
    *changed = f.paletteChanged || s->next == 0;
    *first = f.windowFirst;
    *count = f.windowCount;
    ++s->next;
    return true;
  }
  static void Rewind(void* c) { static_cast<Source*>(c)->next = 0; }
};

std::vector<std::string>* g_messages = nullptr;
// The answer depends on the kind alone: 1 for kinds 2 and 3, otherwise 0. The text is kept only
// while a run has set g_messages.
int32_t Message(const char* text, int32_t kind) {
  if (g_messages) g_messages->push_back(text);
  return kind == 2 || kind == 3;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the four trees into the output as the second pass does; false on a tree that does not build.
bool WriteTrees(KorvaHuffTree* const* trees, BufFile* out, KorvaRigResult* r) {
  // A negative size reports failure. The sizes go into the result because the tree reader needs
  // them later.
  for (uint32_t t = 0; t < 4; ++t)
    if ((r->treeSize[t] = KorvaHuffBuild(trees[t])) < 0) return false;
  BufFileAlignByte(out);
  return true;
}

}  // namespace

std::vector<uint8_t> KorvaRigStored(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height,
                                    bool halfHeight) {
  if (!halfHeight) return picture;
  // Half the height, cut down to whole 4-row blocks: 100 rows give 50 and then 48, taken from rows
  // 0, 2, 4 up to 94. KorvaRigRun uses the same formula, and the two must agree for pictures to be
  // comparable.
  const uint32_t stored = height / 2 / 4 * 4;
  std::vector<uint8_t> out(size_t(width) * stored);
  for (uint32_t y = 0; y < stored; ++y)
    std::memcpy(out.data() + size_t(y) * width, picture.data() + size_t(2 * y) * width, width);
  return out;
}

bool KorvaRigRun(const KorvaRigOptions& o, const std::vector<KorvaRigFrame>& frames, KorvaRigResult* r) {
  *r = KorvaRigResult{};
  g_messages = &r->messages;
  // A ring run encodes one frame more than the list holds.
  const uint32_t count = uint32_t(frames.size()) + (o.ring ? 1 : 0);
  const uint32_t stored = o.halfHeight ? o.height / 2 / 4 * 4 : o.height;
  // Stepping two picture rows at a time leaves out every other row when the stored height is
  // halved.
  const uint32_t rowStep = o.halfHeight ? 2 * o.width : o.width;
  r->storedHeight = stored;

  std::vector<RangeOption> options;
  if (o.dataRate) options.push_back({RANGE_OPTION_DATA_RATE, {}, uint32_t(o.dataRate), 1});
  std::vector<FrameRange> keyRanges;
  keyRanges.reserve(o.keyFrames.size());
  for (uint32_t k : o.keyFrames) keyRanges.push_back({int32_t(k), int32_t(k), 0, 0, 0});
  // The option points into keyRanges, and the plan below points into options, so neither vector
  // may grow or go away while the plan is in use.
  for (FrameRange& range : keyRanges) options.push_back({RANGE_OPTION_KEY_FRAMES, {&range, 1}, 0, 1});
  KorvaCompRatePlan plan{};
  plan.frames = count;
  // The ring's extra frame counts among the frames to encode but not among the input frames.
  plan.inputFrames = uint32_t(frames.size());
  plan.inputRateNumerator = plan.rateNumerator = o.fps;
  plan.inputRateDenominator = plan.rateDenominator = 1;
  plan.width = o.width, plan.height = o.height, plan.storedHeight = stored;
  plan.keyFrameEvery = o.keyFrameEvery;
  plan.options = options.data();
  plan.optionCount = int32_t(options.size());
  if (!KorvaCompRatePlanStart(&plan)) return false;

  Source source{&frames, o.width, o.height};
  KorvaLookAhead window;
  // The window keeps a pointer to the local source for its callbacks, and the plan is passed by
  // address too, so both must outlive the window.
  KorvaCompLookAheadInit(&window, &plan, {&source, Source::Read, Source::Rewind}, o.width, o.height, o.previewFrames,
                         o.ring, o.parallelFor, o.workers);
  TestTempFolder folder;
  const std::string temporaryPath = o.temporaryPath.empty() ? folder.Name("records") : o.temporaryPath;
  BufFile* temporary = BufFileCreate(0, temporaryPath.c_str());
  KorvaHuffTree* trees[4];
  for (KorvaHuffTree*& t : trees) t = KorvaHuffCreate(true);

  KorvaCompFirstPassSetup setup{};
  setup.width = o.width;
  setup.storedHeight = stored;
  setup.rowStep = rowStep;
  setup.frames = count;
  setup.keyFrameEvery = o.keyFrameEvery;
  // The product is formed in 64 bits so that large pictures do not overflow. For 640 x 480 and a
  // setting of 50 the limit is 9600, half of the 19200 blocks of 4 x 4 pixels.
  setup.autoKeyLimit = uint32_t(uint64_t(o.autoKey) * o.width * stored / 1600);
  setup.frameTime = 100000 / o.fps;
  setup.window = &window;
  setup.plan = &plan;
  setup.trees = trees;
  setup.temporary = temporary;
  setup.parallelFor = o.parallelFor;
  setup.message = Message;
  setup.audio = o.audio;
  // The sound goes into the same file as the block records, so the replay has to step over it.
  if (o.audio) KorvaAudioEncSetStream(o.audio, temporary);

  bool ok = true;
  KorvaCompFrameEncoder* e = KorvaCompFrameEncoderCreate(setup);
  const uint32_t wide = o.width / 4;
  for (uint32_t n = 0; n < count && ok && e; ++n) {
    ok = KorvaCompEncodeFrame(e, n);
    if (!o.decode) continue;
    std::vector<uint8_t> shown(size_t(o.width) * stored);
    // Turns the encoder's block order back into picture rows while the state still belongs to
    // frame n; each frame gets its own copy.
    KorvaCompScatterBlocks(e->previousDecoded, o.width, stored, shown.data(), o.width);
    r->shown.push_back(std::move(shown));
    std::vector<uint8_t> kinds(e->blocks);
    // Only the low four bits of a choice are the block's kind.
    for (uint32_t b = 0; b < e->blocks; ++b) kinds[b] = e->choice[b] & 15;
    r->kinds.push_back(std::move(kinds));
    r->key.push_back(e->key);
    r->intra.push_back(e->intra);
  }
  // A missing encoder skips the loop above without clearing ok, so it is counted as a failure
  // here.
  ok = ok && e;
  KorvaCompFrameEncoderFree(e);
  KorvaCompLookAheadFree(&window);
  // The records are read back through a separate stream next, which sees only what has left the
  // buffer.
  BufFileFlush(temporary, false);
  if (o.temporaryPath.empty()) r->temporary = ReadAll(temporaryPath);

  if (ok) {
    const std::string outName = folder.Name("video");
    BufFile* out = BufFileCreate(0, outName.c_str());
    // The trees gathered their counts without an output; they get one only now, when building them
    // writes their description.
    for (KorvaHuffTree* t : trees) KorvaHuffBindStream(t, out);
    ok = WriteTrees(trees, out, r);
    // The trees end on a byte boundary, so this is both the length of the tree data and the offset
    // of the first frame.
    const uint64_t treeEnd = BufFileTell(out);
    std::vector<uint64_t> ends;
    KorvaCompFrameBlocks* blocks = KorvaCompFrameBlocksCreate(wide * (stored / 4));
    BufFileSeek(temporary, 0);
    for (uint32_t n = 0; n < count && ok; ++n) {
      // Each frame's record starts with a 32-bit sound length, followed by the sound and then the
      // block records. The length is kept for the result and the sound is skipped.
      const uint32_t soundBytes = BufFileReadU32(temporary);
      r->soundChunks.push_back(soundBytes);
      BufFileSeek(temporary, BufFileTell(temporary) + soundBytes);
      ok = KorvaCompReadBlockRecords(temporary, blocks);
      const std::vector<uint8_t>& picture = frames[n % frames.size()].picture;
      // The pixels come from the source frame again, with the same row step as in the first pass,
      // so that the blocks line up with their records.
      KorvaCompGatherBlocks(picture.data(), o.width, stored, rowStep, blocks->pixels);
      KorvaCompWriteVideo(*blocks, trees, out);
      // Each frame starts from reset caches, because the frames are cut apart and decoded one at a
      // time below.
      for (KorvaHuffTree* t : trees) KorvaHuffResetCache(t);
      BufFileAlignByte(out);
      // Taken after the alignment, so a frame covers whole bytes and the next one starts exactly
      // here.
      ends.push_back(BufFileTell(out));
    }
    KorvaCompFrameBlocksFree(blocks);
    // The close stands first in the expression so that it also happens when ok is already false.
    // The file is read back only afterwards, when it is complete.
    ok = BufFileClose(out) && ok;
    const std::vector<uint8_t> bytes = o.decode ? ReadAll(outName) : std::vector<uint8_t>{};
    uint32_t sizes[4];
    // A tree that failed to build has a negative size, which would turn into a huge unsigned
    // number.
    for (uint32_t t = 0; t < 4; ++t) sizes[t] = uint32_t(std::max(r->treeSize[t], 0));
    KorvaTreeBlock* treeBlock = ok && o.decode ? KorvaTreesCreate(bytes.data(), treeEnd, sizes) : nullptr;
    ok = ok && (treeBlock || !o.decode);
    // One picture serves all frames, so what a frame leaves unwritten still shows the frame
    // before. A copy of it is kept after each frame.
    std::vector<uint8_t> picture(size_t(o.width) * stored, 0);
    const KorvaBlitTarget target{picture.data(), o.width, wide, stored / 4, 1};
    uint64_t at = treeEnd;
    r->videoBytes = ends.empty() ? 0 : ends.back() - treeEnd;
    for (size_t n = 0; ok && treeBlock && n < ends.size(); ++n) {
      // With the trees ending at 900 and frame ends at 1200 and 1500, frame 1 is bytes 1200 to
      // 1499.
      std::vector<uint8_t> video(bytes.begin() + long(at), bytes.begin() + long(ends[n]));
      KorvaDecodeVideo(video.data(), video.size(), treeBlock, &target, true);
      r->video.push_back(std::move(video));
      r->played.push_back(picture);
      at = ends[n];
    }
    KorvaTreesFree(treeBlock);
  }
  BufFileClose(temporary);
  for (KorvaHuffTree* t : trees) KorvaHuffFree(t);
  KorvaCompRatePlanFree(&plan);
  // The result belongs to the caller, so later messages must not reach it.
  g_messages = nullptr;
  return ok;
}

// Returns false when the photo is missing, the convert command fails or its output has an
// unexpected size, so a caller can tell a lacking environment from a bad encode. Otherwise the
// frames show two scenes of the photo, each with its own palette and index pictures made by
// nearest colour.
bool KorvaRigPan(uint32_t width, uint32_t height, uint32_t count, std::vector<KorvaRigFrame>* frames) {
  if (!std::filesystem::exists(kPhoto)) return false;
  // The photo scaled so that the pan (4 pixels right and 1 down per frame) stays inside it.
  const uint32_t roomW = width + 4 * count, roomH = 2 * height + count;
  TestTempFolder folder;
  const std::string raw = folder.Name("photo.rgb");
  // The exclamation mark forces the exact size regardless of the photo's proportions, and the raw
  // format has three bytes per pixel and no header, which the size check below relies on.
  const std::string command = "MAGICK_THREAD_LIMIT=1 convert '" + std::string(kPhoto) + "' -resize " +
                              std::to_string(roomW) + "x" + std::to_string(roomH) + "! -depth 8 'rgb:" + raw +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  const std::vector<uint8_t> rgb = ReadAll(raw);
  if (rgb.size() != size_t(roomW) * roomH * 3) return false;
  // Two palettes: a 6 x 6 x 6 cube with greys in the middle of the entries, and a 7 x 7 x 5 cube.
  const auto makePalette = [](uint32_t levelsR, uint32_t levelsG, uint32_t levelsB, uint32_t first) {
    std::array<uint8_t, 768> p{};
    // Entries before the start stay black. The first palette's cube fills 20 to 235, the second's
    // 0 to 244, and greys take the rest.
    uint32_t e = first;
    for (uint32_t r = 0; r < levelsR; ++r)
      for (uint32_t g = 0; g < levelsG; ++g)
        for (uint32_t b = 0; b < levelsB && e < 256; ++b, ++e) {
          // Colours as the file stores them: 6 bits widened to 8.
          const auto level = [](uint32_t v, uint32_t n) {
            // Spreads n levels over 0 to 63 and widens by repeating the top bits: level 3 of 6
            // gives 37 and then 150, and the last level gives 255.
            const uint32_t six = v * 63 / (n - 1);
            return uint8_t(six << 2 | six >> 4);
          };
          p[3 * e] = level(r, levelsR), p[3 * e + 1] = level(g, levelsG), p[3 * e + 2] = level(b, levelsB);
        }
    for (; e < 256; ++e) {
      // Slightly blue greys, so that no two entries have the same colour.
      const uint8_t six = uint8_t((e * 7) % 64), blue = uint8_t(six ^ 1);
      p[3 * e] = p[3 * e + 1] = uint8_t(six << 2 | six >> 4);
      p[3 * e + 2] = uint8_t(blue << 2 | blue >> 4);
    }
    return p;
  };
  const std::array<uint8_t, 768> palettes[2] = {makePalette(6, 6, 6, 20), makePalette(7, 7, 5, 0)};
  frames->assign(count, KorvaRigFrame{});
  for (uint32_t scene = 0; scene < 2; ++scene) {
    // Nearest entry for each colour of a 32 x 32 x 32 grid.
    std::vector<uint8_t> nearest(32768);
    const std::array<uint8_t, 768>& p = palettes[scene];
    for (uint32_t c = 0; c < 32768; ++c) {
      // Each 5-bit value stands for eight 8-bit values, and the middle of that range represents
      // them: 3 becomes 28. The table costs one palette search per grid colour instead of one per
      // pixel.
      const int32_t r = int32_t(c >> 10) * 8 + 4, g = int32_t(c >> 5 & 31) * 8 + 4, b = int32_t(c & 31) * 8 + 4;
      int32_t best = 0, bestDistance = INT32_MAX;
      for (int32_t e = 0; e < 256; ++e) {
        const int32_t dr = r - p[3 * e], dg = g - p[3 * e + 1], db = b - p[3 * e + 2];
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) bestDistance = d, best = e;
      }
      nearest[c] = uint8_t(best);
    }
    // With an odd count the second scene is the longer one: five frames split into two and three.
    const uint32_t cut = count / 2;
    for (uint32_t i = scene ? cut : 0; i < (scene ? count : cut); ++i) {
      KorvaRigFrame& f = (*frames)[i];
      f.palette = p;
      // Only the first frame of each scene announces a new palette.
      f.paletteChanged = i == (scene ? cut : 0);
      f.picture.resize(size_t(width) * height);
      // The second scene pans the lower half of the photo backwards.
      const uint32_t step = scene ? count - 1 - i : i;
      // The largest step is below count, so the last column, 4 * step + width - 1, and the last
      // row stay inside the scaled photo, also in its lower half.
      const uint32_t x0 = 4 * step, y0 = step + (scene ? height : 0);
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* s = rgb.data() + (size_t(y0 + y) * roomW + x0 + x) * 3;
          // The index must be put together as the table was built, with red in the top five bits.
          f.picture[size_t(y) * width + x] = nearest[(s[0] >> 3) << 10 | (s[1] >> 3) << 5 | s[2] >> 3];
        }
    }
  }
  return true;
}
