/*
 * Decodes the built-in logo and shows it in a window, and turns an exception from either step into
 * one printed line so that start-up goes on.
 */
#include "shell/splash.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "interp/output.h"
#include "platform/graphics_window.h"
#include "platform/picture_reader.h"
#include "shell/logo_data.h"

namespace {
std::string KindName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc buffer, hence std::free; when it fails, the mangled name is
  // used.
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                               std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}
}  // namespace

std::string SplashExceptionLine(const std::exception& e) {
  return "Exception: " + KindName(e) + " >>> " + e.what();
}

void ShowSplash(int seconds) {
  try {
    RgbPicture logo = DecodePicture(kLogoTga, kLogoTgaSize);
    ShowPictureWindow("Corvantix", logo, seconds);
  } catch (const std::exception& e) {
    OutLine(SplashExceptionLine(e));
  } catch (...) {
    OutLine("Exception: unknown >>> splash logo failed");
  }
}
