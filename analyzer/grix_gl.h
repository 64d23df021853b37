// The OpenGL side of the window layer: the entry-point table loaded by name, each name only where
// the version the driver reports allows it, the two small programs, the render target and present.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "analyzer/grix.h"

// Every entry point the layer may load: name, and the version from which it is asked for.
#define GRIXGL_FIXED_FUNCTIONS(X)                                                                                   \
  X(glPixelStorei, 1, 0) X(glDrawArrays, 1, 0) X(glDrawElements, 1, 0) X(glClear, 1, 0) X(glEnable, 1, 0)            \
  X(glDisable, 1, 0) X(glDepthMask, 1, 0) X(glClearColor, 1, 0) X(glClearDepth, 1, 0) X(glBlendFunc, 1, 0)           \
  X(glDepthFunc, 1, 0) X(glViewport, 1, 0) X(glScissor, 1, 0) X(glPointSize, 1, 0) X(glLineWidth, 1, 0)              \
  X(glPolygonMode, 1, 0) X(glAlphaFunc, 1, 0) X(glFrontFace, 1, 0) X(glNormalPointer, 1, 0) X(glColorPointer, 1, 0)  \
  X(glVertexPointer, 1, 0) X(glTexCoordPointer, 1, 0) X(glEnableClientState, 1, 0) X(glDisableClientState, 1, 0)     \
  X(glBegin, 1, 0) X(glEnd, 1, 0) X(glVertex2i, 1, 0) X(glVertex2iv, 1, 0) X(glVertex3i, 1, 0) X(glVertex3iv, 1, 0)  \
  X(glVertex4i, 1, 0) X(glVertex4iv, 1, 0) X(glVertex2f, 1, 0) X(glVertex2fv, 1, 0) X(glVertex3f, 1, 0)              \
  X(glVertex3fv, 1, 0) X(glVertex4f, 1, 0) X(glVertex4fv, 1, 0) X(glColor3f, 1, 0) X(glColor4f, 1, 0)                \
  X(glColor3ub, 1, 0) X(glColor4ub, 1, 0) X(glColor4ubv, 1, 0) X(glColor4fv, 1, 0) X(glNormal3fv, 1, 0)              \
  X(glNormal3f, 1, 0) X(glMatrixMode, 1, 0) X(glLoadIdentity, 1, 0) X(glPushMatrix, 1, 0) X(glPopMatrix, 1, 0)       \
  X(glMultMatrixf, 1, 0) X(glTranslatef, 1, 0) X(glScalef, 1, 0) X(glRotatef, 1, 0) X(glOrtho, 1, 0)                 \
  X(glFrustum, 1, 0) X(glGetString, 1, 0) X(glGetDoublev, 1, 0) X(glGetFloatv, 1, 0) X(glGetIntegerv, 1, 0)          \
  X(glReadPixels, 1, 0) X(glGetError, 1, 0)                                                                        \
  X(glGenTextures, 1, 1) X(glDeleteTextures, 1, 1) X(glBindTexture, 1, 1) X(glTexImage2D, 1, 1)                      \
  X(glTexSubImage2D, 1, 1)                                                                                          \
  X(glTexParameteri, 1, 1) X(glTexParameteriv, 1, 1) X(glTexCoord1f, 1, 1) X(glTexCoord2f, 1, 1)                    \
  X(glTexCoord2fv, 1, 1) X(glTexCoord3f, 1, 1) X(glTexCoord3fv, 1, 1) X(glTexCoord4f, 1, 1) X(glTexCoord4fv, 1, 1)

