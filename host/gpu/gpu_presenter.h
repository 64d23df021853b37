// The GPU presenter's drawing on the OpenGL 3.3 core context current on the calling thread (the
// window layer makes and swaps it): the shader set (one vertex and thirteen fragment programs with
// the pipeline state they share), the texture set of one video (one single-channel texture per plane,
// uploaded only when marked dirty, drawn as one quad with the video's colour constants), and the
// frame the player draws with them: the clear, the checkerboard under videos with alpha, the picture
// and the progress overlay. Everything draws into the draw framebuffer bound at the call, through the
// viewport set at the call. A draw unbinds what it bound (program, vertex array, textures and
// samplers of units 0 to 4, the constant block) and ends with texture unit 0 active, blending off,
// the unpack row length 0 and alignment 4; depth, stencil, scissor and culling stay off (the window
// layer's own renderer sets what it needs and draws after it).
//
// Main thread only (the thread whose context is current). Entry points come from libepoxy, which
// follows whichever context (GLX or EGL) is current.
#pragma once

#include <cstdint>

// True when a context is current on this thread and offers OpenGL 3.3 core or later.
bool GpuContextReady();

// ---- Shader set ----

// Programs, quad, sampler and states shared by every video drawn on one context.
struct GpuShaderSet;

// Null when a program does not compile or link, or an object cannot be made; what was made is freed.
GpuShaderSet* GpuShaderSetCreate();
// Frees every object of the set (null does nothing). Texture sets made with it go first.
void GpuShaderSetFree(GpuShaderSet* set);

// ---- Texture set ----

// Planes in the order of the programs' texture units.
constexpr uint32_t GPU_PLANE_Y = 0;
constexpr uint32_t GPU_PLANE_CR = 1;     // Ct for HDR
constexpr uint32_t GPU_PLANE_CB = 2;     // Cp for HDR
constexpr uint32_t GPU_PLANE_ALPHA = 3;
constexpr uint32_t GPU_PLANE_HDR = 4;    // the extra plane added to the intensity; present only in HDR
constexpr uint32_t GPU_PLANE_COUNT = 5;

// Draw modes of GpuTextureSetSetAlphaMode (low 28 bits) and the option bit (top 4 bits).
constexpr uint32_t GPU_DRAW_STRAIGHT = 0;       // straight alpha
constexpr uint32_t GPU_DRAW_PREMULTIPLIED = 1;  // colour times the global alpha, premultiplied blending
constexpr uint32_t GPU_DRAW_OPAQUE = 2;         // no blending
constexpr uint32_t GPU_DRAW_FILL = 3;           // checkerboard of the two fill colours
constexpr uint32_t GPU_DRAW_MODE_MASK = 0x0FFFFFFF;
constexpr uint32_t GPU_DRAW_LINEAR_OUTPUT = 0x80000000;  // SDR programs decode sRGB to linear light

// HDR modes of GpuTextureSetSetHdr.
constexpr int32_t GPU_HDR_LINEAR = 0;     // linear, scaled
constexpr int32_t GPU_HDR_TONE_MAP = 1;   // Reinhard curve to the peak
constexpr int32_t GPU_HDR_PQ_OUTPUT = 2;  // PQ-encoded BT.2020 output

// Gamut matrices of GpuTextureSetSetHdr, applied to linear BT.2020 light.
constexpr int32_t GPU_GAMUT_IDENTITY = 0;
constexpr int32_t GPU_GAMUT_2020_TO_709 = 1;
constexpr int32_t GPU_GAMUT_709_TO_2020 = 2;

// One video as the texture set sees it.
struct GpuVideoDesc {
  uint32_t width, height;                 // of the picture; chroma planes are ((w + 1) / 2) x ((h + 1) / 2)
  bool planePresent[GPU_PLANE_COUNT];     // a texture for each present plane; Y, Cr and Cb are required
  float colour[16];                       // the video's colour constants (SDR: Cr, Cb, offset, Y rows;
                                          // HDR: intensity scale, Ct and Cp scales and offsets, peak nits)
  bool swapLumaAlpha;                     // the alpha plane is shown as the picture, the luma as alpha
};

// The planes of the newest frame: a pointer and a pitch in bytes per plane (null where absent). The
// memory must stay as it is until the next draw, which uploads it.
struct GpuPlanes {
  const uint8_t* data[GPU_PLANE_COUNT];
  uint32_t pitch[GPU_PLANE_COUNT];
};

// Textures, constants and draw settings of one video.
struct GpuTextureSet;

