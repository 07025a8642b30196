#include "platform/host/desktop/display.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/desktop/icon.h"
#include "platform/host/desktop/view.h"

namespace lilypads::desktop {

namespace {

constexpr const char* window_title = "LILYPADS";
// The window's class (X11's WM_CLASS, Wayland's app id): the desktop entry's StartupWMClass, so
// task bars match the window to its entry and icon, whatever the program file is called.
constexpr const char* window_class = "lilypads";

// What the window tells the desktop about itself, set before SDL's video starts.
void describe_window_to_the_desktop() {
  SDL_SetHint(SDL_HINT_APP_NAME, window_class);
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", window_class, 1);
  SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", window_class, 1);
  // SDL asks X11 compositors to step aside for every window by default; a window among others
  // should be composited as they are.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
}

// SDL's drivers that show nothing to anybody; SDL falls back to them silently when it finds no
// display.
constexpr std::array<std::string_view, 3> invisible_video_drivers = {"offscreen", "dummy", "evdev"};

// OpenGL drivers that draw on the CPU (Mesa's, as on a virtual X server): with them SDL's own
// software renderer draws the same picture for a fraction of the CPU time.
constexpr std::array<const char*, 3> software_gl_renderers = {"llvmpipe", "softpipe",
                                                              "Software Rasterizer"};

// Larger than any picture for a real display.
constexpr int unlimited_texture_size = 1 << 16;

// The picture's pixels as the CPU draws them: 0xAARRGGBB.
constexpr Uint32 texture_format = SDL_PIXELFORMAT_ARGB8888;
constexpr PixelFormat picture_format = PixelFormat::argb8888;

struct Display {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;  // the picture, drawn sharp bilinear at its final size
  int texture_width = 0;
  int texture_height = 0;
  int max_texture_size = 0;
  ViewLayout layout;
  ScaledPicture scaled{picture_format};
  Framebuffer picture{};
  bool layout_stale = true;   // the output's size may have changed
  bool texture_stale = true;  // the texture does not hold the whole picture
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

// The one line that tells a person why no window opens, before the show's own failure report.
void report_no_display(const std::string& why) {
  std::fprintf(stderr, "lilypads: no display to open a window on: %s\n", why.c_str());
}

// The displays the environment names, as "DISPLAY=:0 or WAYLAND_DISPLAY=wayland-0", or the
// drivers SDL_VIDEODRIVER names; "the desktop" where it names none (as on Windows).
std::string displays_named() {
  std::string named;
  for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!environment_has(name)) continue;
    if (!named.empty()) named += " or ";
    named += std::string(name) + "=" + std::getenv(name);
    if (named.starts_with("SDL_VIDEODRIVER")) break;
  }
  return named.empty() ? "the desktop" : named;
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
  if (drivers.empty()) {
    report_no_display(environment_has("WAYLAND_DISPLAY")
                          ? "WAYLAND_DISPLAY is set, but neither XDG_RUNTIME_DIR, where its "
                            "socket lies, nor DISPLAY is"
                          : "neither DISPLAY nor WAYLAND_DISPLAY is set");
    return false;
  }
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
  return SDL_CreateRenderer(window, -1, 0);
}

// The renderer for the window: SDL's choice, unless that would be OpenGL on the CPU and nobody
// asked for a renderer by name. It only copies the picture the CPU drew, one texel a pixel.
SDL_Renderer* create_renderer(SDL_Window* window) {
  const bool renderer_named = environment_has(SDL_HINT_RENDER_DRIVER);
  if (!renderer_named && lacks_gpu()) return create_software_renderer(window);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr || renderer_named || !draws_with_software_gl(renderer)) return renderer;
  SDL_DestroyRenderer(renderer);
  return create_software_renderer(window);
}

void report_sdl_error(const char* what) {
  std::fprintf(stderr, "lilypads: %s: %s\n", what, SDL_GetError());
}

void destroy_texture() {
  if (display.texture != nullptr) SDL_DestroyTexture(display.texture);
  display.texture = nullptr;
}

