// Loading OpenGL by name, the layer's programs, the render target and the present.
#include "analyzer/grix_gl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

grixgl_table grixgl = {};

namespace {

template <class T>
void Load(T* slot, const char* name) {
  *slot = reinterpret_cast<T>(UiGlGetProcAddress(name));
}

bool AtLeast(int32_t major, int32_t minor, int32_t gateMajor, int32_t gateMinor) {
  return major > gateMajor || (major == gateMajor && minor >= gateMinor);
}

const char* const kBlitVertex[] = {
    "#version 130\n#define rlerp(t,a,b) ((a)+(t)*((b)-(a)))\nout vec2 tc;\nuniform vec4 xform[2];\nconst vec2 box[4] = "
    "vec2[](vec2(0.,0.), vec2(1.,0.), vec2(1.,1.), vec2(0.,1.));\nvoid main()\n{\nvec2 pos = box[gl_VertexID];\n"
    "gl_Position = vec4(rlerp(pos.x, xform[0].x,xform[0].z), rlerp(pos.y,xform[0].y,xform[0].w), 0.,1.);\ntc = "
    "vec2(rlerp(pos.x,xform[1].x,xform[1].z), rlerp(pos.y,xform[1].y,xform[1].w));\n}",
    nullptr};
const char* const kBlitFragment[] = {
    "#version 130\nin vec2 tc;out vec4 outcolor;uniform sampler2D image;void main(){outcolor = texture(image, tc);}",
    nullptr};
const char* const kTextVertex[] = {
    "#version 130\nout vec4 fcolor,tc;\nin vec4 pos,color,texcoord;\nvoid main(){gl_Position = pos;tc = texcoord;fcolor "
    "= color;}",
    nullptr};
const char* const kTextFragment[] = {
    "#version 130\nin vec4 fcolor,tc;out vec4 outcolor;uniform sampler2D image;void main(){outcolor = "
    "vec4(fcolor.rgb, fcolor.a*texture(image,tc.xy).r);}",
    nullptr};
const char* const kTextAttributes[] = {"pos", "texcoord", "color", nullptr};

void SetImageUniform(GLuint program) {
  grixgl.glUseProgram(program);
  grixgl.glUniform1i(grixgl.glGetUniformLocation(program, "image"), 0);
  grixgl.glUseProgram(0);
}

GLuint CompileShader(GLenum kind, const char* const* sources, const char* kindName) {
  if (!grixgl.glCreateShader) grix_fatal("No OpenGL shader support");
  const GLuint shader = grixgl.glCreateShader(kind);
  if (!shader) grix_fatal("Couldn't allocate shader object");
  GLsizei count = 0;
  while (sources[count]) ++count;
  grixgl.glShaderSource(shader, count, sources, nullptr);
  grixgl.glCompileShader(shader);
  GLint compiled = 0;
  grixgl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    char message[1024];
    const int prefix = std::snprintf(message, sizeof message, "Compile error for %s shader: ", kindName);
    grixgl.glGetShaderInfoLog(shader, static_cast<GLsizei>(sizeof message - prefix), nullptr, message + prefix);
    grixgl.glDeleteShader(shader);
    grix_fatal("%s", message);
  }
  return shader;
}

void DebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*) {
  if (type == GL_DEBUG_TYPE_PERFORMANCE && severity == GL_DEBUG_SEVERITY_LOW) return;
  std::fprintf(stderr, "%s\n", message);
}

// Renderers that draw on the processor.
bool IsSoftwareRenderer(const char* renderer) {
  return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                      std::strstr(renderer, "swrast"));
}

// The key at each place of the main block in the current layout, by its US-layout code.
void BuildKeyPositions(grix_state* state) {
  for (int32_t code = 0; code < 128; ++code) state->key_position[code] = static_cast<uint8_t>(code);
  for (int32_t scancode = 4; scancode <= 57; ++scancode) {
    const int32_t us = grix_key_code(scancode, 0, false);
    const int32_t local = grix_key_code(scancode, UiKeyLayoutCharacter(scancode), false);
    if (us < 128 && local < 128) state->key_position[us] = static_cast<uint8_t>(local);
  }
  state->key_position[10] = GRIX_KEY_RETURN;
}

}  // namespace

bool grixgl_has_extension(const char* extensions, const char* name) {
  const size_t length = std::strlen(name);
  if (extensions) {
    for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name)) {
      const bool starts = at == extensions || at[-1] == ' ';
      const bool ends = at[length] == ' ' || at[length] == 0;
      if (starts && ends) return true;
    }
    return false;
  }
  if (!grixgl.glGetStringi || !grixgl.glGetIntegerv) return false;
  GLint count = 0;
  grixgl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* extension = reinterpret_cast<const char*>(grixgl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (extension && std::strcmp(extension, name) == 0) return true;
  }
  return false;
}

