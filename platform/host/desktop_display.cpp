#include "platform/host/desktop_display.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/desktop_view.h"

namespace lilypads::desktop {

namespace {

constexpr const char* window_title = "LILYPADS";

// SDL's drivers that show nothing to anybody; SDL falls back to them silently when it finds no
// display.
constexpr std::array<std::string_view, 3> invisible_video_drivers = {"offscreen", "dummy", "evdev"};

// OpenGL drivers that draw on the CPU (Mesa's, as on a virtual X server): with them SDL's own
// software renderer draws the same picture for a fraction of the CPU time.
constexpr std::array<const char*, 3> software_gl_renderers = {"llvmpipe", "softpipe",
                                                              "Software Rasterizer"};

// Larger than any prescaled picture for a real display.
constexpr int unlimited_texture_size = 1 << 16;

// Where the screen's pixels go first: 320 x 200, one texel per pixel.
constexpr Uint32 texture_format = SDL_PIXELFORMAT_ARGB8888;

struct Display {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* screen_texture = nullptr;     // the screen, one texel per pixel, scaled nearest
  SDL_Texture* prescaled_texture = nullptr;  // the screen repeated a whole number of times,
                                             // scaled linearly to the final size
  bool has_render_targets = false;
  int max_texture_size = 0;
  ViewLayout layout;
  Framebuffer picture{};
  std::array<std::uint32_t, screen_pixel_count> argb{};
  bool layout_stale = true;   // the output's size may have changed
  bool picture_stale = true;  // the textures do not hold the picture yet
  bool needs_present = true;  // the window must be drawn again
};

Display display;

bool is_invisible_driver(std::string_view driver) {
  for (const std::string_view invisible : invisible_video_drivers) {
    if (driver == invisible) return true;
  }
  return false;
}

bool environment_has(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Where no SDL_VIDEODRIVER says otherwise, SDL may only use a display the environment names:
// otherwise it would probe the others, some of which print their complaints, and end on an
// invisible one. Returns false when there is none.
bool choose_video_drivers() {
#if defined(_WIN32) || defined(__APPLE__) || defined(__ANDROID__)
  return true;
#else
  std::string drivers;
  if (environment_has("DISPLAY")) drivers = "x11";
  // A Wayland display named by a relative name lies in XDG_RUNTIME_DIR; without that there is
  // none (and Wayland's library would complain on standard error).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (environment_has("WAYLAND_DISPLAY") &&
      (wayland[0] == '/' || environment_has("XDG_RUNTIME_DIR"))) {
    drivers += drivers.empty() ? "wayland" : ",wayland";
  }
  if (drivers.empty()) return false;
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  return true;
#endif
}

// Whether the renderer draws through an OpenGL driver that runs on the CPU.
bool draws_with_software_gl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strstr(info.name, "opengl") == nullptr) {
    return false;
  }
  using GetString = const GLubyte*(APIENTRY*)(GLenum);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  const auto* name = reinterpret_cast<const char*>(get_string(GL_RENDERER));
  if (name == nullptr) return false;
  for (const char* software : software_gl_renderers) {
    if (std::strstr(name, software) != nullptr) return true;
  }
  return false;
}

// Whether this machine has no GPU for OpenGL to draw with: on Linux, neither a render node nor
// NVIDIA's device. Any OpenGL there is Mesa's on the CPU, and is not even worth loading.
bool lacks_gpu() {
#if defined(__linux__)
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return !std::filesystem::exists("/dev/nvidiactl", ignored);
#else
  return false;
#endif
}

SDL_Renderer* create_software_renderer(SDL_Window* window) {
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_OVERRIDE);
  // Without this SDL would show the software renderer's picture through OpenGL again.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
}

// The renderer for the window: SDL's choice, unless that would be OpenGL on the CPU and nobody
// asked for a renderer by name. Rendering to a texture makes the sharp bilinear step; a renderer
// without it still shows the picture, only with unevenly repeated pixels.
SDL_Renderer* create_renderer(SDL_Window* window) {
  const bool renderer_named = environment_has(SDL_HINT_RENDER_DRIVER);
  if (!renderer_named && lacks_gpu()) return create_software_renderer(window);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr || renderer_named || !draws_with_software_gl(renderer)) return renderer;
  SDL_DestroyRenderer(renderer);
  return create_software_renderer(window);
}

void report_sdl_error(const char* what) {
  std::fprintf(stderr, "lilypads: %s: %s\n", what, SDL_GetError());
}

void destroy_textures() {
  if (display.prescaled_texture != nullptr) SDL_DestroyTexture(display.prescaled_texture);
  if (display.screen_texture != nullptr) SDL_DestroyTexture(display.screen_texture);
  display.prescaled_texture = nullptr;
  display.screen_texture = nullptr;
}

