/*
 * Chooses how a video reaches its window, through the GPU presenter or a 2D pixel buffer, and
 * handles painting, the alpha background and the 2D progress bar. PlayerSetupPresenter must
 * succeed before anything is painted; setting up one path first releases the other, and later
 * calls tell them apart by dibPixels and gpuOpen in the shared playerState. A failed set-up leaves
 * its message in presenterError for the caller to show.
 */
#include "player/player_presenter.h"

#include <cstring>

#include "kivo/runtime/kivo_convert.h"
#include "platform/mem_alloc.h"
#include "platform/timer.h"
#include "player/player.h"
#include "player/player_composite.h"

namespace {

// Device, shaders and the video's textures of the GPU presenter; false with the error text set.
bool SetupGpu(HKIVO video, UiWindow window, int32_t hdr) {
  PlayerState& s = playerState;
  UiRect client = {};
  UiGetWindowRect(window, &client);
  if (s.dibPixels) PlayerFreeDib();
  if (s.gpuOpen) {
    // An open presenter is kept from file to file and resized only when the client size or HDR
    // mode differs.
    if (hdr != s.presenterHdr || client.w != s.presenterWidth || client.h != s.presenterHeight) {
      s.presenterHdr = hdr;
      s.presenterWidth = client.w;
      s.presenterHeight = client.h;
      s.gpu->resize(window, client.w, client.h, hdr);
    }
  } else {
    s.presenterHdr = hdr;
    s.presenterWidth = client.w;
    s.presenterHeight = client.h;
    if (!s.gpu->open(window, client.w, client.h, hdr)) {
      s.presenterError = kPlayerGpuOpenText;
      return false;
    }
    if (!s.gpu->createShaders()) {
      // gpuOpen is still 0 here, so PlayerFreeGpu would skip the close.
      s.gpu->close();
      s.presenterError = kPlayerGpuShadersText;
      return false;
    }
    s.gpuOpen = 1;
  }
  if (s.gpuTexturesFor == video) return true;
  if (s.gpuTexturesFor) s.gpu->freeTextures();
  // Cleared before the new textures are made, so a failure cannot leave the old video recorded as
  // their owner.
  s.gpuTexturesFor = nullptr;
  if (!s.gpu->createTextures(video)) {
    s.presenterError = kPlayerGpuTexturesText;
    PlayerFreeGpu();
    return false;
  }
  s.gpuTexturesFor = video;
  s.gpu->applyHdrSettings(video, 1.0f);
  return true;
}

// The 2D picture at the video's size, kept while the size stays.
bool SetupDib(HKIVO video) {
  PlayerState& s = playerState;
  if (s.gpuOpen) PlayerFreeGpu();
  if (s.dibPixels) {
    // On the 2D path presenterWidth and presenterHeight hold the video's size; on the GPU path
    // they hold the window's client size.
    if (s.presenterWidth == static_cast<int32_t>(video->width) &&
        s.presenterHeight == static_cast<int32_t>(video->height))
      return true;
    PlayerFreeDib();
  }
  // Rows are padded to a multiple of 8 pixels: a width of 61 becomes 64, a pitch of 256 bytes.
  const uint64_t paddedWidth = (uint64_t{video->width} + 7) & ~uint64_t{7};
  const uint64_t bytes = paddedWidth * 4 * video->height;
  // The pitch must fit an int32_t; this is tested first, so an oversized width never reaches the
  // allocation.
  if (paddedWidth * 4 > INT32_MAX || !(s.dibPixels = static_cast<uint8_t*>(MemAlloc(bytes)))) {
    s.presenterError = kPlayerDibText;
    return false;
  }
  std::memset(s.dibPixels, 0, bytes);
  s.dibPitch = static_cast<int32_t>(paddedWidth * 4);
  s.presenterWidth = static_cast<int32_t>(video->width);
  s.presenterHeight = static_cast<int32_t>(video->height);
  s.presenterHdr = 0;
  return true;
}

// Both ends of the column range are included, and nothing is clipped: callers keep row and columns
// inside the picture.
void Fill(uint8_t* pixels, int32_t pitch, int32_t row, int32_t first, int32_t last, uint32_t colour) {
  uint32_t* words = reinterpret_cast<uint32_t*>(pixels + static_cast<intptr_t>(row) * pitch);
  for (int32_t x = first; x <= last; ++x) words[x] = colour;
}

}  // namespace

int32_t PlayerSetupPresenter(HKIVO video, UiWindow window, uint32_t drawMode) {
  PlayerState& s = playerState;
  // Without HDR, 0 tries the GPU and falls back to 2D, 2 insists on the GPU, and other values take
  // 2D. HDR refuses 1 and otherwise needs the GPU, with no fallback.
  const uint32_t mode = drawMode & 31;
  const int32_t hdr = (video->flags & KIVO_FLAG_FIFTH_PLANE) ? 1 : 0;
  bool gpu = false, fallback = false;
  if (hdr) {
    if (s.dibPixels) PlayerFreeDib();
    if (mode == 1) {
      s.presenterError = kPlayerHdrNeedsGpuText;
      return 0;
    }
    gpu = true;
  } else if (mode == 2) {
    gpu = true;
  } else if (mode == 0) {
    // Automatic: every system this runs on is past the versions without a GPU presenter.
    gpu = fallback = true;
  }
  if (gpu) {
    if (SetupGpu(video, window, hdr)) return 1;
    if (!fallback) return 0;
  }
  return SetupDib(video) ? 1 : 0;
}

