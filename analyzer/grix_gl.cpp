// Loading OpenGL by name, the layer's programs, the render target and the present.
#include "analyzer/grix_gl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzer/ana_font.h"

// Fills the table of OpenGL entry points by name and draws what the layer itself puts on screen:
// the scaled render target, the magnifier, the console and the frame-time text. Set-up runs
// through grix_init, which loads the table and builds the programs and debug font before sound and
// debug output start. Each frame, grixgl_begin_frame picks the framebuffer and viewport, the
// program draws, and grixgl_present copies the target to the window, adds the overlays and swaps.
// The steps share the table, the font texture and the clock's program and target names, where zero
// means that there is none. Game controllers are polled here as well.
grixgl_table grixgl = {};

namespace {

// The slot's own type supplies the function signature, so the name must belong to that same
// function; nothing checks the match.
template <class T>
void Load(T* slot, const char* name) {
  *slot = reinterpret_cast<T>(UiGlGetProcAddress(name));
}

// The minor number counts only when the majors are equal: 3.0 passes a 2.1 gate, 2.0 does not.
bool AtLeast(int32_t major, int32_t minor, int32_t gateMajor, int32_t gateMinor) {
  return major > gateMajor || (major == gateMajor && minor >= gateMinor);
}

// Needs no vertex buffer: gl_VertexID picks one of four box corners, in the order a triangle fan
// wants. xform[0] holds two opposite corners of the destination in device coordinates, xform[1]
// the matching corners in the texture.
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
// Only the red channel is read, as coverage that scales the colour's alpha, so the font texture
// must be a red one when this program draws.
const char* const kTextFragment[] = {
    "#version 130\nin vec4 fcolor,tc;out vec4 outcolor;uniform sampler2D image;void main(){outcolor = "
    "vec4(fcolor.rgb, fcolor.a*texture(image,tc.xy).r);}",
    nullptr};
// The place in this list is the attribute location: pos 0, texcoord 1, color 2. DebugQuads::Vertex
// passes these numbers directly, so the two must change together.
const char* const kTextAttributes[] = {"pos", "texcoord", "color", nullptr};

// glUniform1i writes to the program in use, hence the bind around it. Unit 0 is the unit that the
// drawing code makes active before binding its texture.
void SetImageUniform(GLuint program) {
  grixgl.glUseProgram(program);
  grixgl.glUniform1i(grixgl.glGetUniformLocation(program, "image"), 0);
  grixgl.glUseProgram(0);
}

// Returns a compiled shader or ends the process, so callers need no check. The source list ends
// with a null pointer; the strings are zero-terminated, which is why no lengths are passed.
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
    // The prefix length is where the driver's log begins. For "vertex" it is 33 characters,
    // leaving 991 bytes for the log and its terminator.
    const int prefix = std::snprintf(message, sizeof message, "Compile error for %s shader: ", kindName);
    grixgl.glGetShaderInfoLog(shader, static_cast<GLsizei>(sizeof message - prefix), nullptr, message + prefix);
    grixgl.glDeleteShader(shader);
    // The log goes through "%s" because it may itself contain percent signs.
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
  // A null name counts as not being a software renderer.
  return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                      std::strstr(renderer, "swrast"));
}

// The key at each place of the main block in the current layout, by its US-layout code.
void BuildKeyPositions(grix_state* state) {
  // Starts from the identity, so a code the scan below does not reach stands for itself.
  for (int32_t code = 0; code < 128; ++code) state->key_position[code] = static_cast<uint8_t>(code);
  for (int32_t scancode = 4; scancode <= 57; ++scancode) {
    // Passing 0 for the character leaves out the current layout and gives the US code; the second
    // call uses the layout's character. If a layout has A where the US one has Q, the entry for Q
    // receives A's code.
    const int32_t us = grix_key_code(scancode, 0, false);
    const int32_t local = grix_key_code(scancode, UiKeyLayoutCharacter(scancode), false);
    // Keys without a state of their own report 4096 and up; the test keeps them from indexing past
    // the table or being cut down to a byte.
    if (us < 128 && local < 128) state->key_position[us] = static_cast<uint8_t>(local);
  }
  // Set after the scan, so that entry 10 means Return whatever the loop left there.
  state->key_position[10] = GRIX_KEY_RETURN;
}