#define GRIXGL_LATER_FUNCTIONS(X)                                                                                   \
  X(glActiveTexture, 1, 3) X(glClientActiveTexture, 1, 3) X(glMultiTexCoord1f, 1, 3) X(glMultiTexCoord2f, 1, 3)      \
  X(glMultiTexCoord2fv, 1, 3) X(glMultiTexCoord3fv, 1, 3) X(glMultiTexCoord4fv, 1, 3) X(glMultiTexCoord4f, 1, 3)    \
  X(glGenBuffers, 1, 5) X(glDeleteBuffers, 1, 5) X(glBufferData, 1, 5) X(glBufferSubData, 1, 5)                      \
  X(glBindBuffer, 1, 5) X(glGenQueries, 1, 5) X(glDeleteQueries, 1, 5) X(glBeginQuery, 1, 5) X(glEndQuery, 1, 5)     \
  X(glMapBuffer, 2, 0) X(glUnmapBuffer, 2, 0) X(glShaderSource, 2, 0) X(glCompileShader, 2, 0)                      \
  X(glAttachShader, 2, 0) X(glLinkProgram, 2, 0) X(glUseProgram, 2, 0) X(glGetShaderiv, 2, 0)                       \
  X(glGetShaderInfoLog, 2, 0) X(glGetProgramiv, 2, 0) X(glGetProgramInfoLog, 2, 0) X(glDetachShader, 2, 0)          \
  X(glDeleteShader, 2, 0) X(glDeleteProgram, 2, 0) X(glGetActiveAttrib, 2, 0) X(glCreateShader, 2, 0)               \
  X(glCreateProgram, 2, 0) X(glTexImage3D, 2, 0) X(glTexSubImage3D, 2, 0) X(glCompressedTexImage2D, 2, 0)           \
  X(glCompressedTexImage3D, 2, 0) X(glCompressedTexSubImage3D, 2, 0) X(glGetAttribLocation, 2, 0)                   \
  X(glBindAttribLocation, 2, 0) X(glEnableVertexAttribArray, 2, 0) X(glDisableVertexAttribArray, 2, 0)              \
  X(glVertexAttribPointer, 2, 0) X(glGetUniformLocation, 2, 0) X(glUniform1f, 2, 0) X(glUniform2f, 2, 0)             \
  X(glUniform3f, 2, 0) X(glUniform4f, 2, 0) X(glUniform1i, 2, 0) X(glUniform2i, 2, 0) X(glUniform3i, 2, 0)           \
  X(glUniform4i, 2, 0) X(glUniform1ui, 2, 0) X(glUniform2ui, 2, 0) X(glUniform3ui, 2, 0) X(glUniform4ui, 2, 0)       \
  X(glUniform1fv, 2, 0) X(glUniform2fv, 2, 0) X(glUniform3fv, 2, 0) X(glUniform4fv, 2, 0) X(glUniform4iv, 2, 0)      \
  X(glUniform4uiv, 2, 0) X(glUniformMatrix4fv, 2, 0) X(glVertexAttrib1fv, 2, 0) X(glVertexAttrib2fv, 2, 0)           \
  X(glVertexAttrib3fv, 2, 0) X(glVertexAttrib4fv, 2, 0) X(glVertexAttribI1iv, 2, 0) X(glVertexAttribI2iv, 2, 0)      \
  X(glVertexAttribI3iv, 2, 0) X(glVertexAttribI4iv, 2, 0) X(glVertexAttribI1uiv, 2, 0) X(glVertexAttribI2uiv, 2, 0)  \
  X(glVertexAttribI3uiv, 2, 0) X(glVertexAttribI4uiv, 2, 0) X(glVertexAttribI1i, 2, 0) X(glVertexAttribI1ui, 2, 0)   \
  X(glVertexAttrib2f, 2, 0) X(glVertexAttribI2i, 2, 0) X(glVertexAttribI2ui, 2, 0) X(glVertexAttrib3f, 2, 0)         \
  X(glVertexAttribI3i, 2, 0) X(glVertexAttribI3ui, 2, 0) X(glVertexAttrib4f, 2, 0) X(glVertexAttribI4i, 2, 0)        \
  X(glVertexAttribI4ui, 2, 0) X(glVertexAttrib4Nub, 2, 0) X(glVertexAttrib4Nubv, 2, 0) X(glVertexAttribI4sv, 2, 0)     \
  X(glVertexAttribI4usv, 2, 0)                                                                                     \
  X(glTexBuffer, 3, 0) X(glGenerateMipmap, 3, 0) X(glGenFramebuffers, 3, 0) X(glDeleteFramebuffers, 3, 0)            \
  X(glBindFramebuffer, 3, 0) X(glFramebufferRenderbuffer, 3, 0) X(glRenderbufferStorage, 3, 0)                      \
  X(glGenRenderbuffers, 3, 0) X(glBindRenderbuffer, 3, 0) X(glFramebufferTexture2D, 3, 0)                           \
  X(glDispatchCompute, 4, 3) X(glBindImageTexture, 4, 3) X(glGetIntegeri_v, 4, 3)

