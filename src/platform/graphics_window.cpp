#include "platform/graphics_window.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/sdl2_abi.h"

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

#if defined(__SANITIZE_THREAD__)
#define ZOLMA_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOLMA_THREAD_CHECKER 1
#endif
#endif
#ifdef ZOLMA_THREAD_CHECKER
// The X server's software renderer, which the window library loads, runs
// threads of its own that share memory without the thread checker's
// knowledge (it is not built with it); its reports are not about this program.
extern "C" const char* __tsan_default_suppressions() { return "race:_dri.so\n"; }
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

// Opens the window library and finds every entry point; the handle stays
// open for the life of the process (SDL keeps state between windows).
bool OpenLibrary(const char* name, sdl2::Api& api, std::string& error) {
  void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    error = why ? why : std::string(name) + ": not loaded";
    return false;
  }
  bool complete = true;
  auto find = [&](auto& fn, const char* symbol) {
    void* p = dlsym(lib, symbol);
    if (p == nullptr) {
      if (complete) error = std::string(name) + " has no " + symbol;
      complete = false;
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  find(api.SetHint, "SDL_SetHint");
  find(api.InitSubSystem, "SDL_InitSubSystem");
  find(api.QuitSubSystem, "SDL_QuitSubSystem");
  find(api.Quit, "SDL_Quit");
  find(api.GetError, "SDL_GetError");
  find(api.CreateWindow, "SDL_CreateWindow");
  find(api.DestroyWindow, "SDL_DestroyWindow");
  find(api.CreateRGBSurfaceWithFormatFrom, "SDL_CreateRGBSurfaceWithFormatFrom");
  find(api.FreeSurface, "SDL_FreeSurface");
  find(api.GetWindowSurface, "SDL_GetWindowSurface");
  find(api.UpperBlit, "SDL_UpperBlit");
  find(api.UpdateWindowSurface, "SDL_UpdateWindowSurface");
  find(api.GetTicks64, "SDL_GetTicks64");
  find(api.WaitEventTimeout, "SDL_WaitEventTimeout");
  if (!complete) dlclose(lib);
  return complete;
}

struct LoadedLibrary {
  sdl2::Api api{};
  bool ok = false;
  std::string error;
};

// The installed library is looked for once; another name (a test's) each time.
const sdl2::Api& WindowLibrary(const char* name) {
  if (std::string(name) == sdl2::kLibraryName) {
    static const LoadedLibrary installed = [] {
      LoadedLibrary l;
      l.ok = OpenLibrary(sdl2::kLibraryName, l.api, l.error);
      return l;
    }();
    if (!installed.ok) throw GraphicsError("no window library: " + installed.error);
    return installed.api;
  }
  static thread_local sdl2::Api other{};
  std::string error;
  if (!OpenLibrary(name, other, error)) throw GraphicsError("no window library: " + error);
  return other;
}

// SDL_Quit on every way out of ShowPictureWindow.
struct SdlVideo {
  explicit SdlVideo(const sdl2::Api& api) : sdl(api) {
    // The program has its own SIGINT/SIGTERM handling; SDL must not replace it.
    sdl.SetHint(sdl2::kHintNoSignalHandlers, "1");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || *driver == '\0') sdl.SetHint(sdl2::kHintVideoDriver, "x11");
    if (sdl.InitSubSystem(sdl2::kInitVideo) != 0) {
      throw GraphicsError(std::string("no window: ") + sdl.GetError());
    }
  }
  ~SdlVideo() {
    sdl.QuitSubSystem(sdl2::kInitVideo);
    sdl.Quit();
  }
  const sdl2::Api& sdl;
};
}  // namespace

void ShowPictureWindow(const std::string& title, const RgbPicture& picture, int seconds) {
  ShowPictureWindow(title, picture, seconds, sdl2::kLibraryName);
}

void ShowPictureWindow(const std::string& title, const RgbPicture& picture, int seconds,
                       const char* library) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') throw GraphicsError("no display: DISPLAY is not set");
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3) {
    throw GraphicsError("picture has no pixels");
  }
  LeakCheckPause pause;
  const sdl2::Api& sdl = WindowLibrary(library);
  SdlVideo video(sdl);
  auto closeWindow = [&sdl](sdl2::Window* w) { sdl.DestroyWindow(w); };
  auto freeSurface = [&sdl](sdl2::Surface* s) { sdl.FreeSurface(s); };
  std::unique_ptr<sdl2::Window, decltype(closeWindow)> window(
      sdl.CreateWindow(title.c_str(), sdl2::kWindowPosCentered, sdl2::kWindowPosCentered, picture.width,
                       picture.height, sdl2::kWindowShown),
      closeWindow);
  if (!window) throw GraphicsError(std::string("window not opened: ") + sdl.GetError());
  // The picture's bytes are red, green, blue in memory order: SDL's RGB24.
  std::unique_ptr<sdl2::Surface, decltype(freeSurface)> source(
      sdl.CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(picture.rgb.data()), picture.width,
                                         picture.height, 24, picture.width * 3, sdl2::kPixelFormatRgb24),
      freeSurface);
  if (!source) throw GraphicsError(std::string("picture surface: ") + sdl.GetError());

  auto draw = [&] {
    sdl2::Surface* target = sdl.GetWindowSurface(window.get());  // owned by the window
    if (target == nullptr || sdl.UpperBlit(source.get(), nullptr, target, nullptr) != 0 ||
        sdl.UpdateWindowSurface(window.get()) != 0) {
      throw GraphicsError(std::string("drawing failed: ") + sdl.GetError());
    }
  };
  draw();
  // Keep the window answered while it is shown; draw again whenever the X
  // server may have lost its contents (shown, exposed, resized).
  uint64_t end = sdl.GetTicks64() + static_cast<uint64_t>(seconds) * 1000u;
  for (;;) {
    uint64_t now = sdl.GetTicks64();
    if (now >= end) break;
    sdl2::Event ev{};
    uint64_t left = end - now;
    if (sdl.WaitEventTimeout(&ev, static_cast<int>(left < 100 ? left : 100)) == 0) continue;
    if (ev.type == sdl2::kEventQuit) break;
    if (ev.type == sdl2::kEventWindow &&
        (ev.window.event == sdl2::kWindowEventExposed || ev.window.event == sdl2::kWindowEventShown ||
         ev.window.event == sdl2::kWindowEventSizeChanged)) {
      draw();
    }
  }
}