// The debug font: a single-channel texture (red for the text program, alpha for fixed-function
// drawing) whose last texel is opaque, so that plain boxes can be drawn with it bound.
GLuint debugFontTexture = 0;
AnaGlyph debugGlyphs[GRIX_DEBUG_GLYPH_COUNT];
// This is 127.5 / 128, the centre of the last texel in a row or column of the 128-texel font
// image. Changing the image's side means changing this value too.
constexpr float kOpaqueTexel = 0.99609375f;

// The channel must suit the way DebugQuads will draw: the text program reads red, while
// fixed-function texturing needs alpha so that the vertex colour keeps its own red, green and
// blue.
void CreateDebugFont(bool red) {
  constexpr int32_t side = 128;
  std::vector<uint8_t> image(side * side);
  AnaFontUnpack(kGrixDebugFont, debugGlyphs, image.data(), side, GRIX_DEBUG_GLYPH_COUNT);
  // The texel that kOpaqueTexel points at; it is set after unpacking so that the font data cannot
  // overwrite it.
  image.back() = 255;
  grixgl.glGenTextures(1, &debugFontTexture);
  grixgl.glBindTexture(GL_TEXTURE_2D, debugFontTexture);
  grixgl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  grixgl.glTexImage2D(GL_TEXTURE_2D, 0, red ? GL_R8 : GL_ALPHA, side, side, 0, red ? GL_RED : GL_ALPHA, GL_UNSIGNED_BYTE,
                      image.data());
  if (grixgl.glGenerateMipmap) grixgl.glGenerateMipmap(GL_TEXTURE_2D);
  // A mipmap filter on a texture without its smaller levels makes the texture incomplete, so plain
  // linear filtering is used when the levels cannot be generated.
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, grixgl.glGenerateMipmap ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  grixgl.glBindTexture(GL_TEXTURE_2D, 0);
}

// Quads in the debug font over an area of width x height pixels (y downwards), one list between
// Begin and End: through the text program when there is one, else fixed-function with identity
// matrices. Nothing is drawn without glBegin.
class DebugQuads {
 public:
  // The program is taken once here, so Begin, Vertex and End follow the same path even if the
  // clock's record changes between them.
  DebugQuads(const grix_clock* clock, float width, float height)
      : program_(clock->text_program), width_(width), height_(height) {}
  // On false no GL state has been touched and no list is open, so the caller must then skip both
  // the quads and End.
  bool Begin() {
    if (!grixgl.glBegin || !debugFontTexture || width_ <= 0 || height_ <= 0) return false;
    grixgl.glDisable(GL_DEPTH_TEST);
    grixgl.glDisable(GL_CULL_FACE);
    if (program_) {
      grixgl.glUseProgram(program_);
    } else {
      for (GLenum matrix : {GL_PROJECTION, GL_MODELVIEW}) {
        grixgl.glMatrixMode(matrix);
        // Saves the program's own matrix; End pops both stacks, so each successful Begin needs its
        // End.
        grixgl.glPushMatrix();
        grixgl.glLoadIdentity();
      }
      grixgl.glEnable(GL_TEXTURE_2D);
    }
    if (grixgl.glActiveTexture) grixgl.glActiveTexture(GL_TEXTURE0);
    grixgl.glBindTexture(GL_TEXTURE_2D, debugFontTexture);
    grixgl.glEnable(GL_BLEND);
    grixgl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Comes last because GL accepts little besides vertex data between glBegin and glEnd;
    // textures, blending and programs have to be set by now.
    grixgl.glBegin(GL_QUADS);
    return true;
  }
  void End() {
    // Closes the list before any state is put back, since those calls are errors inside it. Depth
    // testing and culling, which Begin turned off, stay off.
    grixgl.glEnd();
    grixgl.glDisable(GL_BLEND);
    grixgl.glBindTexture(GL_TEXTURE_2D, 0);
    if (program_) {
      grixgl.glUseProgram(0);
      return;
    }
    grixgl.glDisable(GL_TEXTURE_2D);
    for (GLenum matrix : {GL_PROJECTION, GL_MODELVIEW}) {
      grixgl.glMatrixMode(matrix);
      grixgl.glPopMatrix();
    }
  }
  // The corners run round the rectangle from the top left, as GL_QUADS requires. Begin disables
  // culling, so the winding does not matter.
  void Quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1, const uint8_t colour[4]) {
    Vertex(x0, y0, s0, t0, colour);
    Vertex(x1, y0, s1, t0, colour);
    Vertex(x1, y1, s1, t1, colour);
    Vertex(x0, y1, s0, t1, colour);
  }
  // One line break moves 18 pixels down; spaces before the first other character advance as "0"
  // does, so that right-aligned numbers line up.
  void Text(float x, float y, const char* text, const uint8_t colour[4]) {
    float pen = x;
    bool leading = true;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
      // The top bit is dropped, so bytes of 128 and up are drawn as the ASCII character they fold
      // to.
      const int32_t code = *c & 127;
      if (code == '\n') {
        pen = x;
        y += 18;
        continue;
      }
      // Other control characters draw nothing and do not move the pen.
      if (code < 32) continue;
      if (code == ' ' && leading) {
        pen += debugGlyphs['0' - 32].advanceF;
        continue;
      }
      // A line break does not set this back, so the digit-wide spaces apply only before the first
      // glyph of the whole text.
      leading = false;
      const AnaGlyph& g = debugGlyphs[code - 32];
      Quad(pen + g.hx0, y + g.hy0, pen + g.hx1, y + g.hy1, g.hs0, g.ht0, g.hs1, g.ht1, colour);
      pen += g.advanceF;
    }
  }
  // The text with its shadow: black at alpha 63 three quarters of a pixel down and right, then the text.
  void ShadowedText(float x, float y, const char* text, uint8_t red, uint8_t green, uint8_t blue) {
    const uint8_t shadow[4] = {0, 0, 0, 63}, colour[4] = {red, green, blue, 255};
    // The shadow goes first: with depth testing off, later quads cover earlier ones.
    Text(x + 0.75f, y + 0.75f, text, shadow);
    Text(x, y, text, colour);
  }

 private:
  void Vertex(float px, float py, float s, float t, const uint8_t colour[4]) {
    // Maps pixels to device coordinates and turns y over: in an area 200 wide and 100 high, (0, 0)
    // becomes (-1, 1) and (100, 50) becomes (0, 0).
    const float x = 2 * px / width_ - 1, y = 1 - 2 * py / height_;
    if (program_) {
      grixgl.glVertexAttrib4Nub(2, colour[0], colour[1], colour[2], colour[3]);
      grixgl.glVertexAttrib2f(1, s, t);
      // Attribute 0 completes the vertex in immediate mode, as glVertex does, so colour and
      // texture position must be given before it.
      grixgl.glVertexAttrib2f(0, x, y);
    } else {
      grixgl.glColor4ub(colour[0], colour[1], colour[2], colour[3]);
      grixgl.glTexCoord2f(s, t);
      grixgl.glVertex2f(x, y);
    }
  }
  GLuint program_;
  float width_, height_;
};