// Follows the output's size in pixels (more than the window's size on a high-DPI display): the
// picture's place, and a texture of the picture's size (within what the renderer allows; past
// that the renderer scales it the rest of the way).
void update_layout() {
  int output_width = 0;
  int output_height = 0;
  SDL_GetRendererOutputSize(display.renderer, &output_width, &output_height);
  display.layout =
      layout_view(std::max(1, output_width), std::max(1, output_height), display.max_texture_size);
  display.layout_stale = false;
  const int width = display.layout.texture_width;
  const int height = display.layout.texture_height;
  if (display.texture != nullptr && width == display.texture_width &&
      height == display.texture_height) {
    return;
  }
  destroy_texture();
  display.texture = SDL_CreateTexture(display.renderer, texture_format, SDL_TEXTUREACCESS_STREAMING,
                                      width, height);
  if (display.texture != nullptr) SDL_SetTextureScaleMode(display.texture, SDL_ScaleModeLinear);
  display.texture_width = width;
  display.texture_height = height;
  display.scaled.resize(width, height);
  display.texture_stale = true;
}

// Draws what changed of the picture and puts it into the texture.
void update_texture() {
  const PixelRect changed = display.scaled.update(display.picture);
  if (display.texture == nullptr) return;
  const PixelRect whole{0, 0, display.scaled.width(), display.scaled.height()};
  const PixelRect& area = display.texture_stale ? whole : changed;
  if (area.width <= 0 || area.height <= 0) return;
  const SDL_Rect rect{area.x, area.y, area.width, area.height};
  const std::uint32_t* first = display.scaled.pixels() +
                               static_cast<std::ptrdiff_t>(area.y) * display.scaled.width() +
                               area.x;
  SDL_UpdateTexture(display.texture, &rect, first,
                    display.scaled.width() * static_cast<int>(sizeof(std::uint32_t)));
  display.texture_stale = false;
}

}  // namespace

bool open_display(std::span<const unsigned char> icon_png) {
  if (display.window != nullptr) return true;
  const bool drivers_named = environment_has(SDL_HINT_VIDEODRIVER);
  if (!drivers_named && !choose_video_drivers()) return false;
  // Windows scales windows of programs that do not say they know about DPI, blurring them; SDL
  // leaves that to the program (X11 and Wayland take SDL_WINDOW_ALLOW_HIGHDPI alone).
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  describe_window_to_the_desktop();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    report_no_display("cannot reach " + displays_named() + " (" + SDL_GetError() + ")");
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!drivers_named && (driver == nullptr || is_invisible_driver(driver))) {
    report_no_display("SDL found only a display nobody sees");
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
  set_window_icon(display.window, icon_png);
  display.renderer = create_renderer(display.window);
  SDL_RendererInfo info{};
  if (display.renderer == nullptr || SDL_GetRendererInfo(display.renderer, &info) != 0) {
    report_sdl_error("cannot draw in the window");
    close_display();
    return false;
  }
  display.max_texture_size = std::min(info.max_texture_width, info.max_texture_height);
  // 0: no limit, as SDL's software renderer says.
  if (display.max_texture_size <= 0) display.max_texture_size = unlimited_texture_size;
  display.picture.fill(0);
  display.texture_width = 0;
  display.texture_height = 0;
  display.layout_stale = true;
  display.needs_present = true;
  present_if_needed();
  return true;
}

void close_display() {
  destroy_texture();
  if (display.renderer != nullptr) SDL_DestroyRenderer(display.renderer);
  if (display.window != nullptr) SDL_DestroyWindow(display.window);
  display.renderer = nullptr;
  display.window = nullptr;
  display.layout = {};
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool display_is_fullscreen() {
  return display.window != nullptr &&
         (SDL_GetWindowFlags(display.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void show_picture(const Framebuffer& pixels) {
  display.picture = pixels;
  display.needs_present = true;
}

void handle_display_event(const SDL_Event& event) {
  if (display.window == nullptr) return;
  if (event.type == SDL_RENDER_DEVICE_RESET) {
    // The texture went with the old device: make a new one and fill it again.
    destroy_texture();
    display.layout_stale = true;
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
  update_texture();
  const PixelRect& picture = display.layout.picture;
  const SDL_Rect destination{picture.x, picture.y, picture.width, picture.height};
  SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
  SDL_RenderClear(display.renderer);
  if (display.texture != nullptr)
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &destination);
  SDL_RenderPresent(display.renderer);
  display.needs_present = false;
}

}  // namespace lilypads::desktop
