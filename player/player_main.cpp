// The player command's start-up, the per-file set-up (presets, the forms of a file name, sound
// tracks, window and presenter) and the end of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/kivo_speaker_layout.h"
#include "kivo/runtime/kivo_subtitles.h"
#include "host/ui/ui.h"
#include "platform/file_paths.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "platform/topology.h"
#include "player/player.h"
#include "player/player_presenter.h"
#include "player/player_text.h"
#include "shell/file_names.h"
#include "shell/switches.h"
#include "shell/text_box.h"

namespace {

constexpr char kTitle[] = "Kivo Video Player";
constexpr char kErrorCaption[] = "Kivo Error";
constexpr char kNoSettingsText[] = "There are no settings for this screensaver.";

// A run of decimal digits to the end of the text, as a 64-bit offset; false when there is none or it
// does not fit.
bool ParseOffset(const char* digits, uint64_t* offset) {
  if (!*digits) return false;
  uint64_t value = 0;
  for (const char* c = digits; *c; ++c) {
    if (*c < '0' || *c > '9' || value > (UINT64_MAX - uint64_t(*c - '0')) / 10) return false;
    value = value * 10 + uint64_t(*c - '0');
  }
  *offset = value;
  return true;
}

void CloseDescriptor() {
  PlayerState& s = playerState;
  if (s.fileDescriptor >= 0) close(s.fileDescriptor);
  s.fileDescriptor = -1;
}

// By name, then through a descriptor that stays open with the video.
HKIVO OpenByNameThenDescriptor(const char* path) {
  PlayerState& s = playerState;
  CloseDescriptor();
  if (HKIVO video = KivoOpen(path, s.openFlags)) return video;
  s.fileDescriptor = PathOpenForReading(path);
  if (s.fileDescriptor < 0) return nullptr;
  posix_fadvise(s.fileDescriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  return KivoOpen(KivoDescriptorName(s.fileDescriptor), s.openFlags | KIVO_OPEN_FILE_HANDLE);
}

// The library reads frames as playback reaches them: a file shorter than its frame index says would
// play its missing frames from nothing, so it is refused at once, as an open that cannot read it.
bool HoldsAllFrames(HKIVO video, const char* path) {
  struct stat info;
  const int fd = playerState.fileDescriptor;
  if ((fd >= 0 ? fstat(fd, &info) : stat(path, &info)) != 0) return true;
  return static_cast<uint64_t>(info.st_size) >= video->startOffset + video->dataSize + 8;
}

// Gives the opened tracks their speakers: the tracks of a layout in the layout's order, or, for a
// list of ids, each track the next speaker (a stereo track, or a mono track that is the last and
// stands at position 0, 4 or 6, two).
void RouteTracks(HKIVO video, bool byLayout, const KivoSoundTrackLayout& layout, uint32_t layoutCount) {
  if (!video->openedTrackCount) return;
  if (byLayout) {
    KivoSetSpeakerLayout(video, nullptr, layoutCount, layout.ids);
    return;
  }
  uint32_t speaker = 0;
  for (uint32_t i = 0; i < video->openedTrackCount; ++i) {
    const uint32_t track = video->openedTracks[i];
    const bool stereo = KivoGetTrackFormat(video, track) & KIVO_TRACK_STEREO;
    const bool last = i + 1 == video->openedTrackCount;
    const uint32_t count = stereo || (last && (i == 0 || i == 4 || i == 6)) ? 2 : 1;
    const uint32_t speakers[2] = {speaker, speaker + 1};
    KivoSetTrackVolumes(video, KivoGetTrackId(video, track), speakers, nullptr, count);
    speaker += count;
  }
}

// Waits for what the window's destruction posted, so that a later run in this process starts with
// an empty queue.
void DrainMessages() {
  UiMessage message;
  while (UiPeekMessage(&message) && message.message != UI_MSG_QUIT) UiDispatchMessage(&message);
}

// -1 to go on as a screen saver, else the exit code of the saver's arguments.
int32_t SaverArguments(const char* commandText) {
  PlayerState& s = playerState;
  const char* at = commandText;
  while (*at && *at != '/' && *at != '-') ++at;
  if (!*at) {
    s.saverMode = PLAYER_SAVER_FULL;
    return -1;
  }
  switch (at[1]) {
    case 'C':
    case 'c':
      UiMessageBox(UI_NO_WINDOW, kTitle, kNoSettingsText, UI_ICON_NONE, UI_BUTTONS_OK, 0);
      return 0;
    case 'S':
    case 's': s.saverMode = PLAYER_SAVER_PASSWORD; break;
    case 'P':
    case 'p': {
      const char* digit = at;
      while (*digit && (*digit < '0' || *digit > '9')) ++digit;
      int64_t number = 0;
      for (; *digit >= '0' && *digit <= '9' && number < INT32_MAX; ++digit) number = number * 10 + (*digit - '0');
      if (number == 1 || number == 2) {
        s.saverMode = number;
        break;
      }
      if (number == 3) UiMessageBox(UI_NO_WINDOW, kTitle, kNoSettingsText, UI_ICON_NONE, UI_BUTTONS_OK, 0);
      // A preview box of another program cannot hold a window here: the preview ends as "/p 0" does.
      return 0;
    }
    default: s.saverMode = PLAYER_SAVER_FULL; break;
  }
  s.onTop = 1;
  s.disabledControls = 15;
  return -1;
}

// A path of at least 5 characters whose last three, before one closing double quote, are "SCR".
bool IsSaverName(const char* path) {
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '"') --length;
  if (std::strlen(path) < 5 || length < 3) return false;
  return std::toupper(static_cast<unsigned char>(path[length - 3])) == 'S' &&
         std::toupper(static_cast<unsigned char>(path[length - 2])) == 'C' &&
         std::toupper(static_cast<unsigned char>(path[length - 1])) == 'R';
}

}  // namespace

