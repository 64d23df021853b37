// The texture set of one video: an R8 texture per plane (chroma at half size rounded up), uploaded
// from the planes' pitches when marked dirty, and the draw of one quad with the constants of its
// mode, corners, source rectangle and HDR settings.
#include <algorithm>
#include <cstring>
#include <new>

#include "host/gpu/gpu_internal.h"

namespace {

constexpr float kGamut[3][3][3] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {{1.660491f, -0.587641f, -0.07285f}, {-0.12455f, 1.1329f, -0.008349f}, {-0.018151f, -0.100579f, 1.11873f}},
    {{0.627404f, 0.329283f, 0.043313f}, {0.069097f, 0.91954f, 0.011362f}, {0.016391f, 0.088013f, 0.895595f}},
};

bool ChromaPlane(uint32_t plane) { return plane == GPU_PLANE_CR || plane == GPU_PLANE_CB; }

// A plane's texture size: the picture's, or half of it rounded up for the chroma planes.
void PlaneSize(const GpuVideoDesc& video, uint32_t plane, GLsizei* width, GLsizei* height) {
  *width = GLsizei(ChromaPlane(plane) ? (uint64_t(video.width) + 1) / 2 : video.width);
  *height = GLsizei(ChromaPlane(plane) ? (uint64_t(video.height) + 1) / 2 : video.height);
}

// GL errors stay queued until read, so older ones are drained before an allocation; the next
// glGetError then speaks for that allocation alone. The bound of 16 ends the loop even if errors
// keep coming.
void ClearErrors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Makes the storage of one plane without contents. Returns 0 when a side exceeds the driver's
// limit or the allocation fails, which GpuTextureSetCreate takes as failure. The caller's 2D
// binding is put back.
GLuint PlaneTexture(GLsizei width, GLsizei height) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (width > largest || height > largest) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Only level 0 gets storage; with the default maximum level a mipmapping filter would find the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  ClearErrors();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  bool made = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, previous);
  if (!made) glDeleteTextures(1, &texture);
  return made ? texture : 0;
}

// Uploads each plane with a texture from its rows (a pitch below the plane's width is refused).
void Upload(GpuTextureSet* set) {
  // Rows step by exactly the pitch. With GL's default alignment of 4, a pitch of 5 would be read
  // as 8 and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (uint32_t plane = 0; plane < GPU_PLANE_COUNT; ++plane) {
    // The swap exchanged the Y and alpha textures: each takes the other's plane.
    uint32_t texture = plane;
    // The condition must match the one under which GpuTextureSetCreate swaps. The sum less this
    // plane's number gives its partner, and both have the full picture size, so the upload fits
    // either texture.
    if (set->video.swapLumaAlpha && set->textures[GPU_PLANE_ALPHA] && (plane == GPU_PLANE_Y || plane == GPU_PLANE_ALPHA))
      texture = GPU_PLANE_Y + GPU_PLANE_ALPHA - plane;
    GLsizei width, height;
    PlaneSize(set->video, plane, &width, &height);
    const uint8_t* data = set->planes.data[plane];
    // A plane skipped here keeps the texture's earlier contents; the other planes still upload.
    if (!set->textures[texture] || !data || set->planes.pitch[plane] < uint32_t(width)) continue;
    // The row length counts texels, which equal bytes in a one-byte format.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(set->planes.pitch[plane]));
    glBindTexture(GL_TEXTURE_2D, set->textures[texture]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, data);
  }
  // Back to GL's defaults, so that later uploads by other code are not read with this pitch.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Set(float* reg, float x, float y, float z, float w) { reg[0] = x, reg[1] = y, reg[2] = z, reg[3] = w; }

