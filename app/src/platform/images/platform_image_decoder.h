// The program's image decoder: Qt's image readers, stb_image (TGA), OpenEXR,
// libqoi and the core's own readers, each behind a size check and a check
// that the file's data covers the declared image.
#pragma once

#include <memory>

#include "images/image_decoder.h"

namespace gk {

std::unique_ptr<gk::ImageDecoder> make_platform_image_decoder();

}  // namespace gk
