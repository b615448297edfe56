// Native dialogs: GTK file open / folder / save choosers and message dialogs, shown on the main
// thread and answered through a callback there. A preset-answer seam lets tests (and the test
// entry) queue the answers the next dialogs give, in order, without showing anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::fw {

class App;

struct FileFilter {
    std::string name;                   // "Images"
    std::vector<std::string> patterns;  // "*.png", "*.jpg"
};

enum class FileDialogKind { open_file, open_files, open_folder, save_file };

struct FileDialogOptions {
    FileDialogKind kind = FileDialogKind::open_file;
    std::string title;
    std::vector<FileFilter> filters;
    std::string directory;  // the folder shown first ("" = the toolkit's choice)
    std::string file_name;  // suggested name of a save dialog
};

enum class MessageKind { info, warning, error, question };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
};

// One queued answer: chosen paths (none = cancelled) for a file dialog, confirmed (OK / Yes) or
// not for a message dialog.
struct DialogAnswer {
    std::optional<std::vector<std::string>> paths;
    bool confirmed = false;
};

// nullopt when the user cancelled.
using PathsCallback = std::function<void(std::optional<std::vector<std::string>>)>;

// Shows a file dialog from any thread; `done` runs once on the main thread.
void show_file_dialog(const App& app, FileDialogOptions options, PathsCallback done);
// Shows a message dialog from any thread; `done` runs once on the main thread.
void show_message_dialog(const App& app, MessageDialogOptions options, std::function<void(bool confirmed)> done);

// Waiting forms for worker threads (an error on the main thread, where waiting would deadlock,
// and when the loop stops before the dialog answers).
Result<std::optional<std::vector<std::string>>, std::string> pick_paths(const App& app, FileDialogOptions options);
Result<bool, std::string> ask(const App& app, MessageDialogOptions options);

// Queues the answer of the next dialog (tests).
void queue_dialog_answer(const App& app, DialogAnswer answer);

}  // namespace vexo::fw

typedef struct _GtkFileChooserNative GtkFileChooserNative;
typedef struct _GtkWindow GtkWindow;

namespace vexo::fw::detail {

// The toolkit's chooser for the options, not shown yet (main thread; the caller owns it).
GtkFileChooserNative* file_chooser(const FileDialogOptions& options, GtkWindow* parent);

}  // namespace vexo::fw::detail