void PlayerFreeDib() {
  PlayerState& s = playerState;
  MemFree(s.dibPixels);
  s.dibPixels = nullptr;
  if (s.window) UiClearSurface(s.window);
}

void PlayerFreeGpu() {
  PlayerState& s = playerState;
  if (s.gpuOpen) s.gpu->close();
  s.gpuOpen = 0;
  s.gpuTexturesFor = nullptr;
}

void PlayerBlit2D(UiWindow window) {
  PlayerState& s = playerState;
  UiSetSurface(window, s.dibPixels, s.dibPitch, s.presenterWidth, s.presenterHeight,
               {s.destX, s.destY, s.destWidth, s.destHeight});
  s.bordersDirty = 0;
}

void PlayerPaint(UiWindow window) {
  PlayerState& s = playerState;
  if (s.dibPixels) {
    s.bordersDirty = 1;
    PlayerBlit2D(window);
  } else if (s.gpuOpen) {
    // Nothing is drawn until a first frame has been shown; PlayerSetupFile resets lastShownFrame
    // to 0 for each file.
    if (s.lastShownFrame) s.gpu->draw(window);
  } else {
    return;
  }
  // A paint also advances the player, but only when a presenter exists.
  PlayerStep();
}

void PlayerCompositeDib() {
  PlayerState& s = playerState;
  PlayerCompositeAlpha2D(s.dibPixels, s.dibPitch, s.presenterWidth, s.presenterHeight, s.shadeA, s.shadeB);
}

void PlayerToggleBackground(UiWindow window) {
  PlayerState& s = playerState;
  if (s.dibPixels) {
    if (s.shadeA >= 128) {
      s.shadeA = 32;
      s.shadeB = 48;
    } else {
      s.shadeA = 224;
      s.shadeB = 255;
    }
    if (s.video && (s.video->flags & KIVO_FLAG_ALPHA) && s.alphaShown) {
      // The frame is converted afresh so that the new shades are not blended over pixels already
      // composited with the old ones.
      KivoConvertFrame(s.video, s.dibPixels, s.dibPitch, s.presenterHeight, 0, 0, 5);
      PlayerCompositeDib();
      PlayerPaint(window);
    }
  } else if (s.gpuOpen) {
    s.gpu->toggleBackground();
  }
}

int32_t PlayerProgressBarVisible(int32_t width, int32_t height) {
  const PlayerState& s = playerState;
  // The minimum height keeps the thumb's top row, height - 13, inside the picture. The bar stays
  // for a second after a mouse move, or as long as the player is paused.
  return s.video && s.video->frameCount >= 2 && s.saverMode == PLAYER_SAVER_NONE && height >= 13 && width >= 25 &&
         !(s.disabledControls & PLAYER_DISABLE_BAR) &&
         (TimerReadMs() - s.lastMouseMove < 1000 || s.paused);
}

void PlayerDrawProgressBar2D(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, uint32_t frame,
                             uint32_t frameCount) {
  if (!PlayerProgressBarVisible(width, height)) return;
  const uint32_t black = 0, white = 0xFFFFFFFF;
  const int32_t w = width, h = height;
  Fill(pixels, pitch, h - 9, 7, w - 8, black);
  Fill(pixels, pitch, h - 6, 7, w - 8, black);
  for (int32_t row : {h - 8, h - 7}) {
    Fill(pixels, pitch, row, 7, 7, black);
    Fill(pixels, pitch, row, 8, w - 9, white);
    Fill(pixels, pitch, row, w - 8, w - 8, black);
  }
  // A frame outside 1..n would put the thumb outside the picture.
  if (frame < 1) frame = 1;
  if (frame > frameCount) frame = frameCount;
  // The thumb's offset runs from 0 to w - 16, multiplied in 64 bits to avoid overflow. With w =
  // 64, frame 6 of 6 gives 48 * 5 / 5 = 48, so columns 55 to 58. The divisor needs a frameCount of
  // at least 2.
  const int32_t p = static_cast<int32_t>(uint64_t(w - 16) * (frame - 1) / (frameCount - 1));
  Fill(pixels, pitch, h - 13, p + 7, p + 10, black);
  Fill(pixels, pitch, h - 2, p + 7, p + 10, black);
  for (int32_t row = h - 12; row <= h - 3; ++row) {
    Fill(pixels, pitch, row, p + 8, p + 9, white);
    // During a seek the thumb loses its black sides, leaving the picture visible there.
    if (!playerState.seekTarget) {
      Fill(pixels, pitch, row, p + 7, p + 7, black);
      Fill(pixels, pitch, row, p + 10, p + 10, black);
    }
  }
}
