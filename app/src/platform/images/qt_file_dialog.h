// The open dialog on Qt: created on the main thread (the GUI thread of the
// running QApplication), answered through a std::future.
#pragma once

#include <memory>

#include "images/file_dialog.h"

namespace gk {

std::unique_ptr<gk::FileDialog> make_qt_file_dialog();

}  // namespace gk