// The 13 registers of a draw.
void Constants(const GpuTextureSet* set, float c[GPU_CONSTANT_REGISTERS][4]) {
  const GpuVideoDesc& video = set->video;
  // Registers a mode does not write stay 0, such as the gamut rows of a picture without an HDR
  // plane. The whole block is uploaded at each draw, so nothing of an earlier mode remains.
  std::memset(c, 0, GPU_CONSTANT_BYTES);
  if (set->mode == GPU_DRAW_FILL) {
    for (int i = 0; i < 4; ++i) c[0][i] = set->fill[0][i] * (1.0f / 255), c[1][i] = set->fill[1][i] * (1.0f / 255);
    // The picture's size in units of 8 pixels: 1920 x 1080 gives 240 and 135.
    c[2][0] = float(video.width) * 0.125f;
    c[2][1] = float(video.height) * 0.125f;
  } else {
    // Premultiplied output needs its colour scaled by the alpha as well: alpha 0.5 gives (0.5,
    // 0.5, 0.5, 0.5) there, but (1, 1, 1, 0.5) in the other modes.
    float k = set->mode == GPU_DRAW_PREMULTIPLIED ? set->alpha : 1.0f;
    Set(c[0], k, k, k, set->alpha);
    const float* m = video.colour;
    c[1][0] = m[0];
    // With an HDR plane only the first five colour values are used, and the freed places carry the
    // scale, the peak and the sRGB flag. Without one, the 16 values fill registers 1 to 4 in
    // order.
    if (set->textures[GPU_PLANE_HDR]) {
      Set(c[1], m[0], set->hdrScale, set->hdrPeak, set->srgbTarget ? 1.0f : 0.0f);
      Set(c[2], m[1], m[2], m[3], m[4]);
      for (int row = 0; row < 3; ++row) Set(c[10 + row], kGamut[set->gamut][row][0], kGamut[set->gamut][row][1],
                                            kGamut[set->gamut][row][2], 0);
    } else {
      Set(c[1], m[0], m[1], m[2], m[3]);
      Set(c[2], m[4], m[5], m[6], m[7]);
      Set(c[3], m[8], m[9], m[10], m[11]);
      Set(c[4], m[12], m[13], m[14], m[15]);
    }
  }
  // Corners to clip space (y up), the source rectangle to both planes' coordinates; the chroma
  // factors keep odd-sized pictures aligned with their half-size-rounded-up chroma planes.
  const float* p = set->corners;
  // Three corners become two edges and an origin, with y negated because clip space points up. The
  // default corners (0,0), (1,0), (0,1) give edges (2,0) and (0,-2) from the origin (-1,1), which
  // covers the whole target.
  Set(c[5], 2 * (p[2] - p[0]), 2 * (p[4] - p[0]), -2 * (p[3] - p[1]), -2 * (p[5] - p[1]));
  Set(c[6], 2 * p[0] - 1, 1 - 2 * p[1], 0, 0);
  // For a width of 5 the chroma plane has 3 columns but the picture covers only 2.5 of them, so
  // the factor is 2.5 / 3 = 0.833; an even width gives 1. The 64-bit sum keeps the largest width
  // from wrapping to 0.
  float fu = float(video.width) * 0.5f / float((uint64_t(video.width) + 1) / 2);
  float fv = float(video.height) * 0.5f / float((uint64_t(video.height) + 1) / 2);
  const float* s = set->source;
  Set(c[7], s[2] - s[0], 0, (s[2] - s[0]) * fu, 0);
  Set(c[8], 0, s[3] - s[1], 0, (s[3] - s[1]) * fv);
  Set(c[9], s[0], s[1], s[0] * fu, s[1] * fv);
}

// Picks the program by mode and by the planes present; fill comes first, whatever the planes. The
// HDR table holds three forms, repeated from index 4 for an alpha plane: PQ output with alpha
// takes hdr[5]. In the SDR table bit 1 is linear output and bit 0 the alpha plane.
GLuint Program(const GpuTextureSet* set, const GpuShaderSet* shaders) {
  bool alphaPlane = set->textures[GPU_PLANE_ALPHA] != 0;
  if (set->mode == GPU_DRAW_FILL) return shaders->fill;
  if (set->textures[GPU_PLANE_HDR]) {
    uint32_t form = set->hdrMode == GPU_HDR_TONE_MAP ? 2 : set->hdrMode == GPU_HDR_PQ_OUTPUT ? 1 : 0;
    return shaders->hdr[form + (alphaPlane ? 4 : 0)];
  }
  return shaders->sdr[((set->options & GPU_DRAW_LINEAR_OUTPUT) ? 2 : 0) + (alphaPlane ? 1 : 0)];
}

}  // namespace

