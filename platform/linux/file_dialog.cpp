/*
 * Shows GTK's native file chooser without blocking. The options set its mode, starting place and
 * filters, and the response signal hands the chosen paths to the caller's callback and releases
 * the dialog.
 */
#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

namespace twk::platform {

void open_file_dialog(const OpenDialogOptions& options, OpenDialogDone done) {
  if (gdk_display_get_default() == nullptr) return done(unexpected(std::string("нет дисплея для диалога")));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), nullptr,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.default_path) {
    std::filesystem::path p(*options.default_path);
    std::error_code ec;
    // An existing folder becomes the current folder; any other path, even one that does not exist,
    // is preselected as a file name.
    if (std::filesystem::is_directory(p, ec)) gtk_file_chooser_set_current_folder(chooser, p.c_str());
    else gtk_file_chooser_set_filename(chooser, p.c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An extension "pdf" becomes the pattern "*.pdf"; the temporary string lives until the call
    // returns.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // The callback must outlive this call: it moves to the heap, and the response handler takes it
  // back into a unique_ptr after running it once.
  auto* callback = new OpenDialogDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     std::unique_ptr<OpenDialogDone> cb(static_cast<OpenDialogDone*>(p));
                     std::vector<std::string> paths;
                     // Cancel, close or any other response gives an empty list, which callers read
                     // as a cancel.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     g_object_unref(d);
                     (*cb)(std::move(paths));
                   }),
                   callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace twk::platform
