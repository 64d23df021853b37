/*
 * Shells out to ImageMagick to write one animated GIF per set, and decodes such files through
 * giflib into 8-bit indices and 6-bit palettes. The maker and the reader meet only through the
 * files on disk, so a set's path is ready to read once the maker has returned true. The reader
 * accepts only pictures that fill the whole screen.
 */
#include "korvane/testing/korva_test_gif.h"

#include <gif_lib.h>

#include <cstdlib>
#include <filesystem>

namespace {

const char kPhoto[] = "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg";

}  // namespace

bool KorvaTestMakePanGifs(const std::vector<KorvaTestGifSet>& sets, uint32_t width, uint32_t height, uint32_t frames) {
  if (!std::filesystem::exists(kPhoto)) return false;
  // The photo, scaled to leave room for a pan of 8 pixels right and 2 down per frame.
  const uint32_t roomW = width + 8 * frames, roomH = height + 2 * frames;
  const std::string room = std::to_string(roomW) + "x" + std::to_string(roomH);
  std::string crops;
  // The last crop starts at 8 x (frames - 1), so 8 columns and 2 rows stay spare; +repage drops
  // the crop's offset, making each picture a full screen of its own.
  for (uint32_t i = 0; i < frames; ++i)
    crops += " \\( mpr:p -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(8 * i) +
             "+" + std::to_string(2 * i) + " +repage \\)";
  // The GIFs are made side by side; the shell waits for each and fails when any failed.
  std::string command, waits = "s=0;";
  for (size_t i = 0; i < sets.size(); ++i) {
    command += "MAGICK_THREAD_LIMIT=1 convert '" + std::string(kPhoto) + "' -resize " + room +
               "^ -gravity center -extent " + room + " +gravity -write mpr:p +delete" + crops + (sets[i].dither ? "" : " -dither None") + " -colors 256" +
               (sets[i].sharedMap ? " +map " : " ") + sets[i].extra + " '" + sets[i].path + "' >/dev/null 2>&1 & p" +
               std::to_string(i) + "=$!; ";
    // Waiting by process number yields that run's own exit status; a bare wait would return 0 and
    // hide a failure.
    waits += " wait $p" + std::to_string(i) + " || s=1;";
  }
  return std::system((command + waits + " exit $s").c_str()) == 0;
}

bool KorvaTestReadGif(const std::string& path, std::vector<KorvaTestPicture>* frames, uint32_t* width,
                      uint32_t* height) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK;
  *width = uint32_t(gif->SWidth);
  *height = uint32_t(gif->SHeight);
  frames->clear();
  // After a failed slurp the loop is skipped, but the file is still closed below.
  for (int i = 0; ok && i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    // A frame's own map wins over the screen's shared one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (d.Left != 0 || d.Top != 0 || d.Width != gif->SWidth || d.Height != gif->SHeight || !map) {
      ok = false;
      break;
    }
    KorvaTestPicture p;
    p.pixels.assign(image.RasterBits, image.RasterBits + size_t(d.Width) * size_t(d.Height));
    for (int c = 0; c < map->ColorCount && c < 256; ++c) {
      p.palette6[3 * c] = map->Colors[c].Red >> 2;
      p.palette6[3 * c + 1] = map->Colors[c].Green >> 2;
      p.palette6[3 * c + 2] = map->Colors[c].Blue >> 2;
    }
    frames->push_back(std::move(p));
  }
  DGifCloseFile(gif, &error);
  return ok && !frames->empty();
}