void grixgl_load(grix_clock* clock, grix_state* state) {
  grixgl = {};
  Load(&grixgl.glGetString, "glGetString");
  Load(&grixgl.glGetIntegerv, "glGetIntegerv");
  GLint major = 2, minor = 0;
  if (grixgl.glGetIntegerv) {
    grixgl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    grixgl.glGetIntegerv(GL_MINOR_VERSION, &minor);
  }
  // A context that does not answer the query leaves an error behind.
  if (auto getError = reinterpret_cast<GLenum (*)()>(UiGlGetProcAddress("glGetError")))
    while (getError() != GL_NO_ERROR) {
    }
  const char* extensions = nullptr;
  if (major < 3 && grixgl.glGetString)
    extensions = reinterpret_cast<const char*>(grixgl.glGetString(GL_EXTENSIONS));
  else
    Load(&grixgl.glGetStringi, "glGetStringi");

#define GRIXGL_LOAD(name, gateMajor, gateMinor) \
  if (AtLeast(major, minor, gateMajor, gateMinor)) Load(&grixgl.name, #name);
#define GRIXGL_LOAD_EXTENSION(name, gateMajor, gateMinor, extension, suffixed) \
  if (AtLeast(major, minor, gateMajor, gateMinor))                             \
    Load(&grixgl.name, #name);                                                 \
  else if (grixgl_has_extension(extensions, extension))                        \
    Load(&grixgl.name, suffixed);
  GRIXGL_FIXED_FUNCTIONS(GRIXGL_LOAD)
  GRIXGL_LATER_FUNCTIONS(GRIXGL_LOAD)
  GRIXGL_EXTENSION_FUNCTIONS(GRIXGL_LOAD_EXTENSION)
#undef GRIXGL_LOAD
#undef GRIXGL_LOAD_EXTENSION
  if (AtLeast(major, minor, 2, 0)) {
    Load(&grixgl.glVertexAttribI2sv, "glVertexAttribI2sv");
    Load(&grixgl.glVertexAttribI2usv, "glVertexAttribI2usv");
  }
  if (AtLeast(major, minor, 4, 3)) Load(&grixgl.gl__faststorefence, "gl__faststorefence");

  // The programs are written in GLSL 1.30: an older context has no use for them.
  if (major >= 3 && grixgl.glCreateShader) {
    clock->blit_program = grixgl_link_program(kBlitVertex, kBlitFragment, nullptr);
    SetImageUniform(clock->blit_program);
    clock->text_program = grixgl_link_program(kTextVertex, kTextFragment, kTextAttributes);
    SetImageUniform(clock->text_program);
  }
  state->gl_major = major;
  state->gl_minor = minor;
}

GLuint grixgl_link_program(const char* const* vertex, const char* const* fragment, const char* const* attributes) {
  const GLuint vertexShader = vertex ? CompileShader(GL_VERTEX_SHADER, vertex, "vertex") : 0;
  const GLuint fragmentShader = CompileShader(GL_FRAGMENT_SHADER, fragment, "fragment");
  const GLuint program = grixgl.glCreateProgram ? grixgl.glCreateProgram() : 0;
  if (!program) grix_fatal("Couldn't allocate program object in grixgl_link_program");
  if (vertexShader) grixgl.glAttachShader(program, vertexShader);
  grixgl.glAttachShader(program, fragmentShader);
  for (GLuint k = 0; attributes && attributes[k]; ++k)
    if (*attributes[k]) grixgl.glBindAttribLocation(program, k, attributes[k]);
  grixgl.glLinkProgram(program);
  if (vertexShader) grixgl.glDetachShader(program, vertexShader);
  grixgl.glDetachShader(program, fragmentShader);
  GLint linked = 0;
  grixgl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char message[1024] = "Link error: ";
    const size_t prefix = std::strlen(message);
    grixgl.glGetProgramInfoLog(program, static_cast<GLsizei>(sizeof message - prefix), nullptr, message + prefix);
    grixgl.glDeleteProgram(program);
    grix_fatal("%s", message);
  }
  if (vertexShader) grixgl.glDeleteShader(vertexShader);
  grixgl.glDeleteShader(fragmentShader);
  return program;
}

void grixgl_create_target(grix_clock* clock, grix_state* state, int32_t width, int32_t height, bool linear) {
  grixgl.glGenTextures(1, &clock->target_texture);
  grixgl.glBindTexture(GL_TEXTURE_2D, clock->target_texture);
  if (grixgl.glGenFramebuffers) {
    GLuint framebuffer = 0;
    grixgl.glGenFramebuffers(1, &framebuffer);
    grixgl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    grixgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    grixgl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, clock->target_texture, 0);
    grixgl.glGenRenderbuffers(1, &clock->target_depth);
    grixgl.glBindRenderbuffer(GL_RENDERBUFFER, clock->target_depth);
    grixgl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    grixgl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, clock->target_depth);
    grixgl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    state->framebuffer = static_cast<int32_t>(framebuffer);
  }
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  grixgl.glBindTexture(GL_TEXTURE_2D, 0);
  state->render_width = width;
  state->render_height = height;
}

