// The part of SDL2's binary interface the graphics window uses. The library
// is loaded at run time (dlopen), so the program neither links it nor needs
// its headers to build; a board without it (and without X11, Wayland and the
// sound libraries it pulls in) still runs the program.
//
// SDL2 keeps this interface stable for all 2.x releases. The values and
// layouts below are checked against the library's own headers by a unit test
// wherever those are installed.
#pragma once
#include <cstdint>

namespace sdl2 {

// The shared library's name (the run-time package libsdl2-2.0-0).
inline constexpr const char* kLibraryName = "libSDL2-2.0.so.0";

struct Window;   // opaque
struct Surface;  // used through pointers only
struct Rect {
  int x, y, w, h;
};

inline constexpr uint32_t kInitVideo = 0x00000020u;
inline constexpr int kWindowPosCentered = 0x2FFF0000;
inline constexpr uint32_t kWindowShown = 0x00000004u;
// Packed pixel format: array of 8-bit values, order R G B, 24 bits, 3 bytes.
inline constexpr uint32_t kPixelFormatRgb24 = 0x17101803u;
inline constexpr uint32_t kEventQuit = 0x100u;
inline constexpr uint32_t kEventWindow = 0x200u;
inline constexpr uint8_t kWindowEventShown = 1;
inline constexpr uint8_t kWindowEventExposed = 3;
inline constexpr uint8_t kWindowEventSizeChanged = 6;
inline constexpr const char* kHintNoSignalHandlers = "SDL_NO_SIGNAL_HANDLERS";
inline constexpr const char* kHintVideoDriver = "SDL_VIDEODRIVER";

struct WindowEvent {
  uint32_t type;
  uint32_t timestamp;
  uint32_t windowID;
  uint8_t event;
  uint8_t padding1, padding2, padding3;
  int32_t data1, data2;
};

// Every event starts with its type; the union is 56 bytes on every platform
// whose pointers are at most 8 bytes.
union Event {
  uint32_t type;
  WindowEvent window;
  uint8_t padding[56];
};

// The entry points, by the names the library exports. SDL_BlitSurface is a
// macro for SDL_UpperBlit.
struct Api {
  int (*SetHint)(const char* name, const char* value);  // returns SDL_bool
  int (*InitSubSystem)(uint32_t flags);
  void (*QuitSubSystem)(uint32_t flags);
  void (*Quit)();
  const char* (*GetError)();
  Window* (*CreateWindow)(const char* title, int x, int y, int w, int h, uint32_t flags);
  void (*DestroyWindow)(Window* window);
  Surface* (*CreateRGBSurfaceWithFormatFrom)(void* pixels, int width, int height, int depth, int pitch,
                                             uint32_t format);
  void (*FreeSurface)(Surface* surface);
  Surface* (*GetWindowSurface)(Window* window);
  int (*UpperBlit)(Surface* src, const Rect* srcrect, Surface* dst, Rect* dstrect);
  int (*UpdateWindowSurface)(Window* window);
  uint64_t (*GetTicks64)();
  int (*WaitEventTimeout)(Event* event, int timeout);
};

}  // namespace sdl2
