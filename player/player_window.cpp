// The running player: display size and window placement, the main loop with its adaptive sleep, the
// playback step, the show-frame routine that keeps one frame decoding while the last is presented,
// and the window procedure with its keys, mouse, focus and screen-saver endings, pause and seek.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_readahead.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/kivo_subtitles.h"
#include "platform/timer.h"
#include "player/player.h"
#include "player/player_presenter.h"
#include "player/player_text.h"
#include "shell/switches.h"
#include "shell/window_cascade.h"

namespace {

bool InSaverMode() { return playerState.saverMode >= 1 && playerState.saverMode <= 15; }

// One axis of the display size: a numerator below 0 is a zoom (-1/1: the screen), above 0 a size.
int32_t AxisSize(int32_t numerator, int32_t denominator, int32_t screen, uint32_t video) {
  if (numerator < 0) {
    if (numerator == -1 && denominator == 1) return screen;
    return denominator > 0 ? static_cast<int32_t>(int64_t{video} * -int64_t{numerator} / denominator)
                           : static_cast<int32_t>(video);
  }
  if (numerator > 0 && denominator != 0) return numerator / denominator;
  return static_cast<int32_t>(video);
}

// The end of a screen saver by input: the password check, then the quit request.
void SaverButton() {
  PlayerState& s = playerState;
  KivoSetPaused(s.video, 1);
  // The password check of old systems always allows here: there is no such check to call.
  s.saverPasswordPassed = 1;
  PlayerQuitRequest();
}

void BarClickOrPause(int32_t x, int32_t y) {
  PlayerState& s = playerState;
  if (s.video && s.destWidth > 0 && s.destHeight > 0 && PlayerProgressBarVisible(s.presenterWidth, s.presenterHeight)) {
    const int64_t by = int64_t{y - s.destY} * s.presenterHeight / s.destHeight;
    const int64_t bx = int64_t{x - s.destX} * s.presenterWidth / s.destWidth;
    if (by > s.presenterHeight - 16 && bx > 8 && bx < s.presenterWidth - 8) {
      PlayerSeek(static_cast<int32_t>(PlayerBarFrame(static_cast<int32_t>(bx), s.presenterWidth, s.video->frameCount)), 0);
      return;
    }
  }
  PlayerTogglePause();
}

void KeyDown(uint32_t key) {
  PlayerState& s = playerState;
  if (!s.video) return;
  switch (key) {
    case UI_KEY_END: PlayerSeek(static_cast<int32_t>(s.video->frameCount), 0); break;
    case UI_KEY_HOME: PlayerSeek(0, 0); break;
    case UI_KEY_LEFT:
      if (s.seekTarget > 2)
        PlayerSeek(s.seekTarget - 1, 0);
      else
        PlayerSeek(-1, 1);
      break;
    case UI_KEY_RIGHT:
      if (s.seekTarget)
        PlayerSeek(s.seekTarget + 1, 0);
      else
        PlayerSeek(1, 1);
      break;
    case UI_KEY_UP:
      s.exposureSteps = std::min(s.exposureSteps + 1, 4);
      if (s.paused) PlayerPaint(s.window);
      break;
    case UI_KEY_DOWN:
      s.exposureSteps = std::max(s.exposureSteps - 1, -40);
      if (s.paused) PlayerPaint(s.window);
      break;
    default: break;
  }
}

void Character(uint32_t c) {
  PlayerState& s = playerState;
  if (!s.video) return;
  switch (c) {
    case 13:
      if (!(s.disabledControls & PLAYER_DISABLE_PAUSE)) KivoSetPaused(s.video, 0);
      break;
    case 27:
      if (!(s.disabledControls & PLAYER_DISABLE_QUIT)) PlayerQuitRequest();
      break;
    case ' ':
      if (!(s.disabledControls & PLAYER_DISABLE_PAUSE)) {
        s.seekTarget = 0;
        PlayerTogglePause();
      }
      break;
    case '.':
      if (!(s.disabledControls & PLAYER_DISABLE_SKIP)) s.endReached = 1;
      break;
    case 'B':
    case 'b': PlayerToggleBackground(s.window); break;
    default: break;
  }
}

// The size handler of the main window: the picture fitted into the client area below the
// statistics line, keeping the video's aspect.
void Resized(UiWindow window, int32_t cw, int32_t ch) {
  PlayerState& s = playerState;
  if (s.fill || !s.presenterWidth || !s.video) return;
  // The echo of the player's own placement: the destination stays as the display size made it.
  if (cw == s.outerWidth - s.frameExtraWidth && ch == s.outerHeight - s.frameExtraHeight) return;
  s.outerWidth = s.frameExtraWidth + cw;
  s.outerHeight = s.frameExtraHeight + ch;
  if (s.gpuOpen) PlayerSetupPresenter(s.video, window, s.drawMode);
  const int64_t vw = s.video->width, vh = s.video->height;
  const int64_t ah = ch - s.statsLineHeight;
  int64_t dw = ah * vw / vh, dh = ah;
  if (cw < dw) {
    dh = int64_t{cw} * vh / vw;
    dw = cw;
  }
  s.destWidth = static_cast<int32_t>(std::max<int64_t>(dw, 0));
  s.destHeight = static_cast<int32_t>(std::max<int64_t>(dh, 0));
  s.bordersDirty = 1;
}

void PositionChanged() {
  PlayerState& s = playerState;
  PlayerCentre();
  if (s.video && s.lastShownFrame && (s.dibPixels || s.gpuOpen)) PlayerStep();
}

}  // namespace

