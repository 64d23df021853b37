// Inside host/gpu: the records of the shader set and the texture set, shared by their files.
#pragma once

#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>

#include "host/gpu/gpu_presenter.h"

// The constant block both stages read: 13 vec4 registers, 208 bytes (std140: no padding).
constexpr uint32_t GPU_CONSTANT_REGISTERS = 13;
constexpr uint32_t GPU_CONSTANT_BYTES = GPU_CONSTANT_REGISTERS * 4 * sizeof(float);
static_assert(GPU_CONSTANT_BYTES == 208);

// Fragment program slots.
constexpr uint32_t GPU_SDR_PROGRAMS = 4;  // (alpha plane ? 1 : 0) + (linear output ? 2 : 0)
constexpr uint32_t GPU_HDR_PROGRAMS = 8;  // (tone-map ? 2 : 0) + (PQ output ? 1 : 0) + (alpha plane ? 4 : 0)

// A blend state: the factors of glBlendFuncSeparate.
struct GpuBlendState {
  GLenum sourceColour, destinationColour, sourceAlpha, destinationAlpha;
};

struct GpuShaderSet {
  const void* context;  // the context the objects belong to
  GLuint sdr[GPU_SDR_PROGRAMS];
  GLuint hdr[GPU_HDR_PROGRAMS];  // slots 3 and 7 share the programs of 2 and 6
  GLuint fill;
  GLuint vertexArray;  // attribute 0: the unit quad's corners
  GLuint quad;         // the vertex buffer: (0, 0), (1, 0), (0, 1), (1, 1)
  GLuint sampler;      // linear, clamped to the edge
  GpuBlendState premultiplied, straight;
};

struct GpuTextureSet {
  GpuShaderSet* shaders;
  const void* context;
  GLuint textures[GPU_PLANE_COUNT];  // 0 for a plane the video lacks; Y and alpha exchanged by the swap
  GLuint constants;                  // the uniform buffer of GPU_CONSTANT_BYTES
  GpuVideoDesc video;
  GpuPlanes planes;  // in the video's plane order
  bool dirty;
  float corners[6];  // top-left, top-right, bottom-left: x, y each, in 0..1 of the target
  float alpha;
  uint32_t mode, options;
  float source[4];  // left, top, right, bottom
  int32_t hdrMode;
  float hdrScale, hdrPeak;
  int32_t gamut;
  bool srgbTarget;
  uint8_t fill[2][4];  // colours A and B
};

// The context current on this thread (GLX or EGL), null when none.
const void* GpuCurrentContext();

// Test failures that GpuSetTestFailures armed.
extern std::atomic<uint32_t> gpuTestFailures;
