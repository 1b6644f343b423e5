// Reading picture files from memory (TGA and the other formats stb_image knows).
#pragma once
#include <cstddef>

#include "platform/graphics_window.h"

// Decodes a picture file held in memory into top-to-bottom RGB rows.
// Throws GraphicsError with the decoder's reason when the bytes are not a
// picture it can read.
RgbPicture DecodePicture(const unsigned char* bytes, size_t size);
