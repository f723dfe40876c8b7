/*
 * Shows a native folder dialog and delivers its result through a callback. A heap-allocated
 * PendingChoice carries the dialog and the callback across the event loop; the response handler
 * takes it back, releases the dialog and then calls the receiver.
 */
#include "platform/desktop/gtk/folder_chooser.h"

#include <memory>

namespace tsl::platform::desktop::gtk {
namespace {

struct PendingChoice {
    GtkFileChooserNative* dialog = nullptr;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    std::optional<std::string> chosen;
    // Any other response, such as cancel or close, leaves `chosen` empty, and so does an accept
    // without a local filename.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::string(name);
            g_free(name);
        }
    }
    // This drops the reference show_folder_chooser got from creating the dialog; the signal
    // emission holds its own until the handler returns.
    g_object_unref(pending->dialog);
    try {
        pending->done(std::move(chosen));
    } catch (...) {
        // The receiver answers its command itself; nothing may escape into GTK.
    }
}

}  // namespace

std::string folder_chooser_start(const std::optional<std::string>& last_chosen) {
    if (last_chosen && g_file_test(last_chosen->c_str(), G_FILE_TEST_IS_DIR)) {
        return *last_chosen;
    }
    return g_get_home_dir();
}

void show_folder_chooser(GtkWindow* parent, const std::string& title, const std::string& start_in,
                         std::function<void(std::optional<std::string>)> done) {
    auto pending = std::make_unique<PendingChoice>();
    pending->done = std::move(done);
    pending->dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pending->dialog), start_in.c_str());
    g_signal_connect(pending->dialog, "response", G_CALLBACK(on_response), pending.get());
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->dialog);
    // Ownership passes to on_response before the dialog shows, so the record never has two owners.
    pending.release();
    gtk_native_dialog_show(dialog);
}

}  // namespace tsl::platform::desktop::gtk
