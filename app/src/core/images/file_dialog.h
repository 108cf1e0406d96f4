// The native single-file open dialog.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace gk {

// One entry of the dialog's file type list: "PNG Image" with {"png"}.
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows a single-file open dialog with the given filters and no title,
  // starting folder or parent. Callable from any thread except the main
  // thread's blocking wait: the dialog itself is created on the main thread,
  // and the answer arrives through the returned one-shot channel once the user
  // closes it: the chosen file (a local path, or a file:// URL), or nothing
  // when cancelled. A future whose promise is broken (the dialog went away
  // without answering) reports std::future_error.
  virtual std::future<std::optional<std::string>> open_file(std::vector<FileDialogFilter> filters) = 0;
};

}  // namespace gk