uint32_t PlayerBarFrame(int32_t bx, int32_t presenterWidth, uint32_t frameCount) {
  const int64_t span = presenterWidth - 8;
  return static_cast<uint32_t>(((int64_t{bx} - 8) * frameCount + span / 2 - 1) / span + 1);
}

void PlayerDisplaySize(uint32_t w, uint32_t h) {
  PlayerState& s = playerState;
  const int64_t sw = s.screenWidth, sh = s.screenHeight;
  if (s.widthNumerator == -1 && s.widthDenominator == 1 && s.heightNumerator == -1 && s.heightDenominator == 1) {
    const int64_t t = sh * w / h;
    if (sw < t) {
      s.displayWidth = static_cast<int32_t>(sw);
      s.displayHeight = static_cast<int32_t>(int64_t{h} * sw / w);
    } else {
      s.displayWidth = static_cast<int32_t>(t);
      s.displayHeight = static_cast<int32_t>(sh);
    }
    return;
  }
  s.displayWidth = AxisSize(s.widthNumerator, s.widthDenominator, s.screenWidth, w);
  s.displayHeight = AxisSize(s.heightNumerator, s.heightDenominator, s.screenHeight, h);
}

void PlayerPlaceWindow(UiWindow window, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  PlayerState& s = playerState;
  static const char kSample[] =
      "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, Rate: 1000000";
  if (s.textLineHeight == 0 || (s.statistics && s.statsLineHeight == 0)) {
    s.textLineHeight = UiLineHeight();
    if (s.statistics && s.statsLineHeight == 0) {
      cx = std::max(cx, UiTextWidth(kSample, sizeof kSample - 1, false) + 8);
      s.statsLineHeight = s.textLineHeight;
      cy += s.textLineHeight;
    }
  }
  s.outerWidth = cx;
  s.outerHeight = cy;
  UiMoveWindow(window, x, y);
  UiResizeWindow(window, std::max(cx - s.frameExtraWidth, 1), std::max(cy - s.frameExtraHeight, 1));
}

void PlayerPlaceForFile() {
  PlayerState& s = playerState;
  PlayerDisplaySize(s.video->width, s.video->height);
  s.destWidth = s.displayWidth;
  s.destHeight = s.displayHeight;
  if (!s.dibPixels && !s.gpuOpen) {
    s.outerWidth = s.displayWidth + s.frameExtraWidth;
    s.outerHeight = s.displayHeight + s.statsLineHeight + s.frameExtraHeight;
  }
  int32_t x = s.posX, y = s.posY;
  if (x == PLAYER_POSITION_CENTRE)
    x = s.outerWidth > s.screenWidth ? -s.frameLeft : ((s.screenWidth - s.outerWidth) / 2) & ~3;
  if (y == PLAYER_POSITION_CENTRE) y = s.outerHeight > s.screenHeight ? -s.frameTop : (s.screenHeight - s.outerHeight) / 2;
  if (s.fill)
    PlayerPlaceWindow(s.window, -s.frameLeft, -s.frameTop, s.screenWidth + s.frameExtraWidth,
                      s.screenHeight + s.frameExtraHeight + s.statsLineHeight);
  else
    PlayerPlaceWindow(s.window, x, y, s.outerWidth, s.outerHeight);
  UiRect alone;
  if (!s.fill && !s.dibPixels && !s.gpuOpen && s.posX == PLAYER_POSITION_CENTRE && s.posY == PLAYER_POSITION_CENTRE &&
      UiGetWindowRect(s.window, &alone)) {
    // Players started at once (of the same clip, say) stand apart, as tool windows do, instead of
    // one hiding the other.
    const UiRect placed = WindowCascadeTake("kivoplay", alone, UiWorkArea(s.window), &s.windowPlace);
    UiMoveWindow(s.window, placed.x, placed.y);
  }
}

