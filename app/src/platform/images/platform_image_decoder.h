// The program's image decoder: Qt's image readers, stb_image (TGA), OpenEXR,
// libqoi and the core's own readers, each behind a size check and a check
// that the file's data covers the declared image.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "images/image_decoder.h"

namespace gk {

// Called on the decoding thread once an image file is open and its size is
// checked, before its bytes are read. Tests change the file there.
using ImageFileOpenedHook = std::function<void(const std::filesystem::path&)>;

// The file is read into memory whole before it is decoded, so a file that
// another program shrinks or rewrites meanwhile is only ever a short or
// different read, refused like any other broken file. A file larger than
// kImageMemoryLimitBytes is refused without being read.
std::unique_ptr<gk::ImageDecoder> make_platform_image_decoder(ImageFileOpenedHook on_file_opened = {});

}  // namespace gk