void PlayerFailWithBox(const char* text) {
  PlayerState& s = playerState;
  UiShowWindow(s.window, false);
  UiMessageBox(s.window, kErrorCaption, text, UI_ICON_ERROR, UI_BUTTONS_OK, 0);
  UiDestroyWindow(s.window);
  DrainMessages();
}

void PlayerCloseVideo() {
  PlayerState& s = playerState;
  // A quit request has filled the summary record already; every other end fills it here.
  if (!s.summaryFilled && s.video) KivoGetStats(s.video, &s.summaryRecord);
  if (s.gpuTexturesFor == s.video) {
    if (s.gpuOpen) s.gpu->freeTextures();
    s.gpuTexturesFor = nullptr;
  }
  KivoClose(s.video);
  s.video = nullptr;
  CloseDescriptor();
}

void PlayerParseName(const char* name, PlayerNameForm* form) {
  form->offset = 0;
  form->flags = 0;
  std::snprintf(form->path, sizeof form->path, "%s", name);
  if (name[0] == ':' && ParseOffset(name + 1, &form->offset)) {
    form->kind = PLAYER_NAME_OWN_OFFSET;
    std::snprintf(form->path, sizeof form->path, "/proc/self/exe");
    form->flags = KIVO_OPEN_FILE_OFFSET;
    return;
  }
  const char* bar = std::strrchr(name, '|');
  if (bar && ParseOffset(bar + 1, &form->offset)) {
    form->kind = PLAYER_NAME_FILE_OFFSET;
    form->path[bar - name] = 0;
    if (!PathFindExtension(form->path)) std::strncat(form->path, ".kvo", sizeof form->path - std::strlen(form->path) - 1);
    form->flags = KIVO_OPEN_FILE_OFFSET;
    return;
  }
  form->kind = PathFindExtension(name) ? PLAYER_NAME_PLAIN : PLAYER_NAME_NO_EXTENSION;
}