void PlayerCentre() {
  PlayerState& s = playerState;
  s.destX = (s.outerWidth - s.frameExtraWidth - s.destWidth) / 2;
  s.destY = s.statsLineHeight + (s.outerHeight - s.frameExtraHeight - s.statsLineHeight - s.destHeight) / 2;
}

void PlayerQuitRequest() {
  PlayerState& s = playerState;
  s.seekTarget = 0;
  s.listLoopCounter = 1;
  s.listLoopEndless = false;
  s.switchText[0] = 0;
  s.quitRequest = 1;
  KivoGetStats(s.video, &s.summaryRecord);
  s.summaryFilled = 1;
  KivoSetPaused(s.video, 0);
}

void PlayerTogglePause() {
  PlayerState& s = playerState;
  if (!s.video) return;
  if (s.soundOffBySeek) {
    KivoSetSoundOn(s.video, 1);
    s.soundOffBySeek = 0;
  }
  s.paused = !s.paused;
  if (!s.paused) KivoSetPaused(s.video, 0);
}

void PlayerSeek(int32_t frame, int32_t relative) {
  PlayerState& s = playerState;
  HKIVO video = s.video;
  if (!video || (relative && !s.lastShownFrame)) return;
  s.paused = 1;
  KivoSetPaused(video, 1);
  KivoSetSoundOn(video, 0);
  s.soundOffBySeek = 1;
  KivoDecodeFrameAsyncWait(video, -1);
  if (s.gpuTexturesFor) s.gpu->markDirty();
  KivoGetRates(video, &s.rates, 0);
  int64_t wanted = relative ? int64_t{frame} + s.lastShownFrame : frame;
  uint32_t target = wanted == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), video->frameCount));
  uint32_t key = KivoFindKeyFrame(video, target, 0);
  if (target < s.rates.frameShown || s.rates.frameShown < key) KivoSeekFrame(video, key, 0);
  s.seekTarget = static_cast<int32_t>(target);
  KivoDecodeFrameAsync(video, s.asyncThreads, s.asyncThreadCount);
}

void PlayerShowFrame(UiWindow window) {
  PlayerState& s = playerState;
  HKIVO video = s.video;
  if (!KivoDecodeFrameAsyncWait(video, -1)) return;
  // A frame that did not decode ends the run: the library decodes nothing more on this video.
  if (const char* failure = KivoDecodeFailure(video)) {
    s.decodeFailure = failure;
    s.stopStepping = 1;
    return;
  }
  if (s.gpuTexturesFor) s.gpu->markDirty();
  bool advance = true;
  if (video->currentFrame == static_cast<int32_t>(video->frameCount) && !s.seekTarget && !s.loopEndless) {
    if (--s.loopCount == 0) {
      s.endReached = 1;
      advance = false;
    }
  }
  if (advance) KivoAdvanceFrame(video);
  const bool passFollows = s.loopEndless || s.loopCount != 1;
  if (passFollows) KivoSetIOLoop(video, 1);
  KivoSetPassFollows(video, passFollows);

  s.firstFramePending = 0;
  KivoGetRates(video, &s.rates, 0);
  if (s.rates.frameShown >= static_cast<uint32_t>(s.seekTarget)) s.seekTarget = 0;
  KivoDecodeFrameAsync(video, s.asyncThreads, s.asyncThreadCount);

  // The statistics line and the subtitles of this frame are painted before it is presented: the
  // picture and its texts reach the screen together.
  if (s.statistics || s.subtitleFile[0]) PlayerUpdateTexts(window);
  if (s.dibPixels) {
    if (!s.seekTarget) {
      KivoConvertFrame(video, s.dibPixels, s.dibPitch, static_cast<int32_t>(video->height), 0, 0, 5);
      if ((video->flags & KIVO_FLAG_ALPHA) && s.alphaShown) PlayerCompositeDib();
      s.lastShownFrame = static_cast<int32_t>(s.rates.frameShown);
    }
    PlayerDrawProgressBar2D(s.dibPixels, s.presenterWidth, s.presenterHeight, s.dibPitch, s.rates.frameShown,
                            video->frameCount);
    PlayerBlit2D(window);
  } else if (s.gpuOpen) {
    const uint32_t now = TimerReadMs();
    if (!(s.seekTarget && s.gpuRedrawTime && now - s.gpuRedrawTime < 500)) {
      s.gpuRedrawTime = s.seekTarget ? (now | 1) : 0;
      s.gpu->draw(window);
      s.lastShownFrame = static_cast<int32_t>(s.rates.frameShown);
    }
  }
  if (s.paused) KivoSetPaused(video, 1);
}

