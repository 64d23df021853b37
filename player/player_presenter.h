// The player's presenters: the GPU presenter behind one table of operations (the OpenGL one in
// place of Direct3D 11, player_gpu.cpp; its open fails without a windowed back end or OpenGL 3.3
// core) and the 2D presenter, which has the run-time library convert each frame into a 32-bit
// picture that the window layer draws scaled into the destination rectangle. PlayerSetupPresenter
// chooses between them for each file.
#pragma once

#include <cstdint>

#include "host/ui/ui.h"
#include "kivo/runtime/kivo_open.h"

// What the player asks of a GPU presenter; the state (client size, HDR) is kept in PlayerState.
struct PlayerGpuPresenter {
  const char* blitStyle;  // the summary's "Blitting style"
  // Device and swap chain for the window's client size; false when they cannot be made.
  bool (*open)(UiWindow window, int32_t width, int32_t height, int32_t hdr);
  // A new client size or HDR state; a failure is not reported.
  void (*resize)(UiWindow window, int32_t width, int32_t height, int32_t hdr);
  bool (*createShaders)();
  // The textures of one video; false when they cannot be made.
  bool (*createTextures)(HKIVO video);
  void (*freeTextures)();
  void (*applyHdrSettings)(HKIVO video, float scale);
  // Frees textures, shaders and the device.
  void (*close)();
  void (*draw)(UiWindow window);
  void (*markDirty)();
  void (*toggleBackground)();
};

// The GPU presenter on the OpenGL programs and textures of host/gpu.
extern const PlayerGpuPresenter playerGpuOpenGl;

// Texts of PlayerSetupPresenter's failures.
inline constexpr const char* kPlayerHdrNeedsGpuText = "You need to use Direct3D 11 for viewing Kivo HDR videos.";
inline constexpr const char* kPlayerGpuOpenText = "Could not open Direct3D 11.";
inline constexpr const char* kPlayerGpuShadersText = "Could not create Direct3D 11 shaders.";
inline constexpr const char* kPlayerGpuTexturesText = "Could not create Direct3D 11 textures.";
inline constexpr const char* kPlayerDibText = "Unable to create DIBSection.";
// The summary's "Blitting style" when the 2D presenter drew.
inline constexpr const char* kPlayer2DBlitStyle = "SDL 2D";

// 1 when a presenter is ready for the video, 0 with the error text set (PlayerState::presenterError).
int32_t PlayerSetupPresenter(HKIVO video, UiWindow window, uint32_t drawMode);
// The window's paint: the 2D picture, or a GPU redraw; then a playback step.
void PlayerPaint(UiWindow window);
// Hands the 2D picture to the window layer, scaled into the destination rectangle.
void PlayerBlit2D(UiWindow window);
// The bar over the bottom rows of the 2D picture (32-bit pixels, pitch in bytes), frame f of n.
void PlayerDrawProgressBar2D(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, uint32_t frame,
                             uint32_t frameCount);
int32_t PlayerProgressBarVisible(int32_t width, int32_t height);
void PlayerFreeDib();
void PlayerFreeGpu();
// 'B': light and dark checkerboard shades, and the picture again.
void PlayerToggleBackground(UiWindow window);
// The composite of the 2D picture with the state's shades.
void PlayerCompositeDib();