// Entry points that older versions may offer through an extension under a suffixed name.
#define GRIXGL_EXTENSION_FUNCTIONS(X)                                                                               \
  X(glFramebufferTexture, 3, 2, "GL_ARB_geometry_shader4", "glFramebufferTextureARB")                               \
  X(glGetQueryObjectiv, 3, 3, "GL_ARB_timer_query", "glGetQueryObjectivARB")                                       \
  X(glGetQueryObjectui64v, 3, 3, "GL_ARB_timer_query", "glGetQueryObjectui64vARB")                                 \
  X(glDebugMessageCallback, 4, 3, "GL_ARB_debug_output", "glDebugMessageCallbackARB")                               \
  X(glBufferStorage, 4, 4, "GL_ARB_buffer_storage", "glBufferStorageARB")                                           \
  X(glClipControl, 4, 5, "GL_ARB_clip_control", "glClipControlARB")

struct grixgl_table {
#define GRIXGL_SLOT(name, major, minor) decltype(&::name) name;
#define GRIXGL_EXTENSION_SLOT(name, major, minor, extension, suffixed) decltype(&::name) name;
  GRIXGL_FIXED_FUNCTIONS(GRIXGL_SLOT)
  GRIXGL_LATER_FUNCTIONS(GRIXGL_SLOT)
  GRIXGL_EXTENSION_FUNCTIONS(GRIXGL_EXTENSION_SLOT)
#undef GRIXGL_SLOT
#undef GRIXGL_EXTENSION_SLOT
  decltype(&::glGetStringi) glGetStringi;
  // Asked for by these names, which drivers do not offer: their slots stay null.
  void (*glVertexAttribI2sv)();
  void (*glVertexAttribI2usv)();
  void (*gl__faststorefence)();
};

// The table of the current context (null slots for what the driver lacks).
extern grixgl_table grixgl;

// Loads the table for the current context and stores the version obtained in the state; the two
// programs are built when the context is OpenGL 3.0 or later.
void grixgl_load(grix_clock* clock, grix_state* state);
// The rest of the layer's set-up after the window: the table, the renderer check, the key table,
// the swap interval, debug output and sound.
void grix_init(grix_clock* clock, grix_state* state);
// Whether an extension is offered: in the space-separated list of an older context, or (without one)
// among the glGetStringi names.
bool grixgl_has_extension(const char* extensions, const char* name);
// Compiles and links a program from null-terminated lists of sources and an optional list of
// attribute names bound to locations 0, 1, ...; every failure is fatal.
GLuint grixgl_link_program(const char* const* vertex, const char* const* fragment, const char* const* attributes);
// The off-screen render target of a size.
void grixgl_create_target(grix_clock* clock, grix_state* state, int32_t width, int32_t height, bool linear);
// The frame's GL state before the program draws: the render target bound, the viewport, white.
void grixgl_begin_frame(grix_clock* clock, grix_state* state);
// Text in the debug font at (x, y) of the virtual-size area (y downwards), with a shadow.
void grixgl_debug_text(int32_t x, int32_t y, const char* text, uint8_t red, uint8_t green, uint8_t blue);
// Reads the game controllers when their timers say so.
void grix_poll_pads(grix_clock* clock, grix_state* state);
