#include "platform/graphics_window.h"

#include <SDL.h>

#include <cstdlib>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define ZOLMA_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLMA_LEAK_CHECKER 1
#endif
#endif
#ifdef ZOLMA_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {
// SDL and the libraries it loads (D-Bus, X11 extensions) keep allocations
// for the life of the process by design; in sanitizer builds the leak
// checker ignores what this thread allocates while the window code runs.
struct LeakCheckPause {
#ifdef ZOLMA_LEAK_CHECKER
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// SDL_Quit on every way out of ShowPictureWindow.
struct SdlVideo {
  SdlVideo() {
    // The program has its own SIGINT/SIGTERM handling; SDL must not replace it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || *driver == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      throw GraphicsError(std::string("no window: ") + SDL_GetError());
    }
  }
  ~SdlVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
};

struct WindowCloser {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct SurfaceFreer {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
}  // namespace

void ShowPictureWindow(const std::string& title, const RgbPicture& picture, int seconds) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') throw GraphicsError("no display: DISPLAY is not set");
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3) {
    throw GraphicsError("picture has no pixels");
  }
  LeakCheckPause pause;
  SdlVideo video;
  std::unique_ptr<SDL_Window, WindowCloser> window(
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, picture.width,
                       picture.height, SDL_WINDOW_SHOWN));
  if (!window) throw GraphicsError(std::string("window not opened: ") + SDL_GetError());
  // The picture's bytes are red, green, blue in memory order: SDL's RGB24.
  std::unique_ptr<SDL_Surface, SurfaceFreer> source(SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint8_t*>(picture.rgb.data()), picture.width, picture.height, 24, picture.width * 3,
      SDL_PIXELFORMAT_RGB24));
  if (!source) throw GraphicsError(std::string("picture surface: ") + SDL_GetError());

  auto draw = [&] {
    SDL_Surface* target = SDL_GetWindowSurface(window.get());  // owned by the window
    if (target == nullptr || SDL_BlitSurface(source.get(), nullptr, target, nullptr) != 0 ||
        SDL_UpdateWindowSurface(window.get()) != 0) {
      throw GraphicsError(std::string("drawing failed: ") + SDL_GetError());
    }
  };
  draw();
  // Keep the window answered while it is shown; draw again whenever the X
  // server may have lost its contents (shown, exposed, resized).
  Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(seconds) * 1000u;
  for (;;) {
    Uint64 now = SDL_GetTicks64();
    if (now >= end) break;
    SDL_Event ev;
    Uint64 left = end - now;
    if (SDL_WaitEventTimeout(&ev, static_cast<int>(left < 100 ? left : 100)) == 0) continue;
    if (ev.type == SDL_QUIT) break;
    if (ev.type == SDL_WINDOWEVENT &&
        (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SHOWN ||
         ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      draw();
    }
  }
}
