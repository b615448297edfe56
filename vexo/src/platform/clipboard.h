// The desktop clipboard: an image (PNG bytes), a text or one file reference put on the CLIPBOARD
// selection, and an image read from it. GTK is touched only on the main thread; callers on other
// threads hand their step over and wait a bounded time for its answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::platform {

inline constexpr std::string_view kClipboardUnavailable = "The desktop clipboard is not available.";
inline constexpr std::string_view kClipboardNoResponse = "The desktop clipboard did not respond.";
inline constexpr std::chrono::milliseconds kMainThreadDeadline{5000};

Result<void, std::string> copy_image_to_clipboard(const fw::App& app, std::string png);
Result<void, std::string> copy_file_to_clipboard(const fw::App& app, const std::filesystem::path& path);
// "The file could not be accessed for copying ({path}): {error}", the path with invalid UTF-8
// replaced.
std::string copy_file_error_text(std::string_view path, std::string_view error);
Result<void, std::string> copy_text_to_clipboard(const fw::App& app, std::string text);
// The clipboard's image encoded as PNG. The main thread only takes the offered bytes; the size
// check from the picture's header and any decoding run on the caller's thread.
Result<std::string, std::string> read_clipboard_image(const fw::App& app);
// Offered picture bytes (PNG, JPEG, WebP or GIF) as PNG, refused from the header when too large.
Result<std::string, std::string> clipboard_picture_as_png(std::string bytes);

// "file://" and the absolute path with each segment percent-encoded; none for a relative path.
std::optional<std::string> file_uri_from_path(const std::filesystem::path& path);

// The size limits of an image read from the clipboard.
bool clipboard_image_size_ok(long long width, long long height);

// True once the process has a default display (GTK initialised and connected).
bool gtk_display_available();

// Runs `step` with `input` on the main thread: at once when already there, otherwise posted and
// awaited until `deadline`. A caller that gives up withdraws the input first, so a late job finds
// nothing to do and the step never runs after its caller was told it failed.
template <class In, class Out>
Result<Out, std::string> call_on_gtk_main_thread(const fw::App& app, In input,
                                                 std::function<Result<Out, std::string>(In)> step,
                                                 std::chrono::milliseconds deadline = kMainThreadDeadline) {
    if (app.on_main_thread()) return step(std::move(input));
    if (!gtk_display_available()) return err(std::string(kClipboardUnavailable));
    struct Slot {
        std::mutex mutex;
        std::optional<In> input;
    };
    auto slot = std::make_shared<Slot>();
    slot->input.emplace(std::move(input));
    // The job holds the only reference to the promise: a job dropped unrun breaks it.
    auto promise = std::make_shared<std::promise<Result<Out, std::string>>>();
    auto answer = promise->get_future();
    app.post_to_main([slot, promise, step = std::move(step)]() mutable {
        std::optional<In> taken;
        {
            std::lock_guard lock(slot->mutex);
            taken.swap(slot->input);
        }
        if (taken) promise->set_value(step(std::move(*taken)));
        promise.reset();
    });
    if (answer.wait_until(std::chrono::steady_clock::now() + deadline) == std::future_status::ready) {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // dropped without running: withdrawn below
        }
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->input.reset();
    }
    return err(std::string(kClipboardNoResponse));
}

}  // namespace vexo::platform
