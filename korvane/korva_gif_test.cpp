// An independent reference: ImageMagick quantises a pan over a photo into GIFs, giflib reads them,
// and every frame coded by the test writer must decode to giflib's indices and colour maps.
#include <gtest/gtest.h>

#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "korvane/testing/korva_test_gif.h"
#include "platform/testing/test_temp_folder.h"

namespace {

TEST(KorvaGif, QuantisedPanDecodesToGiflibsIndicesAndMaps) {
  TestTempFolder folder;
  const std::vector<KorvaTestGifSet> sets = {{folder.Name("shared.gif"), true}, {folder.Name("each.gif"), false}};
  if (!KorvaTestMakePanGifs(sets, 320, 240, 60)) GTEST_SKIP() << "needs ImageMagick and plasma-workspace-wallpapers";
  for (const KorvaTestGifSet& set : sets) {
    std::vector<KorvaTestPicture> frames;
    uint32_t width, height;
    ASSERT_TRUE(KorvaTestReadGif(set.path, &frames, &width, &height)) << set.path;
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_EQ(width, 320u);
    ASSERT_EQ(height, 240u);
    KorvaTestFileOptions options;
    options.width = width;
    options.height = height;
    options.keyFrames = {0, 30};
    KorvaTestFile file;
    ASSERT_TRUE(KorvaTestWriteFile(frames, options, &file));
    KorvaTestDecoded decoded;
    ASSERT_TRUE(KorvaTestDecodeFile(file.bytes, &decoded));
    ASSERT_EQ(decoded.pictures.size(), 60u);
    for (size_t f = 0; f < 60; ++f) {
      ASSERT_EQ(decoded.pictures[f], frames[f].pixels) << set.path << " frame " << f;
      ASSERT_EQ(decoded.palettes[f], KorvaTestWidenPalette(frames[f].palette6)) << set.path << " frame " << f;
    }
  }
}

}  // namespace