// Shadowed text in the debug font at (x, y) of an area of width x height pixels (y downwards).
void DrawShadowedText(const grix_clock* clock, int32_t width, int32_t height, int32_t x, int32_t y, const char* text,
                      uint8_t red, uint8_t green, uint8_t blue) {
  DebugQuads quads(clock, static_cast<float>(width), static_cast<float>(height));
  if (!quads.Begin()) return;
  quads.ShadowedText(static_cast<float>(x), static_cast<float>(y), text, red, green, blue);
  quads.End();
}

// The debug console: 16 lines of 80 characters over a black box at alpha 96, at the bottom of the
// virtual-size area, the last line lowest.
constexpr int32_t kConsoleLines = 16, kConsoleColumns = 80, kConsoleLineStep = 16;
// The extra byte is for the terminating zero at which Text stops.
char consoleLines[kConsoleLines][kConsoleColumns + 1];

void DrawConsole(const grix_clock* clock, const grix_state* state) {
  const float width = static_cast<float>(state->virtual_width), height = static_cast<float>(state->virtual_height);
  DebugQuads quads(clock, width, height);
  if (!quads.Begin()) return;
  const uint8_t box[4] = {0, 0, 0, 96};
  // The box takes 16 x 16 + 4 = 260 pixels: in an area 720 high it starts at 460, with the lines
  // at 462, 478 and so on down to 702.
  const float top = height - kConsoleLines * kConsoleLineStep - 4;
  // All corners use the opaque texel, so the box has exactly the alpha of its colour, and it can
  // share one list with the text that is drawn over it.
  quads.Quad(0, top, width, height, kOpaqueTexel, kOpaqueTexel, kOpaqueTexel, kOpaqueTexel, box);
  const uint8_t white[4] = {255, 255, 255, 255};
  for (int32_t line = 0; line < kConsoleLines; ++line)
    quads.Text(4, top + 2 + line * kConsoleLineStep, consoleLines[line], white);
  quads.End();
}