bool PlayerSetupFile() {
  PlayerState& s = playerState;
  if (s.rateNumerator != -1 && s.rateDenominator != -1) KivoPresetFrameRate(s.rateNumerator, s.rateDenominator);

  // The tracks: a layout from the file name (a suffix such as "_51." gives six tracks from the first
  // "Tracks" id), or, when several ids are given and the name has no layout, those ids.
  KivoSoundTrackLayout layout = {};
  uint32_t layoutCount = 0;
  KivoTrackLayoutFromName(&layoutCount, &layout, s.fileName, KIVO_LAYOUT_SINGLE, s.trackCount > 0 ? s.trackIds[0] : 0);
  const bool byLayout = layoutCount > 1 || s.trackCount <= 1;
  s.openFlags |= KIVO_OPEN_TRACK_LIST;
  if (byLayout)
    KivoPresetSoundTracks(layoutCount, layout.ids);
  else
    KivoPresetSoundTracks(static_cast<uint32_t>(s.trackCount), s.trackIds);
  if (s.simulatedSpeed != 0) KivoPresetSimulatedRate(s.simulatedSpeed);
  if (s.readBufferSize != -1) KivoPresetIOBufferSize(static_cast<uint64_t>(s.readBufferSize));

  static PlayerNameForm form;
  PlayerParseName(s.fileName, &form);
  HKIVO video = nullptr;
  const char* opened = form.path;
  static char withExtension[PLAYER_NAME_SIZE + 8];
  switch (form.kind) {
    case PLAYER_NAME_OWN_OFFSET:
    case PLAYER_NAME_FILE_OFFSET:
      CloseDescriptor();
      KivoPresetFileOffset(form.offset);
      video = KivoOpen(form.path, s.openFlags | form.flags);
      break;
    case PLAYER_NAME_NO_EXTENSION:
      for (const char* extension : {".kv2", ".kvo"}) {
        std::snprintf(withExtension, sizeof withExtension, "%s%s", form.path, extension);
        opened = withExtension;
        if ((video = OpenByNameThenDescriptor(withExtension))) break;
      }
      break;
    case PLAYER_NAME_PLAIN:
      video = OpenByNameThenDescriptor(form.path);
      break;
  }
  if (video && !HoldsAllFrames(video, opened)) {
    KivoClose(video);
    video = nullptr;
    KivoSetErrorCode(KIVO_ERROR_READ_FILE);
  }
  if (!video) {
    PlayerFailWithBox(KivoLastError());
    return false;
  }
  s.video = video;
  ++s.opens;
  if (form.kind == PLAYER_NAME_NO_EXTENSION || form.kind == PLAYER_NAME_PLAIN) {
    const char* base = opened;
    for (const char* c = opened; *c; ++c)
      if (*c == '/' || *c == '\\' || *c == ':') base = c + 1;
    std::string title = std::string(base) + " - " + kTitle;
    UiSetWindowText(s.window, title.c_str());
  }
  // "/F" alone plays as fast as the frames come: no frame rate, so no frame is ever waited for.
  if ((s.openFlags & KIVO_OPEN_FRAME_RATE) && s.rateNumerator == 0) video->rateNumerator = video->rateDenominator = 0;

  if (s.subtitleFile[0]) KivoLoadSubtitles(video, s.subtitleFile);
  s.lastShownFrame = 0;
  s.bordersDirty = 1;
  RouteTracks(video, byLayout, layout, layoutCount);

  PlayerPlaceForFile();
  if (!PlayerSetupPresenter(video, s.window, s.drawMode)) {
    PlayerFailWithBox(s.presenterError);
    KivoClose(video);
    s.video = nullptr;
    return false;
  }
  if (s.fill || s.statistics) s.firstFramePending = 0;
  KivoDecodeFrameAsync(video, s.asyncThreads, s.asyncThreadCount);
  UiShowWindow(s.window, true);
  s.sleepCredit = 0;
  PlayerCentre();
  s.lastMouseMove = TimerReadMs() - 2000;
  return true;
}

