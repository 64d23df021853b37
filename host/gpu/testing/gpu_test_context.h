// Tests and benchmarks only: an OpenGL 3.3 core context current on this thread, in a hidden SDL
// window on an X server of the caller's own (Xvfb, where Mesa draws with llvmpipe), and a float
// framebuffer to draw into and read back exactly.
#pragma once

#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/gpu/gpu_presenter.h"

struct GpuTestContext {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::string problem;  // why there is no context

  // On the display (":N"): a 3.3 core context, or the reason in problem.
  explicit GpuTestContext(const std::string& display) {
    // Mesa's libraries stay loaded to the end, so that a sanitizer build can name what they keep to
    // the end of the process instead of reporting unknown code.
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(library, RTLD_NOW | RTLD_NODELETE);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      problem = std::string("SDL cannot reach the X server: ") + SDL_GetError();
      return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window = SDL_CreateWindow("gpu test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window) gl = SDL_GL_CreateContext(window);
    if (!gl || SDL_GL_MakeCurrent(window, gl) != 0 || !GpuContextReady())
      problem = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
  }
  ~GpuTestContext() {
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// A GL_RGBA32F colour attachment of width x height, bound as the draw and read framebuffer.
struct GpuFloatTarget {
  GLuint framebuffer = 0, texture = 0;
  int32_t width, height;
  GpuFloatTarget(int32_t w, int32_t h) : width(w), height(h) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, w, h);
  }
  ~GpuFloatTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }
  bool Complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
  void Clear(float r, float g, float b, float a) {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // R, G, B, A per pixel, top row first (glReadPixels gives rows bottom-up).
  std::vector<float> Read() const {
    std::vector<float> rows(size_t(width) * height * 4), top(rows.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rows.data());
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(&rows[size_t(height - 1 - y) * width * 4], width * 4, &top[size_t(y) * width * 4]);
    return top;
  }
};
