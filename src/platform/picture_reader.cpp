/*
 * Decodes an in-memory picture through stb_image into an RgbPicture that owns its pixels,
 * reporting a bad size or undecodable data as GraphicsError.
 */
#include "platform/picture_reader.h"

#include <climits>
#include <cstring>

// The implementation is compiled into Debian's libstb; only the declarations
// are included here.
#include <stb_image.h>

RgbPicture DecodePicture(const unsigned char* bytes, size_t size) {
  if (size == 0 || size > static_cast<size_t>(INT_MAX)) throw GraphicsError("picture data has a bad size");
  int w = 0, h = 0, channels = 0;
  // The final 3 makes the decoder deliver RGB whatever `channels` reports, so 2 by 2 pixels take
  // 12 bytes.
  unsigned char* data = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 3);
  if (data == nullptr) {
    const char* why = stbi_failure_reason();
    throw GraphicsError(std::string("picture not readable: ") + (why ? why : "unknown reason"));
  }
  RgbPicture p;
  p.width = w;
  p.height = h;
  p.rgb.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  stbi_image_free(data);
  return p;
}