int32_t PlayerMain(InstanceHandle, InstanceHandle, char* commandText, int32_t) {
  PlayerState& s = playerState;
  PlayerStateReset();
  qxThreadNameCurrent("KivoPlay");
  ToolSetDpiAware();
  KivoInstallDecoders();

  PlayerLoadDefaultSwitches(playerSelfPlayBlock);
  char ownPath[256] = {};
  if (readlink("/proc/self/exe", ownPath, sizeof ownPath - 1) < 0) ownPath[0] = 0;
  if (IsSaverName(ownPath)) {
    s.saverMode = PLAYER_SAVER_FULL;
  } else {
    if (s.switchText[0]) PlayerAppendSwitchText(" ");
    PlayerAppendSwitchText(commandText);
  }
  SwitchApplyNegations(s.switchText);
  PlayerParseSwitches(s.switchText);
  static char tempograph[SWITCH_TEXT_SIZE];
  SwitchGetString(s.switchText, "Tempograph", tempograph, "");

  const uint32_t threads = std::min<uint32_t>(std::max<uint32_t>(qxCpuCount(), 1), 8);
  for (uint32_t i = 0; i < threads; ++i) {
    KivoStartAsyncThread(i, 0);
    s.asyncThreads[i] = i;
  }
  s.asyncThreadCount = static_cast<int32_t>(threads);

  if (s.saverMode != PLAYER_SAVER_NONE) {
    int32_t code = SaverArguments(commandText);
    if (code >= 0) return code;
  }

  SwitchTrimBlanks(s.switchText);
  if (SwitchFindNext(s.switchText) || !s.switchText[0]) {
    TextBoxShow(UI_NO_WINDOW, "Kivo Video Player Help", PlayerHelpText());
    return 1;
  }

  s.firstFramePending = 1;
  const UiRect screen = UiScreenRect();
  if (!s.displayModeChanged) {
    s.screenWidth = screen.w;
    s.screenHeight = screen.h;
  }
  uint32_t flags = UI_WINDOW_RESIZABLE;
  if (s.borderStyle != 0) flags |= UI_WINDOW_NO_CAPTION;
  if (s.onTop) flags |= UI_WINDOW_ON_TOP;
  if (s.hideCursor) flags |= UI_WINDOW_HIDE_CURSOR;
  UiRect client = {screen.x + 64, screen.y + 64, 256, 256};
  if (s.displayModeChanged) {
    flags |= UI_WINDOW_FULLSCREEN;
    client = {0, 0, s.screenWidth, s.screenHeight};
  }
  const UiWindowDesc desc = {kTitle, PlayerWindowProc, static_cast<UiWindow>(s.ownerWindow), client, flags, nullptr};
  s.window = UiCreateWindow(&desc);
  UiSetWindowIcons(s.window, UiLoadWindowIcon("ZELVID", UiWindowIconSize(false)),
                   UiLoadWindowIcon("ZELVID", UiWindowIconSize(true)));
  s.outerWidth = client.w;
  s.outerHeight = client.h;

  const uint32_t speakers = (s.soundFlags & PLAYER_SOUND_SPEAKERS_6)   ? 6
                            : (s.soundFlags & PLAYER_SOUND_SPEAKERS_8) ? 8
                                                                       : 2;
  const char* device = s.soundDevice[0] ? s.soundDevice : nullptr;
  if ((s.soundFlags & PLAYER_SOUND_OUTPUT_MASK) == 1)
    KivoUseDirectSound(device, 48000, speakers);
  else
    KivoUseWasapi(device, 48000, speakers);

  const size_t listLength = strnlen(s.switchText, sizeof s.savedList - 1);
  std::memcpy(s.savedList, s.switchText, listLength);
  s.savedList[listLength] = 0;
  SwitchTakeFileName(s.fileName, s.switchText, sizeof s.fileName);
  SwitchTrimBlanks(s.switchText);
  if (s.fileName[0] && s.switchText[0]) {
    // Several files: each plays once a pass, and the passes repeat the list.
    s.listLoopCounter = s.loopCount;
    s.listLoopEndless = s.loopEndless;
    s.loopCount = 1;
    s.loopEndless = false;
  }

  const bool played = PlayerSetupFile() && PlayerMainLoop();
  const char* blitStyle = s.dibPixels ? kPlayer2DBlitStyle : s.gpu->blitStyle;
  PlayerCloseVideo();
  PlayerFreeDib();
  PlayerFreeGpu();
  s.window = UI_NO_WINDOW;
  SysReleaseCascadeSlot(&s.windowPlace);
  if (s.summary) {
    if (!PlayerFormatSummary(s.fileName, sizeof s.fileName, s.summaryRecord, blitStyle, s.screenWidth,
                             s.screenHeight)) {
      s.summary = 0;
    } else if (playerSummaryInMessageBox) {
      PlayerSummaryWithoutTabs(s.fileName);
      UiMessageBox(UI_NO_WINDOW, "Kivo Playback Summary", s.fileName, UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
    } else {
      TextBoxShow(UI_NO_WINDOW, "Kivo Playback Summary", s.fileName);
    }
  }
  return played ? 0 : 1;
}