void grix_init(grix_clock* clock, grix_state* state) {
  const bool softwareAsked = state->software != 0;
  grixgl_load(clock, state);
  const char* renderer = grixgl.glGetString ? reinterpret_cast<const char*>(grixgl.glGetString(GL_RENDERER)) : nullptr;
  state->software = softwareAsked && IsSoftwareRenderer(renderer);
  if (softwareAsked && !state->software)
    grix_message("Warning: You requested software-rendering, but could only find hardware-rendering.");
  BuildKeyPositions(state);
  grix_sound_open(clock, state);
  if (grixgl.glUseProgram) grixgl.glUseProgram(0);
  if (state->gl_debug && grixgl.glDebugMessageCallback) {
    grixgl.glEnable(GL_DEBUG_OUTPUT);
    grixgl.glDebugMessageCallback(DebugMessage, nullptr);
  }
}

void grixgl_begin_frame(grix_clock* clock, grix_state* state) {
  if (grixgl.glUseProgram) grixgl.glUseProgram(0);
  const bool target = state->framebuffer != 0;
  if (target) grixgl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(state->framebuffer));
  if (!state->render_fixed) {
    state->render_width = state->client_width;
    state->render_height = state->client_height;
  } else if (!target) {
    state->render_width = std::min(state->render_width, state->client_width);
    state->render_height = std::min(state->render_height, state->client_height);
  }
  if (target) {
    grixgl.glViewport(0, 0, state->render_width, state->render_height);
  } else {
    const int32_t x = state->render_width < state->client_width ? (state->client_width - state->render_width) / 2 : 0;
    const int32_t y = state->render_height < state->client_height ? (state->client_height - state->render_height) / 2 : 0;
    grixgl.glViewport(x, y, std::min(state->render_width, state->client_width),
                      std::min(state->render_height, state->client_height));
  }
  grixgl.glColor4f(1, 1, 1, 1);
  (void)clock;
}

void grixgl_present(grix_clock* clock, grix_state* state) {
  if (clock->paused || state->quit) return;
  grixgl.glDisable(GL_DEPTH_TEST);
  grixgl.glDisable(GL_CULL_FACE);
  if (state->framebuffer && clock->blit_program) {
    grixgl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    grixgl.glViewport(0, 0, state->client_width, state->client_height);
    grixgl.glUseProgram(clock->blit_program);
    grixgl.glActiveTexture(GL_TEXTURE0);
    grixgl.glBindTexture(GL_TEXTURE_2D, clock->target_texture);
    grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, state->render_nearest ? GL_NEAREST : GL_LINEAR);
    const GLfloat xform[8] = {-1, -1, 1, 1, 0, 0, 1, 1};
    grixgl.glUniform4fv(grixgl.glGetUniformLocation(clock->blit_program, "xform"), 2, xform);
    grixgl.glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    grixgl.glBindTexture(GL_TEXTURE_2D, 0);
    grixgl.glUseProgram(0);
  }
  UiGlPresent(grix_window(), state->swap_interval ? 1 : 0);
}

void grix_poll_pads(grix_clock* clock, grix_state* state) {
  // After a device change the timers count down; when one runs out every number is asked, else only
  // the pads that answered last time.
  bool pollAll = false;
  for (float* timer : {&clock->pad_timer_a, &clock->pad_timer_b}) {
    if (*timer < 0) continue;
    *timer -= clock->frame_time;
    if (*timer < 0) pollAll = true;
  }
  for (int32_t i = 0; i < 4; ++i) {
    grix_pad& pad = state->pads[i];
    if (!pollAll && !pad.connected) continue;
    UiPadState read;
    if (!UiPadRead(i, &read)) {
      pad.connected = 0;
      continue;
    }
    const auto stick = [](int16_t v) { return (v + 32768) / 65535.0f * 2 - 1; };
    const auto trigger = [](uint8_t t) { return (t - 30) / 205.0f; };
    const auto button = [&](uint16_t bit) { return static_cast<uint8_t>((read.buttons & bit) != 0); };
    pad.connected = 1;
    pad.left_x = stick(read.leftX);
    pad.left_y = stick(read.leftY);
    pad.right_x = stick(read.rightX);
    pad.right_y = stick(read.rightY);
    pad.left_shoulder = button(UI_PAD_LEFT_SHOULDER);
    pad.right_shoulder = button(UI_PAD_RIGHT_SHOULDER);
    pad.left_trigger = trigger(read.leftTrigger);
    pad.right_trigger = trigger(read.rightTrigger);
    pad.a = button(UI_PAD_A);
    pad.b = button(UI_PAD_B);
    pad.x = button(UI_PAD_X);
    pad.y = button(UI_PAD_Y);
    pad.start = button(UI_PAD_START);
    pad.back = button(UI_PAD_BACK);
    pad.dpad_right = button(UI_PAD_DPAD_RIGHT);
    pad.dpad_up = button(UI_PAD_DPAD_UP);
    pad.dpad_left = button(UI_PAD_DPAD_LEFT);
    pad.dpad_down = button(UI_PAD_DPAD_DOWN);
  }
}
