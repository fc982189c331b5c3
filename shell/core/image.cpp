/*
 * Decodes PNG bytes into an RGBA window icon with libpng's simplified API: read the header, check
 * the size, then decode into a buffer sized for it. Every failure becomes an InvalidWindow error
 * carrying libpng's message.
 */
#include "shell/core/image.h"

#include <png.h>

namespace twk::shell {

expected<RgbaImage, ShellError> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return unexpected(ShellError{ErrorKind::InvalidWindow, std::string("not a PNG image: ") + image.message});
  // Asking for RGBA makes libpng convert any stored colour type, so the output always has four
  // bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  // Window icons are small; anything larger than 1024 x 1024 is refused
  // rather than allocated.
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
    png_image_free(&image);
    return unexpected(ShellError{ErrorKind::InvalidWindow, "the icon is larger than 1024 x 1024"});
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  // With RGBA this is width * height * 4, e.g. 32 x 32 gives 4096 bytes.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows of width * 4 bytes; the message is copied before
  // png_image_free releases the image.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return unexpected(ShellError{ErrorKind::InvalidWindow, "the PNG image cannot be read: " + message});
  }
  return out;
}

}  // namespace twk::shell
