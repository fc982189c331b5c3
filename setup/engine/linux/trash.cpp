// Moving data folders to the freedesktop Trash through GIO. g_file_trash
// renames the folder into the user's Trash (or the volume's .Trash-<uid>)
// with its .trashinfo record; where no Trash is possible it fails, and it
// never falls back to deleting.
#include <gio/gio.h>

#include "setup/engine/data_folders.h"

namespace twk::setup {

Result<void> recycle_folders(std::vector<path> folders) {
  for (const path& folder : folders) {
    GFile* file = g_file_new_for_path(folder.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    if (error != nullptr) g_error_free(error);  // the details are not reported
    g_object_unref(file);
    if (!ok) return fail(SetupError::dataRemovalFailed);
  }
  return {};
}

}  // namespace twk::setup
