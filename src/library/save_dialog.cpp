#include "library/save_dialog.h"

namespace quorvel::library {

namespace {

using Done = std::move_only_function<void(std::optional<std::filesystem::path>)>;

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  (*done)(chosen_path(native, response));
  delete done;
  g_object_unref(native);
}

}  // namespace

GtkFileChooserNative* choose_save_file_native(GtkWindow* parent, const SaveDialog& dialog, Done done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(dialog.title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), dialog.suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
  gtk_file_filter_add_suffix(filter, dialog.extension.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
  g_object_unref(filter);
  g_signal_connect(native, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return native;
}

}  // namespace quorvel::library
