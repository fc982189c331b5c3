#pragma once
// The desktop's own file-open dialog. Main (GUI) thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace twk::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

// The chosen paths (empty when the user cancelled), or why no dialog could
// be shown. `done` runs on the main thread once the dialog has closed.
using OpenDialogDone = std::function<void(expected<std::vector<std::string>, std::string>)>;
void open_file_dialog(const OpenDialogOptions& options, OpenDialogDone done);

}  // namespace twk::platform