// The render target drawn over a destination rectangle from a source rectangle (normalised device
// coordinates, then texture coordinates).
void Blit(const grix_clock* clock, const GLfloat xform[8]) {
  // Sets the uniform of the program in use, so the caller must have blit_program current and the
  // target texture bound on unit 0. The eight floats are the shader's two vec4s.
  grixgl.glUniform4fv(grixgl.glGetUniformLocation(clock->blit_program, "xform"), 2, xform);
  grixgl.glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// A square of the magnifier's size round the cursor (kept inside the window) showing the render target
// zoomed and unfiltered, in a frame 3 % larger of the target's clamped edge texel.
void DrawMagnifier(const grix_clock* clock, const grix_state* state) {
  const float w = static_cast<float>(state->client_width), h = static_cast<float>(state->client_height);
  const float size = static_cast<float>(state->magnifier_size), zoom = state->magnifier_zoom;
  // Guards the divisions below; a lens without size or zoom draws nothing.
  if (w <= 0 || h <= 0 || size <= 0 || zoom <= 0) return;
  // The client mouse: the lens follows the pointer over the window whatever the render size.
  const float mx = state->client_mouse_x / w, my = 1 - state->client_mouse_y / h;
  // Half extents as fractions of the window: hx and hy for the lens on screen, sx and sy for the
  // part of the target it shows. A 200-pixel lens at zoom 4 in a 1000-pixel window has hx 0.1 and
  // sx 0.025.
  const float hx = size / w / 2, hy = size / h / 2, sx = size / zoom / w / 2, sy = size / zoom / h / 2;
  // Only the lens is held inside the window; the source stays centred on the pointer. With the
  // numbers above and the pointer at pixel 50, the lens covers pixels 0 to 200 and shows 25 to 75.
  // If the lens is larger than the window, the outer max wins and pins it to the left or bottom
  // edge.
  const float cx = std::max(hx, std::min(mx, 1 - hx)), cy = std::max(hy, std::min(my, 1 - hy));
  const auto device = [](float v) { return 2 * v - 1; };
  const GLfloat frame[8] = {device(cx - 1.03f * hx), device(cy - 1.03f * hy), device(cx + 1.03f * hx),
                            device(cy + 1.03f * hy), -1, -1, -1, -1};
  Blit(clock, frame);
  // Left on the texture afterwards; grixgl_present sets the filter again before its next full
  // blit.
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const GLfloat lens[8] = {device(cx - hx), device(cy - hy), device(cx + hx), device(cy + hy),
                           mx - sx,         my - sy,         mx + sx,         my + sy};
  Blit(clock, lens);
}

}  // namespace

// Positions are in the virtual size, not in client pixels. Before grix_open there is no state and
// the call does nothing.
void grixgl_debug_text(int32_t x, int32_t y, const char* text, uint8_t red, uint8_t green, uint8_t blue) {
  const grix_state* state = grix_the_state();
  if (state) DrawShadowedText(grix_the_clock(), state->virtual_width, state->virtual_height, x, y, text, red, green, blue);
}