// Needs the shaders' context to be current, and returns null on any failure with nothing left
// behind. The set keeps the shaders pointer without owning it, and GpuTextureSetDraw falls back to
// it when given none.
GpuTextureSet* GpuTextureSetCreate(GpuShaderSet* shaders, const GpuVideoDesc& video) {
  if (!shaders || shaders->context != GpuCurrentContext() || !video.width || !video.height) return nullptr;
  // Luma and both chroma planes are required; a plane missing beyond these just leaves its texture
  // at 0.
  for (uint32_t plane : {GPU_PLANE_Y, GPU_PLANE_CR, GPU_PLANE_CB})
    if (!video.planePresent[plane]) return nullptr;
  // The zeroed names let GpuTextureSetFree take a half-made set, since GL ignores the name 0 when
  // deleting.
  GpuTextureSet* set = new (std::nothrow) GpuTextureSet{};
  if (!set) return nullptr;
  set->shaders = shaders;
  set->context = shaders->context;
  set->video = video;
  // The test flag takes the same path as a real texture failure.
  bool made = !(gpuTestFailures & GPU_FAIL_TEXTURES);
  for (uint32_t plane = 0; plane < GPU_PLANE_COUNT && made; ++plane) {
    if (!video.planePresent[plane]) continue;
    GLsizei width, height;
    PlaneSize(video, plane, &width, &height);
    made = (set->textures[plane] = PlaneTexture(width, height));
  }
  if (made) {
    // With the swap the programs take the alpha plane as the picture and the luma as alpha.
    if (video.swapLumaAlpha && set->textures[GPU_PLANE_ALPHA])
      std::swap(set->textures[GPU_PLANE_Y], set->textures[GPU_PLANE_ALPHA]);
    GLint previous = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
    glGenBuffers(1, &set->constants);
    glBindBuffer(GL_UNIFORM_BUFFER, set->constants);
    ClearErrors();
    // Storage only; GpuTextureSetDraw writes the contents.
    glBufferData(GL_UNIFORM_BUFFER, GPU_CONSTANT_BYTES, nullptr, GL_DYNAMIC_DRAW);
    made = glGetError() == GL_NO_ERROR;
    glBindBuffer(GL_UNIFORM_BUFFER, previous);
  }
  if (!made) {
    GpuTextureSetFree(set);
    return nullptr;
  }
  // Until told otherwise, the quad covers the whole target and shows the whole picture.
  GpuTextureSetSetCorners(set, 0, 0, 1, 0, 0, 1);
  GpuTextureSetSetSourceRect(set, 0, 0, 1, 1);
  set->alpha = 1.0f;
  set->hdrMode = GPU_HDR_LINEAR;
  set->hdrScale = 1.0f;
  set->hdrPeak = 1.0f;
  set->srgbTarget = true;
  return set;
}

// The context the set was made in must be current, because the names are deleted in whichever
// context is.
void GpuTextureSetFree(GpuTextureSet* set) {
  if (!set) return;
  glDeleteBuffers(1, &set->constants);
  glDeleteTextures(GPU_PLANE_COUNT, set->textures);
  delete set;
}

// Only the plane description is stored here; the next draw reads the pixels, so they must stay
// valid until then. Marking twice before a draw uploads just the later planes.
void GpuTextureSetMarkDirty(GpuTextureSet* set, const GpuPlanes& planes) {
  if (!set) return;
  set->planes = planes;
  set->dirty = true;
}

void GpuTextureSetSetDestRect(GpuTextureSet* set, float left, float top, float right, float bottom) {
  GpuTextureSetSetCorners(set, left, top, right, top, left, bottom);
}

// Corners are fractions of the target with y down, in the order top left, top right, bottom left;
// the fourth follows from these.
void GpuTextureSetSetCorners(GpuTextureSet* set, float x0, float y0, float x1, float y1, float x2, float y2) {
  if (!set) return;
  const float corners[6] = {x0, y0, x1, y1, x2, y2};
  std::memcpy(set->corners, corners, sizeof corners);
}