// Null when a texture or the constant buffer cannot be made (what was made is freed) or the video
// lacks Y, Cr or Cb or has a zero size. Defaults: the whole target, the whole picture, alpha 1.0,
// mode straight, HDR linear with scale 1.0 and peak 1.0, identity gamut, sRGB-encoded HDR output,
// not dirty.
GpuTextureSet* GpuTextureSetCreate(GpuShaderSet* shaders, const GpuVideoDesc& video);
void GpuTextureSetFree(GpuTextureSet* set);
// The newest frame's planes; uploaded at the next draw.
void GpuTextureSetMarkDirty(GpuTextureSet* set, const GpuPlanes& planes);
// Draws one quad into the bound draw framebuffer, through the current viewport. A null shader set
// means the one the texture set was made with; another context's set, or null texture set, draws
// nothing.
void GpuTextureSetDraw(GpuTextureSet* set, GpuShaderSet* shaders);
// Where the quad goes, in 0..1 of the target (x right, y down): a rectangle, or three corners
// (top-left, top-right, bottom-left; the fourth follows as in a parallelogram).
void GpuTextureSetSetDestRect(GpuTextureSet* set, float left, float top, float right, float bottom);
void GpuTextureSetSetCorners(GpuTextureSet* set, float x0, float y0, float x1, float y1, float x2, float y2);
// The part of the picture drawn, in texture coordinates 0..1.
void GpuTextureSetSetSourceRect(GpuTextureSet* set, float left, float top, float right, float bottom);
// Global alpha, draw mode and option bits; returns mode & GPU_DRAW_MODE_MASK.
uint32_t GpuTextureSetSetAlphaMode(GpuTextureSet* set, float alpha, uint32_t mode);
// HDR mode, brightness scale, tone-map peak in nits (kept as nits / 80) and gamut (1 or 2, else 0).
void GpuTextureSetSetHdr(GpuTextureSet* set, int32_t mode, float scale, float nits, int32_t gamut);
// Colours A and B of fill mode, bytes R, G, B, A.
void GpuTextureSetSetFillColours(GpuTextureSet* set, const uint8_t colourA[4], const uint8_t colourB[4]);
// Whether the linear and tone-mapped HDR programs end with an sRGB encoding: on (the default) for a
// target of gamma-encoded 8-bit values, off for a linear-light float target.
void GpuTextureSetSetSrgbTarget(GpuTextureSet* set, bool srgb);

// ---- The player's frame ----

// HDR settings for one draw of a video.
struct GpuHdrChoice {
  int32_t mode;  // GPU_HDR_*
  float scale;
  float nits;
  int32_t gamut;
};

// The choice for a video: HDR content with a peak of at most 80 nits is shown linearly with its
// 80-nit white at the target's SDR white (scale sdrWhite x exposure); anything else is tone-mapped
// (scale exposure) to a peak of nits. Gamut BT.2020 to BT.709 unless rec709 (identity). On an 8-bit
// target the caller passes sdrWhite 1.0 and nits 80, so the tone-map peak is the target's white.
GpuHdrChoice GpuChooseHdr(bool videoHdr, float videoPeakNits, float sdrWhite, float exposure, float nits, bool rec709);

struct GpuFrame {
  int32_t width, height;  // the target (viewport) in pixels
  uint8_t clear[4];       // R, G, B, A
  int32_t x, y, w, h;     // the picture's rectangle in target pixels
  bool checkerboard;      // the video has alpha and alpha is shown: checkerboard under the picture
  bool darkChecker;       // the dark checker shades
  bool hdrTarget;         // a float linear-light target (not on X11: always false there)
  GpuHdrChoice hdr;
  bool overlay;           // the progress overlay shows (the caller's rules of mouse, pause and mode)
  uint32_t frame, frameCount;  // 1-based frame of frameCount for the overlay's thumb
  uint32_t seekTarget;         // 0 none, else the frame a seek goes to: a bar from the thumb to it
};

// Sets the viewport to the target and clears it with the clear colour.
void GpuBeginFrame(const GpuFrame& frame);
// The frame after GpuBeginFrame: the checkerboard, the picture with its HDR settings and the overlay.
// The set's destination rectangle, alpha mode and fill colours are left as the draw needed them.
void GpuDrawFrame(GpuTextureSet* set, GpuShaderSet* shaders, const GpuFrame& frame);

// ---- Tests ----

// Makes the following creations of a kind fail as a driver's failure would, until cleared with 0.
constexpr uint32_t GPU_FAIL_SHADERS = 1;
constexpr uint32_t GPU_FAIL_TEXTURES = 2;
void GpuSetTestFailures(uint32_t kinds);