// A non-null list is searched as one space-separated string; a null one means asking the context
// for its extensions by index, for which glGetStringi must already be loaded.
bool grixgl_has_extension(const char* extensions, const char* name) {
  const size_t length = std::strlen(name);
  if (extensions) {
    for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name)) {
      // A hit must be a whole word: looking for GL_EXT_texture must not succeed on
      // GL_EXT_texture3D. After a partial hit the search goes on one character later.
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
  // Clears pointers from an earlier load, so an entry that this context does not offer reads as
  // null.
  grixgl = {};
  Load(&grixgl.glGetString, "glGetString");
  Load(&grixgl.glGetIntegerv, "glGetIntegerv");
  // The version queries exist only from OpenGL 3.0 on; an older context leaves these variables
  // alone and is treated as 2.0.
  GLint major = 2, minor = 0;
  if (grixgl.glGetIntegerv) {
    grixgl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    grixgl.glGetIntegerv(GL_MINOR_VERSION, &minor);
  }
  // A context that does not answer the query leaves an error behind.
  if (auto getError = reinterpret_cast<GLenum (*)()>(UiGlGetProcAddress("glGetError")))
    while (getError() != GL_NO_ERROR) {
    }
  // Stays null from version 3 on, which sends grixgl_has_extension to the indexed query instead.
  const char* extensions = nullptr;
  if (major < 3 && grixgl.glGetString)
    extensions = reinterpret_cast<const char*>(grixgl.glGetString(GL_EXTENSIONS));
  else
    Load(&grixgl.glGetStringi, "glGetStringi");

// Below its gate a function is not looked up and its entry stays null; code that can do without it
// tests the pointer.
#define GRIXGL_LOAD(name, gateMajor, gateMinor) \
  if (AtLeast(major, minor, gateMajor, gateMinor)) Load(&grixgl.name, #name);
// The core name is used when the version has it, otherwise the extension's suffixed name goes into
// the same slot, so callers need not know which one they got.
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
  // Has to follow the linking above, because whether there is a text program decides the texture's
  // channel.
  if (grixgl.glGenTextures) CreateDebugFont(clock->text_program != 0);
}

// A null vertex list links a fragment stage alone; the fragment list is required. Like
// CompileShader it returns a usable name or ends the process.
GLuint grixgl_link_program(const char* const* vertex, const char* const* fragment, const char* const* attributes) {
  const GLuint vertexShader = vertex ? CompileShader(GL_VERTEX_SHADER, vertex, "vertex") : 0;
  const GLuint fragmentShader = CompileShader(GL_FRAGMENT_SHADER, fragment, "fragment");
  const GLuint program = grixgl.glCreateProgram ? grixgl.glCreateProgram() : 0;
  if (!program) grix_fatal("Couldn't allocate program object in grixgl_link_program");
  if (vertexShader) grixgl.glAttachShader(program, vertexShader);
  grixgl.glAttachShader(program, fragmentShader);
  // Locations bound here take effect only at the link, so this must come before it. An entry with
  // no characters is passed over but still uses up its number.
  for (GLuint k = 0; attributes && attributes[k]; ++k)
    if (*attributes[k]) grixgl.glBindAttribLocation(program, k, attributes[k]);
  grixgl.glLinkProgram(program);
  // Once detached, the shader objects are really freed by the deletes below; while attached they
  // would live on with the program.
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

// Leaves the framebuffer's name in the state, which is what grixgl_begin_frame and grixgl_present
// test to see whether there is a target. Both bindings it changes, texture and framebuffer, end at
// 0.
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
    // A framebuffer object does not borrow the window's depth buffer; without this attachment
    // depth testing would have no effect in the target.
    grixgl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    grixgl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, clock->target_depth);
    grixgl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    state->framebuffer = static_cast<int32_t>(framebuffer);
  }
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Clamping is what makes coordinates of -1 give the edge texel, on which the magnifier's frame
  // relies; with repeat they would wrap round.
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  grixgl.glBindTexture(GL_TEXTURE_2D, 0);
  state->render_width = width;
  state->render_height = height;
}

void grix_init(grix_clock* clock, grix_state* state) {
  // Kept aside because the field is about to be overwritten with the result: 1 only if software
  // was asked for and the renderer's name is a software one.
  const bool softwareAsked = state->software != 0;
  grixgl_load(clock, state);
  const char* renderer = grixgl.glGetString ? reinterpret_cast<const char*>(grixgl.glGetString(GL_RENDERER)) : nullptr;
  state->software = softwareAsked && IsSoftwareRenderer(renderer);
  if (softwareAsked && !state->software)
    grix_message("Warning: You requested software-rendering, but could only find hardware-rendering.");
  BuildKeyPositions(state);
  grix_sound_open(clock, state);
  if (grixgl.glUseProgram) grixgl.glUseProgram(0);
  // Installed after loading, so messages raised while the programs and the font were made are not
  // reported through it.
  if (state->gl_debug && grixgl.glDebugMessageCallback) {
    grixgl.glEnable(GL_DEBUG_OUTPUT);
    grixgl.glDebugMessageCallback(DebugMessage, nullptr);
  }
}

