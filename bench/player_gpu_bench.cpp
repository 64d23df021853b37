// The player's two presenters on the same decoded 1080p and 4K frames, in one run: the GPU presenter's
// upload of the planes into its textures and its draw (host/gpu's programs in the window's OpenGL
// context, then the window's frame and swap), its draw alone (a redraw of the same frame), against
// the 2D presenter's conversion of the frame into a 32-bit picture (the run-time library's converter)
// and the window layer's upload and draw of that picture. Needs a display large enough for a 4K
// window; Xvfb with Mesa's llvmpipe will do:
//   Xvfb :5 -screen 0 3840x2160x24 & DISPLAY=:5 build/player/player_gpu_bench
// The argument is the frame's height (16:9 frames).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "host/gpu/gpu_presenter.h"
#include "host/ui/ui.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "player/player_gpu.h"
#include "player/testing/player_test_clip.h"

namespace {

// One decoded frame of a clip, kept open for the uploads and conversions.
struct Frame {
  int32_t width, height;
  KivoTestFile file;
  HKIVO video = nullptr;
  explicit Frame(int32_t h) : width(h * 16 / 9), height(h) {
    KivoInstallDecoders();
    PlayerTestClipOptions options;
    options.width = width;
    options.height = height;
    options.frames = 1;
    file = PlayerTestMakeClip(options);
    video = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_NEVER_SKIP, file.bytes.size());
    if (video) KivoDecodeFrame(video);
  }
  GpuPlanes Planes() const { return PlayerGpuPlanes(video); }
};

Frame& FrameOf(int32_t height) {
  static std::map<int32_t, std::unique_ptr<Frame>> frames;
  std::unique_ptr<Frame>& frame = frames[height];
  if (!frame) frame = std::make_unique<Frame>(height);
  return *frame;
}

bool Ready(benchmark::State& state, const Frame& frame) {
  if (!std::getenv("DISPLAY") || UiIsHeadless()) {
    state.SkipWithError("needs a display (DISPLAY, not ZEL_HEADLESS)");
    return false;
  }
  if (!frame.video) {
    state.SkipWithError("the clip does not open");
    return false;
  }
  return true;
}

void PumpAll() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
}

UiWindow ShowWindow(const Frame& frame) {
  const UiWindowDesc desc = {"Presenter bench", UiDefWindowProc, UI_NO_WINDOW, {0, 0, frame.width, frame.height}, 0,
                             nullptr};
  UiWindow window = UiCreateWindow(&desc);
  UiShowWindow(window, true);
  PumpAll();
  return window;
}

// The GPU presenter's objects for one frame, and the hook that draws it into the whole window.
struct GpuScene {
  GpuShaderSet* shaders = nullptr;
  GpuTextureSet* textures = nullptr;
  GpuFrame frame = {};
};

void DrawScene(void* user, int32_t width, int32_t height) {
  GpuScene* scene = static_cast<GpuScene*>(user);
  scene->frame.width = scene->frame.w = width;
  scene->frame.height = scene->frame.h = height;
  GpuBeginFrame(scene->frame);
  GpuDrawFrame(scene->textures, scene->shaders, scene->frame);
}

// upload: new planes before every draw, as for every shown frame; otherwise a redraw.
void BM_GpuPresenter(benchmark::State& state, bool upload) {
  Frame& frame = FrameOf(static_cast<int32_t>(state.range(0)));
  if (!Ready(state, frame)) return;
  UiWindow window = ShowWindow(frame);
  GpuScene scene;
  if (UiGlMakeCurrent(window) && GpuContextReady() && (scene.shaders = GpuShaderSetCreate())) {
    GpuVideoDesc desc = {};
    desc.width = frame.video->width;
    desc.height = frame.video->height;
    for (uint32_t p = 0; p < GPU_PLANE_COUNT; ++p)
      desc.planePresent[p] = frame.video->frameBuffers->buffers[0][p].present != 0;
    std::copy(std::begin(frame.video->colourMatrix.m), std::end(frame.video->colourMatrix.m), desc.colour);
    scene.textures = GpuTextureSetCreate(scene.shaders, desc);
  }
  if (!scene.textures) {
    state.SkipWithError("no OpenGL 3.3 core presenter here");
  } else {
    scene.frame.hdr = GpuChooseHdr(false, 0, 1.0f, 1.0f, 80.0f, false);
    UiSetGlDrawHook(window, DrawScene, &scene);
    GpuTextureSetMarkDirty(scene.textures, frame.Planes());
    UiGlPresent(window, 0);
    for (auto _ : state) {
      if (upload) GpuTextureSetMarkDirty(scene.textures, frame.Planes());
      UiGlPresent(window, 0);
      PumpAll();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{frame.width} * frame.height);
  }
  if (UiGlMakeCurrent(window)) {
    GpuTextureSetFree(scene.textures);
    GpuShaderSetFree(scene.shaders);
  }
  UiDestroyWindow(window);
  PumpAll();
}

// The 2D presenter: the conversion into the picture, then the window layer's upload and draw.
void BM_Presenter2D(benchmark::State& state) {
  Frame& frame = FrameOf(static_cast<int32_t>(state.range(0)));
  if (!Ready(state, frame)) return;
  UiWindow window = ShowWindow(frame);
  const int32_t pitch = (frame.width + 7) / 8 * 8 * 4;
  std::vector<uint8_t> picture(size_t(pitch) * frame.height);
  const UiRect whole = {0, 0, frame.width, frame.height};
  // The window layer's texture for the picture is made at the first draw, outside the timing.
  KivoConvertFrame(frame.video, picture.data(), pitch, frame.height, 0, 0, 5);
  UiSetSurface(window, picture.data(), pitch, frame.width, frame.height, whole);
  PumpAll();
  for (auto _ : state) {
    KivoConvertFrame(frame.video, picture.data(), pitch, frame.height, 0, 0, 5);
    UiSetSurface(window, picture.data(), pitch, frame.width, frame.height, whole);
    PumpAll();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{frame.width} * frame.height);
  UiDestroyWindow(window);
  PumpAll();
}

BENCHMARK_CAPTURE(BM_GpuPresenter, upload_draw, true)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GpuPresenter, draw_only, false)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Presenter2D)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
