// The shader set: the vertex program, the thirteen fragment program slots (four SDR, eight HDR of
// which two repeat, one fill), the unit quad, the sampler and the two blend states.
#include <epoxy/egl.h>
#include <epoxy/glx.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/gpu/gpu_internal.h"

std::atomic<uint32_t> gpuTestFailures{0};

void GpuSetTestFailures(uint32_t kinds) { gpuTestFailures = kinds; }

const void* GpuCurrentContext() {
  if (GLXContext context = glXGetCurrentContext()) return context;
  if (epoxy_has_egl() && eglGetCurrentContext() != EGL_NO_CONTEXT) return eglGetCurrentContext();
  return nullptr;
}

bool GpuContextReady() {
  if (!GpuCurrentContext() || !glGetString(GL_VERSION)) return false;
  return epoxy_is_desktop_gl() && epoxy_gl_version() >= 33;
}

namespace {

// Registers, by use:
//   vertex stage: c5 = x per u, x per v, y per u, y per v; c6.xy = position offset; c7, c8, c9 =
//     texture coordinate per u, per v and offset (xy the luma plane's, zw the chroma planes').
//   SDR: c0 output multiplier, c1 Cr weights, c2 Cb weights, c3 offset, c4 Y weights.
//   HDR: c0 output multiplier; c1 = intensity scale, brightness scale, tone-map peak (units of 80
//     nits), 1 when the output is sRGB-encoded; c2 = Ct scale, Cp scale, Ct offset, Cp offset;
//     c10..c12 rows of the gamut matrix.
//   Fill: c0 colour A, c1 colour B, c2.xy squares per unit of texture coordinate.
constexpr const char* kConstantBlock = R"(
layout(std140) uniform Constants { vec4 c[13]; };
)";

constexpr const char* kVertexProgram = R"(
layout(location = 0) in vec2 corner;
out vec4 coord;
void main() {
  float u = corner.x, v = corner.y;
  gl_Position = vec4(c[5].x * u + c[5].y * v + c[6].x, c[5].z * u + c[5].w * v + c[6].y, 0.0, 1.0);
  coord = u * c[7] + v * c[8] + c[9];
}
)";

constexpr const char* kFragmentCommon = R"(
in vec4 coord;
out vec4 result;
uniform sampler2D planeY, planeCr, planeCb, planeAlpha, planeExtra;
)";

// Y'CbCr (or any three planes) to colour by the video's weights; the linear form decodes sRGB with a
// polynomial.
constexpr const char* kSdrProgram = R"(
void main() {
  float y = texture(planeY, coord.xy).r;
  float cr = texture(planeCr, coord.zw).r;
  float cb = texture(planeCb, coord.zw).r;
  vec4 colour = cr * c[1] + y * c[4] + cb * c[2] + c[3];
#if ALPHA_PLANE
  colour.a = texture(planeAlpha, coord.xy).r;
#endif
#if LINEAR_OUTPUT
  vec3 x = colour.rgb;
  colour.rgb = x * (x * (x * 0.305306011 + 0.682171111) + 0.012522878);
#endif
  result = colour * c[0];
}
)";

// ICtCp planes (BT.2100, PQ) to linear BT.2020 light in units of 80 nits, then by output: linear
// scaled, PQ-encoded in units of 10,000 nits, or tone-mapped with a Reinhard curve to the peak.
constexpr const char* kHdrProgram = R"(
vec3 PqDecode(vec3 x) {
  vec3 e = pow(max(x, 0.0), vec3(1.0 / 78.84375));
  vec3 n = max(e - 0.8359375, 0.0) / (18.8515625 - 18.6875 * e);
  return pow(abs(n), vec3(1.0 / 0.1593017578125));
}
vec3 PqEncode(vec3 x) {
  vec3 p = pow(max(x, 0.0), vec3(0.1593017578125));
  return pow((0.8359375 + 18.8515625 * p) / (1.0 + 18.6875 * p), vec3(78.84375));
}
vec3 SrgbEncode(vec3 x) {
  return mix(12.92 * x, 1.055 * pow(max(x, 0.0), vec3(1.0 / 2.4)) - 0.055, step(0.0031308, x));
}
vec3 Gamut(vec3 x) { return vec3(dot(x, c[10].xyz), dot(x, c[11].xyz), dot(x, c[12].xyz)); }
void main() {
  float i = (texture(planeY, coord.xy).r + texture(planeExtra, coord.xy).r) * c[1].x;
  float ct = texture(planeCr, coord.zw).r * c[2].x + c[2].z;
  float cp = texture(planeCb, coord.zw).r * c[2].y + c[2].w;
  vec3 lms = PqDecode(vec3(i + 0.00860903692 * ct + 0.111029625 * cp,
                           i - 0.00860903692 * ct - 0.111029625 * cp,
                           i + 0.560031354 * ct - 0.320627183 * cp));
  vec3 rgb = vec3(429.575836 * lms.x - 313.306519 * lms.y + 8.7306776 * lms.z,
                  -98.9161911 * lms.x + 247.950058 * lms.y - 24.0338612 * lms.z,
                  -3.24373746 * lms.x - 12.3642139 * lms.y + 140.607956 * lms.z);
  vec3 x = rgb * c[1].y;
#if PQ_OUTPUT
  rgb = PqEncode(Gamut(x) * 0.008);
#else
#if TONE_MAP
  x = x / (x + 1.0) * c[1].z;
#endif
  rgb = Gamut(x);
  if (c[1].w != 0.0) rgb = SrgbEncode(rgb);
#endif
#if ALPHA_PLANE
  float alpha = texture(planeAlpha, coord.xy).r;
#else
  float alpha = 1.0;
#endif
  result = vec4(rgb, alpha) * c[0];
}
)";

