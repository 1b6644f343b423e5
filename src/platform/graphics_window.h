// A graphics window on the X display, used for the start-up logo. One real
// implementation (SDL2, X11 video driver unless SDL_VIDEODRIVER says otherwise),
// with the SDL2 library loaded when the first window is asked for.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// No display, or the window could not be opened or drawn.
class GraphicsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A picture in memory: rows from top to bottom, 3 bytes (red, green, blue)
// per pixel.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Opens a window titled `title` of the picture's size, shows the picture for
// `seconds` (closing the window ends the wait early) and closes the window.
// Throws GraphicsError at once when DISPLAY is not set or the window cannot
// be opened; never waits for a display that is not there. Without the window
// library (libsdl2-2.0-0 not installed) it throws "no window library: ...".
void ShowPictureWindow(const std::string& title, const RgbPicture& picture, int seconds);
// The same with the window library named (tests: a library that is missing).
void ShowPictureWindow(const std::string& title, const RgbPicture& picture, int seconds,
                       const char* library);