void grixgl_begin_frame(grix_clock* clock, grix_state* state) {
  // The magnifier draws from a render target: one of the client's size is made the first time it is held.
  if (state->magnifier_held && !state->framebuffer && clock->blit_program)
    grixgl_create_target(clock, state, state->client_width, state->client_height, !state->render_nearest);
  // The fixed-function colour and matrices apply only with no program in use.
  if (grixgl.glUseProgram) grixgl.glUseProgram(0);
  const bool target = state->framebuffer != 0;
  // Stays bound while the program draws; grixgl_present switches back to the window's framebuffer.
  if (target) grixgl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(state->framebuffer));
  if (!state->render_fixed) {
    state->render_width = state->client_width;
    state->render_height = state->client_height;
  } else if (!target) {
    // Drawing straight to the window, a fixed size cannot exceed the client area, so it is cut
    // down to fit.
    state->render_width = std::min(state->render_width, state->client_width);
    state->render_height = std::min(state->render_height, state->client_height);
  }
  if (target) {
    grixgl.glViewport(0, 0, state->render_width, state->render_height);
  } else {
    // Centres a smaller image: 960 pixels in a client width of 1280 start at x = 160.
    const int32_t x = state->render_width < state->client_width ? (state->client_width - state->render_width) / 2 : 0;
    const int32_t y = state->render_height < state->client_height ? (state->client_height - state->render_height) / 2 : 0;
    grixgl.glViewport(x, y, std::min(state->render_width, state->client_width),
                      std::min(state->render_height, state->client_height));
  }
  // The debug text leaves its last colour set, which would otherwise tint untinted fixed-function
  // drawing in the new frame.
  grixgl.glColor4f(1, 1, 1, 1);
}

void grixgl_present(grix_clock* clock, grix_state* state) {
  // A paused or closing window gets neither overlays nor a swap, and the console key is not looked
  // at.
  if (clock->paused || state->quit) return;
  grixgl.glDisable(GL_DEPTH_TEST);
  grixgl.glDisable(GL_CULL_FACE);
  if (state->framebuffer && clock->blit_program) {
    grixgl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    grixgl.glViewport(0, 0, state->client_width, state->client_height);
    grixgl.glUseProgram(clock->blit_program);
    grixgl.glActiveTexture(GL_TEXTURE0);
    grixgl.glBindTexture(GL_TEXTURE_2D, clock->target_texture);
    // Set on each present, because the magnifier leaves nearest filtering behind and the program
    // may change render_nearest between frames.
    grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, state->render_nearest ? GL_NEAREST : GL_LINEAR);
    // The full device square, then the full texture.
    const GLfloat whole[8] = {-1, -1, 1, 1, 0, 0, 1, 1};
    Blit(clock, whole);
    // Must run while the blit program and the target texture are still bound, since it uses both.
    if (state->magnifier_held) DrawMagnifier(clock, state);
    grixgl.glBindTexture(GL_TEXTURE_2D, 0);
    grixgl.glUseProgram(0);
  }
  // The overlays cover the whole client area.
  grixgl.glViewport(0, 0, state->client_width, state->client_height);
  const int32_t consoleKey = state->console_key;
  // The range test protects the 128-entry key table and lets 0 mean no console key. The pressed
  // flag belongs to one frame, so a second present in that frame would toggle the console again.
  if (consoleKey > 0 && consoleKey < 128 && state->keys[consoleKey].pressed) state->console_shown = !state->console_shown;
  if (state->console_shown) DrawConsole(clock, state);
  if (state->frame_time_text) {
    char text[64];
    std::snprintf(text, sizeof text, "Frame time: %5.2fms", state->frame_time * 1000.0);
    DrawShadowedText(clock, state->client_width, state->client_height, 10, 10, text, 255, 255, 255);
  }
  // The swap interval is used as a switch here: any value other than 0 is passed on as 1.
  UiGlPresent(grix_window(), state->swap_interval ? 1 : 0);
}

void grix_poll_pads(grix_clock* clock, grix_state* state) {
  // After a device change the timers count down; when one runs out every number is asked, else only
  // the pads that answered last time.
  bool pollAll = false;
  for (float* timer : {&clock->pad_timer_a, &clock->pad_timer_b}) {
    // A negative timer is stopped. One at 0.05 s with frames of 0.02 s goes to 0.03, 0.01 and
    // -0.01, asks for all pads on that third frame and then rests.
    if (*timer < 0) continue;
    *timer -= clock->frame_time;
    if (*timer < 0) pollAll = true;
  }
  for (int32_t i = 0; i < 4; ++i) {
    grix_pad& pad = state->pads[i];
    if (!pollAll && !pad.connected) continue;
    UiPadState read;
    if (!UiPadRead(i, &read)) {
      // Only the flag is cleared; sticks and buttons keep their last values, so readers must check
      // connected first.
      pad.connected = 0;
      continue;
    }
    // Spreads the 16-bit range evenly over -1 to 1: -32768 gives -1 and 32767 gives 1. A centred 0
    // gives about 0.000015, so a test for exact zero does not detect rest.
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