// Squares of colour B and A by the luma coordinate (B where the sum of the square numbers is even).
constexpr const char* kFillProgram = R"(
void main() {
  float s = floor(coord.x * c[2].x) + floor(coord.y * c[2].y);
  result = mix(c[1], c[0], mod(s, 2.0));
}
)";

// True when a shader compiled or a program linked; otherwise its log goes to stderr (a fault of
// ours or of the driver) and the object is deleted.
bool Built(GLuint object, bool program) {
  GLint done = 0;
  (program ? glGetProgramiv : glGetShaderiv)(object, program ? GL_LINK_STATUS : GL_COMPILE_STATUS, &done);
  if (done) return true;
  char log[2048] = {};
  (program ? glGetProgramInfoLog : glGetShaderInfoLog)(object, sizeof log, nullptr, log);
  std::fprintf(stderr, "GPU program does not %s: %s\n", program ? "link" : "compile", log);
  (program ? glDeleteProgram : glDeleteShader)(object);
  return false;
}

GLuint Compile(GLenum stage, const std::string& source) {
  GLuint shader = glCreateShader(stage);
  if (!shader) return 0;
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return Built(shader, false) ? shader : 0;
}

// A program of the vertex stage and one fragment body with its switches; 0 when it fails.
GLuint Link(GLuint vertex, const char* body, const char* switches) {
  std::string source = std::string("#version 330 core\n") + switches + kConstantBlock + kFragmentCommon + body;
  GLuint fragment = Compile(GL_FRAGMENT_SHADER, source);
  if (!fragment) return 0;
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glDetachShader(program, vertex);
  glDetachShader(program, fragment);
  glDeleteShader(fragment);
  if (!Built(program, true)) return 0;
  // The constant block at binding 0, the planes at texture units 0 to 4.
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "Constants"), 0);
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program);
  const char* planes[GPU_PLANE_COUNT] = {"planeY", "planeCr", "planeCb", "planeAlpha", "planeExtra"};
  for (uint32_t unit = 0; unit < GPU_PLANE_COUNT; ++unit) glUniform1i(glGetUniformLocation(program, planes[unit]), unit);
  glUseProgram(previous);
  return program;
}

bool Programs(GpuShaderSet* set) {
  GLuint vertex = Compile(GL_VERTEX_SHADER, std::string("#version 330 core\n") + kConstantBlock + kVertexProgram);
  if (!vertex) return false;
  static constexpr const char* kSdrSwitches[GPU_SDR_PROGRAMS] = {
      "#define ALPHA_PLANE 0\n#define LINEAR_OUTPUT 0\n", "#define ALPHA_PLANE 1\n#define LINEAR_OUTPUT 0\n",
      "#define ALPHA_PLANE 0\n#define LINEAR_OUTPUT 1\n", "#define ALPHA_PLANE 1\n#define LINEAR_OUTPUT 1\n"};
  bool made = true;
  for (uint32_t i = 0; i < GPU_SDR_PROGRAMS && made; ++i) made = (set->sdr[i] = Link(vertex, kSdrProgram, kSdrSwitches[i]));
  for (uint32_t i = 0; i < GPU_HDR_PROGRAMS && made; ++i) {
    if ((i & 3) == 3) {  // tone-mapping has no PQ form: the slot repeats the tone-mapped program
      set->hdr[i] = set->hdr[i - 1];
      continue;
    }
    char switches[128];
    std::snprintf(switches, sizeof switches, "#define PQ_OUTPUT %u\n#define TONE_MAP %u\n#define ALPHA_PLANE %u\n", i & 1,
                  (i >> 1) & 1, (i >> 2) & 1);
    made = (set->hdr[i] = Link(vertex, kHdrProgram, switches));
  }
  if (made) made = (set->fill = Link(vertex, kFillProgram, ""));
  glDeleteShader(vertex);
  return made;
}

}  // namespace

GpuShaderSet* GpuShaderSetCreate() {
  if (!GpuContextReady()) return nullptr;
  GpuShaderSet* set = new (std::nothrow) GpuShaderSet{};
  if (!set) return nullptr;
  set->context = GpuCurrentContext();
  if ((gpuTestFailures & GPU_FAIL_SHADERS) || !Programs(set)) {
    GpuShaderSetFree(set);
    return nullptr;
  }
  // The quad as a 4-vertex triangle strip, attribute 0 of two floats per corner.
  static constexpr float kCorners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  GLint previousArray = 0, previousBuffer = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
  glGenVertexArrays(1, &set->vertexArray);
  glGenBuffers(1, &set->quad);
  glBindVertexArray(set->vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, set->quad);
  glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
  glBindVertexArray(previousArray);
  glBindBuffer(GL_ARRAY_BUFFER, previousBuffer);
  glGenSamplers(1, &set->sampler);
  glSamplerParameteri(set->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(set->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glSamplerParameteri(set->sampler, axis, GL_CLAMP_TO_EDGE);
  set->premultiplied = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  set->straight = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  if (!set->vertexArray || !set->quad || !set->sampler || glGetError() == GL_OUT_OF_MEMORY) {
    GpuShaderSetFree(set);
    return nullptr;
  }
  return set;
}

void GpuShaderSetFree(GpuShaderSet* set) {
  if (!set) return;
  for (GLuint program : set->sdr) glDeleteProgram(program);
  for (uint32_t i = 0; i < GPU_HDR_PROGRAMS; ++i)
    if ((i & 3) != 3) glDeleteProgram(set->hdr[i]);
  glDeleteProgram(set->fill);
  glDeleteVertexArrays(1, &set->vertexArray);
  glDeleteBuffers(1, &set->quad);
  glDeleteSamplers(1, &set->sampler);
  delete set;
}