bool create_screen_texture() {
  display.screen_texture = SDL_CreateTexture(
      display.renderer, texture_format, SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
  if (display.screen_texture == nullptr) return false;
  SDL_SetTextureScaleMode(display.screen_texture, SDL_ScaleModeNearest);
  display.picture_stale = true;
  return true;
}

// Follows the output's size in pixels (more than the window's size on a high-DPI display).
void update_layout() {
  int output_width = 0;
  int output_height = 0;
  SDL_GetRendererOutputSize(display.renderer, &output_width, &output_height);
  const ViewLayout layout =
      layout_view(std::max(1, output_width), std::max(1, output_height), display.max_texture_size);
  const bool prescale_changed = layout.prescale_x != display.layout.prescale_x ||
                                layout.prescale_y != display.layout.prescale_y;
  display.layout = layout;
  display.layout_stale = false;
  if (!display.has_render_targets) return;
  if (display.prescaled_texture != nullptr && !prescale_changed) return;
  if (display.prescaled_texture != nullptr) SDL_DestroyTexture(display.prescaled_texture);
  display.prescaled_texture =
      SDL_CreateTexture(display.renderer, texture_format, SDL_TEXTUREACCESS_TARGET,
                        screen_width * layout.prescale_x, screen_height * layout.prescale_y);
  if (display.prescaled_texture != nullptr) {
    SDL_SetTextureScaleMode(display.prescaled_texture, SDL_ScaleModeLinear);
  }
  display.picture_stale = true;
}

// Puts the picture into the textures: the screen texture, then the prescaled one from it.
void update_textures() {
  convert_to_argb(display.picture, display.argb.data());
  SDL_UpdateTexture(display.screen_texture, nullptr, display.argb.data(),
                    screen_width * static_cast<int>(sizeof(std::uint32_t)));
  if (display.prescaled_texture != nullptr) {
    SDL_SetRenderTarget(display.renderer, display.prescaled_texture);
    SDL_RenderCopy(display.renderer, display.screen_texture, nullptr, nullptr);
    SDL_SetRenderTarget(display.renderer, nullptr);
  }
  display.picture_stale = false;
}

}  // namespace

bool open_display() {
  if (display.window != nullptr) return true;
  const bool drivers_named = environment_has(SDL_HINT_VIDEODRIVER);
  if (!drivers_named && !choose_video_drivers()) return false;
  // Windows scales windows of programs that do not say they know about DPI, blurring them; SDL
  // leaves that to the program (X11 and Wayland take SDL_WINDOW_ALLOW_HIGHDPI alone).
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!drivers_named && (driver == nullptr || is_invisible_driver(driver))) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }

  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 0, 0};
  const WindowSize size = start_window_size(usable.w, usable.h);
  display.window =
      SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                       size.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (display.window == nullptr) {
    report_sdl_error("cannot open the window");
    close_display();
    return false;
  }
  display.renderer = create_renderer(display.window);
  SDL_RendererInfo info{};
  if (display.renderer == nullptr || SDL_GetRendererInfo(display.renderer, &info) != 0 ||
      !create_screen_texture()) {
    report_sdl_error("cannot draw in the window");
    close_display();
    return false;
  }
  display.has_render_targets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
  display.max_texture_size = std::min(info.max_texture_width, info.max_texture_height);
  // 0: no limit, as SDL's software renderer says.
  if (display.max_texture_size <= 0) display.max_texture_size = unlimited_texture_size;
  display.picture.fill(0);
  display.layout_stale = true;
  display.needs_present = true;
  present_if_needed();
  return true;
}

void close_display() {
  destroy_textures();
  if (display.renderer != nullptr) SDL_DestroyRenderer(display.renderer);
  if (display.window != nullptr) SDL_DestroyWindow(display.window);
  display.renderer = nullptr;
  display.window = nullptr;
  display.layout = {};
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool display_is_open() {
  return display.window != nullptr;
}

bool display_is_fullscreen() {
  return display.window != nullptr &&
         (SDL_GetWindowFlags(display.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void show_picture(const Framebuffer& pixels) {
  display.picture = pixels;
  display.picture_stale = true;
  display.needs_present = true;
}

void handle_display_event(const SDL_Event& event) {
  if (display.window == nullptr) return;
  if (event.type == SDL_RENDER_DEVICE_RESET) {
    // Every texture is gone with the old device.
    destroy_textures();
    display.layout = {};
    create_screen_texture();
    display.layout_stale = true;
    display.needs_present = true;
  } else if (event.type == SDL_RENDER_TARGETS_RESET) {
    display.picture_stale = true;
    display.needs_present = true;
  } else if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        display.layout_stale = true;
        display.needs_present = true;
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_RESTORED:
        display.needs_present = true;
        break;
      default:
        break;
    }
  }
}

void toggle_fullscreen() {
  if (display.window == nullptr) return;
  SDL_SetWindowFullscreen(display.window,
                          display_is_fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  display.layout_stale = true;
  display.needs_present = true;
}

void present_if_needed() {
  if (display.window == nullptr || !display.needs_present) return;
  if (display.layout_stale) update_layout();
  if (display.picture_stale) update_textures();
  const PixelRect& picture = display.layout.picture;
  const SDL_Rect destination{picture.x, picture.y, picture.width, picture.height};
  SDL_Texture* source =
      display.prescaled_texture != nullptr ? display.prescaled_texture : display.screen_texture;
  SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
  SDL_RenderClear(display.renderer);
  SDL_RenderCopy(display.renderer, source, nullptr, &destination);
  SDL_RenderPresent(display.renderer);
  display.needs_present = false;
}

}  // namespace lilypads::desktop