void PlayerUpdateTexts(UiWindow window) {
  PlayerState& s = playerState;
  char stats[sizeof s.statsText] = "", subtitle[sizeof s.subtitleText] = "";
  if (s.statistics)
    PlayerFormatStatsLine(stats, sizeof stats, s.rates, (s.video->flags & KIVO_FLAG_FIFTH_PLANE) != 0, s.exposureSteps);
  if (s.subtitleFile[0]) {
    const char* text = KivoGetSubtitle(s.video, nullptr, nullptr, nullptr);
    if (text) std::snprintf(subtitle, sizeof subtitle, "%s", text);
  }
  if (!std::strcmp(stats, s.statsText) && !std::strcmp(subtitle, s.subtitleText)) return;
  std::memcpy(s.statsText, stats, sizeof stats);
  std::memcpy(s.subtitleText, subtitle, sizeof subtitle);
  // Painted at once rather than when the message loop comes to a paint: the window's next picture
  // (a present, or the picture of pixels set next) shows these texts.
  s.textPaintPending = 1;
  const UiMessage paint = {window, UI_MSG_PAINT, 0, 0};
  UiDispatchMessage(&paint);
}

void PlayerPaintTexts(UiPainter* painter) {
  const PlayerState& s = playerState;
  if (!painter) return;
  if (s.statsText[0]) {
    // Yellow on black in the strip above the picture.
    UiPaintFill(painter, {0, 0, 4096, s.statsLineHeight}, 0x000000);
    UiPaintText(painter, 16, 0, s.statsText, std::strlen(s.statsText), false, 0xFFFF00);
  }
  if (!s.subtitleText[0]) return;
  // Lines are the runs of bytes of 32 and above; white on black boxes of the widest line's width,
  // centred, the block one text line above the bottom of the picture.
  struct Line {
    const char* text;
    size_t length;
  };
  Line lines[sizeof s.subtitleText / 2];
  int32_t count = 0, widest = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.subtitleText);
  while (*p) {
    while (*p && *p < 32) ++p;
    const unsigned char* start = p;
    while (*p >= 32) ++p;
    if (p == start) break;
    const size_t length = static_cast<size_t>(p - start);
    lines[count++] = {reinterpret_cast<const char*>(start), length};
    widest = std::max(widest, UiTextWidth(reinterpret_cast<const char*>(start), length, false));
  }
  const int32_t lineHeight = s.textLineHeight ? s.textLineHeight : UiLineHeight();
  // A block wider than the window starts at its left edge.
  const int32_t x = std::max(0, (s.outerWidth - s.frameExtraWidth - widest) / 2);
  int32_t y = s.destY + s.destHeight - count * lineHeight - lineHeight;
  for (int32_t i = 0; i < count; ++i, y += lineHeight) {
    UiPaintFill(painter, {x, y, widest, lineHeight}, 0x000000);
    const int32_t width = UiTextWidth(lines[i].text, lines[i].length, false);
    UiPaintText(painter, x + (widest - width) / 2, y, lines[i].text, lines[i].length, false, 0xFFFFFF);
  }
}

void PlayerStep() {
  PlayerState& s = playerState;
  if (s.nextFilePending || !s.video) return;
  if (s.stopStepping || (KivoCheckFrameTime(s.video) && !s.seekTarget && !s.quitRequest)) {
    ++s.sleepCredit;
    return;
  }
  if (s.endReached || s.quitRequest) {
    s.endReached = s.quitRequest = 0;
    KivoSetPaused(s.video, 1);
    SwitchTrimBlanks(s.switchText);
    if (!s.switchText[0]) {
      if (!s.listLoopEndless && --s.listLoopCounter <= 0) {
        s.done = 1;
        PlayerShowFrame(s.window);
        return;
      }
      std::strcpy(s.switchText, s.savedList);
    }
    if (s.gpuTexturesFor == s.video) {
      s.gpu->freeTextures();
      s.gpuTexturesFor = nullptr;
    }
    KivoClose(s.video);
    s.video = nullptr;
    s.loopCount = 1;
    if (!s.fill) {
      UiRect client = {};
      if (UiGetWindowRect(s.window, &client)) {
        s.posX = client.x - s.frameLeft;
        s.posY = client.y - s.frameTop;
      }
    }
    SwitchTakeFileName(s.fileName, s.switchText, sizeof s.fileName);
    s.nextFilePending = 1;
    return;
  }
  PlayerShowFrame(s.window);
}

