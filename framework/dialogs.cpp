/*
 * Shows GTK file choosers and message dialogs and passes their answers to callbacks. A request
 * from another thread is posted to the main thread, where the opener first takes a queued answer
 * and, with none waiting, builds a dialog whose response signal runs the callback. The waiting
 * forms take the same path with a promise as the callback, so they must be called off the main
 * thread. The queued answers live in the app, guarded by dialog_mutex.
 */
#include "framework/dialogs.h"

#include <future>

#include "framework/app_internal.h"
#include "framework/base/panic.h"

namespace vexo::fw {

using detail::AppImpl;

namespace {

// Takes the oldest queued answer, or nullopt when a real dialog must be shown. File and message
// dialogs draw from the same queue, so answers must be queued in the order the dialogs open,
// whatever their kind; a file dialog reads paths and a message dialog reads confirmed.
std::optional<DialogAnswer> take_preset(AppImpl& app) {
    std::lock_guard lock(app.dialog_mutex);
    if (app.dialog_presets.empty()) return std::nullopt;
    DialogAnswer answer = std::move(app.dialog_presets.front());
    app.dialog_presets.pop_front();
    return answer;
}

// The app's window that has the focus, used as the dialog's parent. Null when none is active, and
// GTK then opens the dialog without a parent.
GtkWindow* active_window(AppImpl& app) {
    std::lock_guard lock(app.windows_mutex);
    for (auto& [label, record] : app.windows)
        if (record->window && gtk_window_is_active(record->window)) return record->window;
    return nullptr;
}

struct FileDialogState {
    PathsCallback done;
    GtkFileChooserNative* chooser = nullptr;
};

// Runs once per chooser and ends its life: the unique_ptr takes back the state that
// open_file_dialog allocated, and the unref drops the reference from file_chooser. A response
// other than accept leaves paths empty, which tells the callback that the user cancelled.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        paths.emplace();
        // GTK hands over both the list and its strings, so each name is freed after copying and
        // the list nodes go last.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = files; it; it = it->next) {
            paths->emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
    }
    g_object_unref(dialog);
    // catch_panic keeps a throwing callback from unwinding through GTK's C frames.
    catch_panic([&] { state->done(std::move(paths)); });
}

}  // namespace

// The buttons' words are the toolkit's own, from its catalogue: they follow the interface
// language the toolkit was set to speak, like the rest of the dialog.
GtkFileChooserNative* detail::file_chooser(const FileDialogOptions& options, GtkWindow* parent) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = g_dgettext("gtk30", "_Open");
    if (options.kind == FileDialogKind::open_folder)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, accept = g_dgettext("gtk30", "_Select");
    if (options.kind == FileDialogKind::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE, accept = g_dgettext("gtk30", "_Save");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.c_str(), parent, action, accept,
                                                                g_dgettext("gtk30", "_Cancel"));
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, options.kind == FileDialogKind::open_files);
    if (options.kind == FileDialogKind::save_file) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!options.file_name.empty()) gtk_file_chooser_set_current_name(fc, options.file_name.c_str());
    }
    if (!options.directory.empty()) gtk_file_chooser_set_current_folder(fc, options.directory.c_str());
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
        gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
    }
    return chooser;
}

namespace {

void open_file_dialog(AppImpl& app, FileDialogOptions options, PathsCallback done) {
    if (auto preset = take_preset(app)) {
        done(std::move(preset->paths));
        return;
    }
    GtkFileChooserNative* chooser = detail::file_chooser(options, active_window(app));
    auto* state = new FileDialogState{std::move(done), chooser};
    g_signal_connect(chooser, "response", G_CALLBACK(on_file_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void open_message_dialog(AppImpl& app, MessageDialogOptions options, std::function<void(bool)> done) {
    if (auto preset = take_preset(app)) {
        done(preset->confirmed);
        return;
    }
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
    if (options.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
    if (options.kind == MessageKind::question) type = GTK_MESSAGE_QUESTION;
    GtkButtonsType buttons = options.buttons == MessageButtons::ok          ? GTK_BUTTONS_OK
                             : options.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                            : GTK_BUTTONS_YES_NO;
    // The message goes through "%s" because this argument is a printf format: a text such as "100%
    // done" would otherwise be read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(active_window(app), GTK_DIALOG_MODAL, type, buttons, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    // The signal connection owns this heap copy: its destroy notifier deletes it when the handler
    // goes away, answered or not. That deletion is what breaks the promise of a waiting caller
    // whose dialog never answered.
    auto* state = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& done = *static_cast<std::function<void(bool)>*>(data);
            // Cancel, No and closing the window all count as not confirmed.
            bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
            // Moved into this frame before the dialog is destroyed, so the callback does not
            // depend on the signal's data, and a second response would find it empty.
            auto callback = std::exchange(done, nullptr);
            gtk_widget_destroy(GTK_WIDGET(d));
            if (callback) catch_panic([&] { callback(confirmed); });
        }),
        state, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace

void show_file_dialog(const App& app, FileDialogOptions options, PathsCallback done) {
    auto impl = app.impl();
    // The closure owns the options and the callback, since the caller's frame may be gone when the
    // main loop reaches it; it is mutable so that both can be moved on.
    app.post_to_main([impl, options = std::move(options), done = std::move(done)]() mutable {
        open_file_dialog(*impl, std::move(options), std::move(done));
    });
}

void show_message_dialog(const App& app, MessageDialogOptions options, std::function<void(bool)> done) {
    auto impl = app.impl();
    app.post_to_main([impl, options = std::move(options), done = std::move(done)]() mutable {
        open_message_dialog(*impl, std::move(options), std::move(done));
    });
}

namespace {
template <class T, class Show>
Result<T, std::string> wait_for(const App& app, Show show) {
    // The main loop is what would show the dialog and deliver its answer, so blocking it here
    // would wait forever.
    if (app.on_main_thread()) return err(std::string("a dialog cannot be awaited on the main thread"));
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Only the callback holds the promise, so a dialog dropped unanswered breaks it.
    show([promise = std::move(promise)](T value) { promise->set_value(std::move(value)); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return err(std::string(kMainLoopStopped));
    }
}
}  // namespace

Result<std::optional<std::vector<std::string>>, std::string> pick_paths(const App& app, FileDialogOptions options) {
    using T = std::optional<std::vector<std::string>>;
    return wait_for<T>(app, [&](std::function<void(T)> set) { show_file_dialog(app, std::move(options), std::move(set)); });
}

Result<bool, std::string> ask(const App& app, MessageDialogOptions options) {
    return wait_for<bool>(app, [&](std::function<void(bool)> set) { show_message_dialog(app, std::move(options), std::move(set)); });
}

// Has to arrive before the dialog is opened on the main thread, as the queue is looked at only
// then.
void queue_dialog_answer(const App& app, DialogAnswer answer) {
    auto impl = app.impl();
    std::lock_guard lock(impl->dialog_mutex);
    impl->dialog_presets.push_back(std::move(answer));
}

}  // namespace vexo::fw