void GpuTextureSetSetSourceRect(GpuTextureSet* set, float left, float top, float right, float bottom) {
  if (!set) return;
  const float source[4] = {left, top, right, bottom};
  std::memcpy(set->source, source, sizeof source);
}

// Splits the value into the mode and the option bits above it. The mode is returned even for a
// null set.
uint32_t GpuTextureSetSetAlphaMode(GpuTextureSet* set, float alpha, uint32_t mode) {
  if (set) {
    set->alpha = alpha;
    set->mode = mode & GPU_DRAW_MODE_MASK;
    set->options = mode & ~GPU_DRAW_MODE_MASK;
  }
  return mode & GPU_DRAW_MODE_MASK;
}

// The peak is stored in units of 80 nits, so 1000 nits gives 12.5. An unknown gamut becomes the
// identity because it indexes kGamut; an unknown mode needs no such check, as Program gives it
// form 0.
void GpuTextureSetSetHdr(GpuTextureSet* set, int32_t mode, float scale, float nits, int32_t gamut) {
  if (!set) return;
  set->hdrMode = mode;
  set->hdrScale = scale;
  set->hdrPeak = nits / 80.0f;
  set->gamut = gamut == GPU_GAMUT_2020_TO_709 || gamut == GPU_GAMUT_709_TO_2020 ? gamut : GPU_GAMUT_IDENTITY;
}

void GpuTextureSetSetFillColours(GpuTextureSet* set, const uint8_t colourA[4], const uint8_t colourB[4]) {
  if (!set) return;
  std::memcpy(set->fill[0], colourA, 4);
  std::memcpy(set->fill[1], colourB, 4);
}

void GpuTextureSetSetSrgbTarget(GpuTextureSet* set, bool srgb) {
  if (set) set->srgbTarget = srgb;
}

// Draws into whichever framebuffer and viewport are current. Does nothing when the shaders or the
// current context are not those of the set, since GL names mean nothing elsewhere.
void GpuTextureSetDraw(GpuTextureSet* set, GpuShaderSet* shaders) {
  if (!set) return;
  if (!shaders) shaders = set->shaders;
  if (shaders->context != set->context || set->context != GpuCurrentContext()) return;
  if (set->dirty) {
    // Cleared first, so a plane that Upload skips is not tried again until the set is marked dirty
    // anew.
    set->dirty = false;
    Upload(set);
  }
  float c[GPU_CONSTANT_REGISTERS][4];
  Constants(set, c);
  glBindBuffer(GL_UNIFORM_BUFFER, set->constants);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, GPU_CONSTANT_BYTES, c);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, set->constants);
  // The unit number is the plane number, and a missing plane binds 0. The sampler object overrides
  // the filtering and wrapping set on the textures themselves.
  for (uint32_t unit = 0; unit < GPU_PLANE_COUNT; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, set->textures[unit]);
    glBindSampler(unit, shaders->sampler);
  }
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  // Blending: none for an opaque picture at full alpha, the opaque and fill modes, or the swap
  // (which shows the alpha plane as the picture).
  bool opaque = (!set->textures[GPU_PLANE_ALPHA] && set->alpha >= 0.999f) || set->mode >= GPU_DRAW_OPAQUE ||
                set->video.swapLumaAlpha;
  // An alpha plane needs blending even at alpha 1, because single pixels may be transparent.
  if (!opaque) {
    const GpuBlendState& blend = set->mode == GPU_DRAW_PREMULTIPLIED ? shaders->premultiplied : shaders->straight;
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(blend.sourceColour, blend.destinationColour, blend.sourceAlpha, blend.destinationAlpha);
  }
  glUseProgram(Program(set, shaders));
  glBindVertexArray(shaders->vertexArray);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Unbind what the draw bound; the window layer's renderer draws after it.
  glBindVertexArray(0);
  glUseProgram(0);
  if (!opaque) glDisable(GL_BLEND);
  // Counts down so that unit 0 is left active. The test comes before the decrement, so unit 0 is
  // handled too.
  for (uint32_t unit = GPU_PLANE_COUNT; unit-- > 0;) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(unit, 0);
  }
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
}