bool PlayerMainLoop() {
  PlayerState& s = playerState;
  for (;;) {
    // Steps also run inside message handlers; a failed decode is answered here.
    if (s.decodeFailure) {
      PlayerFailWithBox(s.decodeFailure);
      return false;
    }
    if (s.nextFilePending) {
      s.nextFilePending = 0;
      if (!PlayerSetupFile()) return false;
      continue;
    }
    UiMessage message;
    if (UiPeekMessage(&message)) {
      if (message.message == UI_MSG_QUIT) return true;
      UiDispatchMessage(&message);
      continue;
    }
    PlayerStep();
    if (!s.seekTarget) {
      if (s.paused)
        s.sleepCredit += 5;
      else if (s.focusPause && !s.hasFocus)
        s.sleepCredit += 1;
    }
    if (s.sleepCredit > 0) {
      const uint32_t t0 = TimerReadMs();
      s.sleepCredit = std::min(s.sleepCredit, 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(s.sleepCredit));
      // What the sleep overran is owed: polling without sleep pays it back.
      s.sleepCredit = std::max(static_cast<int32_t>(t0 + static_cast<uint32_t>(s.sleepCredit) - TimerReadMs()), -100);
    }
    if (s.done) {
      s.stopStepping = 1;
      // The video, its sound and its reading end before the window goes: the process then ends
      // as the user sees the window go.
      PlayerCloseVideo();
      UiDestroyWindow(s.window);
    }
  }
}

intptr_t PlayerWindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  PlayerState& s = playerState;
  switch (message) {
    case UI_MSG_DESTROY:
      // The GPU presenter's objects live in the window's context, which goes with the window.
      PlayerFreeGpu();
      UiPostQuitMessage(0);
      return 0;
    case UI_MSG_SIZE:
      Resized(window, static_cast<int32_t>(first), static_cast<int32_t>(second));
      PositionChanged();
      return 0;
    case UI_MSG_SET_FOCUS:
      if (s.focusPause && s.video) KivoSetPaused(s.video, static_cast<uint32_t>(s.paused));
      s.hasFocus = 1;
      return 0;
    case UI_MSG_KILL_FOCUS:
      if (s.focusPause && s.video) KivoSetPaused(s.video, 1);
      s.hasFocus = 0;
      // A screen saver ends when another program takes over.
      if (InSaverMode() && s.video) SaverButton();
      return 0;
    case UI_MSG_PAINT:
      // A paint for a changed text leaves the picture, which the window keeps, and the stepping alone.
      // The texts go last: the step of another paint may show a frame with new ones.
      if (!std::exchange(s.textPaintPending, 0)) PlayerPaint(window);
      PlayerPaintTexts(reinterpret_cast<UiPainter*>(first));
      return 0;
    case UI_MSG_KEY_DOWN:
      if (InSaverMode()) {
        if (s.video) SaverButton();
      } else if (!(s.disabledControls & PLAYER_DISABLE_PAUSE)) {
        KeyDown(static_cast<uint32_t>(first));
      }
      return 0;
    case UI_MSG_CHAR:
      if (!InSaverMode()) Character(static_cast<uint32_t>(first));
      return 0;
    case UI_MSG_MOUSE_MOVE: {
      const int32_t x = UiPointX(second), y = UiPointY(second);
      if (x != s.lastMouseX || y != s.lastMouseY) {
        s.lastMouseMove = TimerReadMs();
        s.lastMouseX = x;
        s.lastMouseY = y;
        if (InSaverMode() && ++s.mouseMoveCount > 5) {
          s.mouseMoveCount = 0;
          if (s.video) SaverButton();
        }
      }
      return 0;
    }
    case UI_MSG_MOUSE_DOWN:
    case UI_MSG_MOUSE_DOUBLE_CLICK:
      if (!s.video) return 0;
      if (InSaverMode())
        SaverButton();
      else
        BarClickOrPause(UiPointX(second), UiPointY(second));
      return 0;
    default:
      return UiDefWindowProc(window, message, first, second);
  }
}
