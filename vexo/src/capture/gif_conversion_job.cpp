/*
 * Runs the conversion of a library recording to GIF on a detached thread, one conversion at a time
 * per capture id, and keeps windows told of its progress. A start request checks the recording and
 * claims its id under the library lock, then launches the thread, which converts without that lock
 * and retakes it to save. Two maps are shared under their own mutexes: the cancel flags, and the
 * states windows can query. Where locks nest, the order is library mutex, then GifState::mutex,
 * then states_mutex.
 */
#include "vexo/src/capture/gif_conversion_job.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "vexo/records/uuid.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/capture/gif_conversion.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/page/events.h"
#include "vexo/src/library/library_state.h"

namespace vexo::gif_job {
namespace {

namespace fs = std::filesystem;
using Lock = std::unique_lock<std::mutex>;
using commands::Call;

constexpr auto kSameProgressInterval = std::chrono::milliseconds(200);

records::GifConversionState running_state(std::string id, std::string phase, std::optional<double> progress) {
    return {std::move(id), true, std::move(phase), progress, std::nullopt};
}

// The choice rests on the wording of the error: a message containing "moved" gives the first text,
// any other the second, so rewording that message can change what the user reads.
std::string library_location_text(const core::LibraryLocationError& error) {
    return error.message().find("moved") != std::string::npos ? "library storage is being moved"
                                                               : "library storage is unavailable";
}

// Everything the thread needs, gathered before it starts. The item and source path are copies, so
// converting needs no library lock, but the context still refers to the shared GIF and library
// states, which must outlive the detached thread.
struct JobRequest {
    GifContext ctx;
    gif::CancelFlag cancel;
    std::string id_text;
    core::Uuid id;
    core::CaptureAsset item;
    fs::path source;
    // Taken together under the library lock at the start; save_gif compares both to see that the
    // same library is still in place.
    core::Uuid library_id, generation;
    bool from_preview = false;
    std::string preview_id;
    std::optional<platform::MonitorInfo> monitor;
};

// The throttled reporter: nothing after a cancel; the same phase at most every 200 ms unless done.
class ProgressReporter {
public:
    explicit ProgressReporter(const JobRequest& job)
        : job_(job), last_phase_("preparing"), last_at_(std::chrono::steady_clock::now()) {}
    // Holds the mutex that cancel_gif_conversion also holds while it sets the flag and emits
    // "cancelling", so no late progress report can overwrite that phase.
    void operator()(std::string_view phase, std::optional<double> progress) {
        std::lock_guard lock(job_.ctx.state.mutex);
        if (job_.cancel->load() == gif::GifCancelState::cancel_requested) return;
        const auto now = std::chrono::steady_clock::now();
        // With the last report at 0 ms, the same phase is dropped at 150 ms and passes at 200 ms.
        // A new phase or a progress of exactly 1.0 passes at once.
        if (phase == last_phase_ && !(progress && *progress == 1.0) && now - last_at_ < kSameProgressInterval) return;
        last_phase_ = std::string(phase);
        last_at_ = now;
        publish_gif_conversion_state(job_.ctx, running_state(job_.id_text, std::string(phase), progress));
    }

private:
    // A reference, so the job must outlive the reporter; in gif_conversion_thread the job is the
    // parameter and the reporter a local.
    const JobRequest& job_;
    std::string last_phase_;
    std::chrono::steady_clock::time_point last_at_;
};

// Adds the finished GIF to the library and returns the new asset. The temporary file stays owned
// by the caller's result, whether this succeeds or fails.
Result<core::CaptureAsset, std::string> save_gif(const JobRequest& job, gif::GifResult& made, ProgressReporter& report) {
    LibraryState& lib_state = job.ctx.library;
    Lock lock(lib_state.mutex);
    // The conversion ran without the lock, so the library may have been swapped meanwhile; a
    // change in either value drops the GIF instead of adding it to a different library.
    if (lib_state.handle.library_id != job.library_id || lib_state.handle.generation != job.generation)
        return err(std::string("Could not save GIF: Library changed during GIF conversion."));
    // The commit comes before anything is added, so a cancel that got in first ends here with the
    // library untouched.
    if (!gif::move_gif_cancel(*job.cancel, gif::GifCancelEvent::commit)) return err(std::string(gif::kCancelled));
    // Still under the library lock (the GIF lock comes after it): the library checked above is the
    // one the GIF goes into.
    report("saving", 1.0);
    auto lib = core::borrow_available_library(lib_state.handle);
    if (!lib.ok()) return err(fmt::format("Could not save GIF: {}", library_location_text(lib.error())));
    // A measured duration of 0 falls back to the recording's own, which the start check has
    // required to be above zero.
    std::optional<double> duration = made.duration_seconds > 0 ? std::optional(made.duration_seconds) : job.item.duration;
    auto added = core::add_asset_from_file(*lib.value(), made.file.path(), core::AssetKind::Gif, "gif", duration,
                                           made.width, made.height, job.item.source_application, std::nullopt);
    if (!added.ok()) return err(fmt::format("Could not save GIF: {}", added.error().message()));
    return std::move(added).value();
}

void gif_conversion_thread(JobRequest job) {
    ProgressReporter report(job);
    // Stands as the result when the cancel arrived before the thread began and the conversion is
    // skipped.
    Result<core::CaptureAsset, std::string> outcome = err(std::string(gif::kCancelled));
    if (job.cancel->load() != gif::GifCancelState::cancel_requested) {
        // Passed by reference because std::function would otherwise copy the reporter, and
        // save_gif would then go on with a separate throttle state.
        auto made = gif::convert_video_to_gif(job.source, job.cancel, std::ref(report));
        if (!made.ok()) outcome = err(made.error());
        else {
            outcome = save_gif(job, made.value(), report);
            if (outcome.ok()) job.ctx.library_changed();
        }
    }
    GifState& state = job.ctx.state;
    gif::GifCancelState flag;
    {
        std::lock_guard lock(state.mutex);
        // Once the flag is out of the map no cancel can reach it, so the value read next is final.
        // This must precede final_state: erasing the state lets the same id start again, and a
        // later erase here could remove the new job's flag.
        state.flags.erase(job.id);
        flag = job.cancel->load();
    }
    const auto final_state = [&](std::string phase, std::optional<std::string> error) {
        publish_gif_conversion_state(job.ctx, {job.id_text, false, std::move(phase), std::nullopt, std::move(error)});
    };
    // The flag is tested before the outcome, so an error that arises during a cancel is shown as
    // cancelled and not recorded.
    if (flag == gif::GifCancelState::cancel_requested) {
        final_state("cancelled", std::nullopt);
        if (job.from_preview)
            job.ctx.shell.show_completion_preview(
                capture::ready_preview(job.preview_id, job.item, "GIF conversion cancelled",
                                       capture::join_detail_parts(job.item), false),
                job.monitor);
    } else if (!outcome.ok()) {
        final_state("failed", outcome.error());
        if (job.from_preview) {
            auto card = capture::ready_preview(job.preview_id, job.item, "Could not create GIF", outcome.error(), false);
            card.phase = "failed";
            job.ctx.shell.show_completion_preview(card, job.monitor);
        }
        job.ctx.record_error(outcome.error());
    } else {
        final_state("complete", std::nullopt);
        if (job.from_preview)
            job.ctx.shell.show_completion_preview(
                capture::ready_preview(job.preview_id, outcome.value(), "GIF Created",
                                       capture::join_detail_parts(outcome.value()), false),
                job.monitor);
        else
            job.ctx.notice("GIF Created", "sparkles.rectangle.stack");
    }
}

// The toast and library windows may act on any capture, a viewer only on the one whose id is in
// its label.
bool allowed_caller(std::string_view label, const core::Uuid& id) {
    return label == "toast" || label == "library" || label == "viewer-" + id.to_string();
}

}  // namespace

// Success means only that the thread was launched; how the conversion ends is told through
// published states. A refusal before the state entry is written leaves nothing to undo.
Result<void, std::string> start_gif_conversion(const GifContext& ctx, std::string_view caller, const std::string& id_text) {
    const core::Uuid id = TRY(records::parse_uuid_text(id_text));
    GifState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    JobRequest job{ctx, gif::new_cancel_flag(), id_text, id};
    {
        Lock lock(lib_state.mutex);
        auto lib = core::borrow_available_library(lib_state.handle);
        if (!lib.ok()) return err(library_location_text(lib.error()));
        const core::CaptureAsset* item = lib.value()->find(id);
        if (!item) return err(std::string("The capture could not be found."));
        // Copied because the pointer leads into the library, which may change once the lock is
        // released.
        job.item = *item;
        auto file = core::open_asset_file(*lib.value(), job.item);
        if (!file.ok()) return err(file.error().message());
        job.source = file.value().path;
        // Written as a negated comparison so that a NaN duration is refused along with zero and
        // negative ones.
        if (job.item.kind != core::AssetKind::Video || !job.item.duration || !(*job.item.duration > 0))
            return err(std::string("Only recordings with a known duration can be converted to GIF."));
        if (!allowed_caller(caller, id)) return err(std::string("GIF conversion requires its library or preview."));
        // The test and the claim below share one lock, so of two simultaneous requests for an id
        // just one gets through. Finished conversions have no entry, so a recording can be
        // converted again.
        std::lock_guard states(state.states_mutex);
        if (auto it = state.states.find(id); it != state.states.end() && it->second.is_converting)
            return err(std::string("Already converting."));
        state.states[id] = running_state(id_text, "preparing", std::nullopt);
        job.library_id = lib_state.handle.library_id;
        job.generation = lib_state.handle.generation;
    }
    job.from_preview = caller == "toast";
    if (job.from_preview) job.monitor = ctx.window_monitor("toast");
    // The processing card and the closing card both carry this id.
    job.preview_id = records::random_uuid().to_string();
    {
        std::lock_guard lock(state.mutex);
        state.flags[id] = job.cancel;
    }
    publish_gif_conversion_state(ctx, running_state(id_text, "preparing", std::nullopt));
    if (job.from_preview) {
        auto card = capture::processing_preview(job.preview_id, "gif", "Creating GIF", capture::join_detail_parts(job.item));
        card.asset_id = id_text;
        ctx.shell.show_completion_preview(card, job.monitor);
    }
    try {
        // The job is moved into the lambda, so the handler below relies on ctx, id and id_text,
        // not on job.
        std::thread([job = std::move(job)]() mutable { gif_conversion_thread(std::move(job)); }).detach();
    } catch (const std::system_error&) {
        // Without its thread the conversion would stay "preparing" for good: end it as failed.
        {
            std::lock_guard lock(state.mutex);
            state.flags.erase(id);
        }
        publish_gif_conversion_state(ctx, {id_text, false, "failed", std::nullopt, "Could not start GIF conversion."});
        return err(std::string("Could not start GIF conversion."));
    }
    return {};
}

// Only requests the stop: the state entry stays marked as converting, which blocks a new start,
// until the thread ends and publishes its last state. False means there was no flag for the id or
// the flag refused the move; errors are kept for a bad id or caller.
Result<bool, std::string> cancel_gif_conversion(const GifContext& ctx, std::string_view caller, const std::string& id_text) {
    const core::Uuid id = TRY(records::parse_uuid_text(id_text));
    if (!allowed_caller(caller, id)) return err(std::string("GIF cancellation requires its library or preview."));
    GifState& state = ctx.state;
    std::lock_guard lock(state.mutex);
    auto it = state.flags.find(id);
    if (it == state.flags.end()) return false;
    if (!gif::move_gif_cancel(*it->second, gif::GifCancelEvent::cancel)) return false;
    std::optional<records::GifConversionState> cancelling;
    {
        std::lock_guard states(state.states_mutex);
        if (auto s = state.states.find(id); s != state.states.end()) {
            s->second.phase = "cancelling";
            // Copied so that the event goes out after states_mutex is released, while the outer
            // lock still holds back progress reports.
            cancelling = s->second;
        }
    }
    if (cancelling) ctx.emit_state(*cancelling);
    return true;
}

namespace {

Result<void, std::string> convert_to_gif(Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    return start_gif_conversion(gif_context(call.app()), call.label(), id_text);
}

Result<std::string, std::string> cancel_gif_conversion(Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    const bool cancelled = TRY(cancel_gif_conversion(gif_context(call.app()), call.label(), id_text));
    return std::string(cancelled ? "true" : "false");
}

void get_gif_conversion_states(Call& call) {
    GifState& state = gif_state(call.app());
    std::string out = "[";
    {
        std::lock_guard lock(state.states_mutex);
        for (const auto& [id, s] : state.states) {
            // The opening bracket makes the size 1, so the first entry gets no comma; with no
            // conversions the answer is "[]".
            if (out.size() > 1) out += ',';
            out += records::serialize_gif_conversion_state(s);
        }
    }
    call.resolve_json(out + "]");
}

constexpr commands::Command kCommands[] = {
    {"convert_to_gif", commands::CommandKind::sync, [](Call& c) { c.answer(convert_to_gif(c)); }},
    {"cancel_gif_conversion", commands::CommandKind::sync, [](Call& c) { c.answer(cancel_gif_conversion(c)); }},
    {"get_gif_conversion_states", commands::CommandKind::sync, get_gif_conversion_states},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

// Running states are stored and ended ones erased, so the map holds only conversions in progress;
// the event is emitted in both cases, even when the id does not parse. It locks states_mutex
// itself, so callers must not hold it.
void publish_gif_conversion_state(const GifContext& ctx, const records::GifConversionState& state) {
    GifState& gifs = ctx.state;
    if (auto id = records::parse_uuid_text(state.id); id.ok()) {
        std::lock_guard lock(gifs.states_mutex);
        if (state.is_converting) gifs.states[id.value()] = state;
        else gifs.states.erase(id.value());
    }
    ctx.emit_state(state);
}

// The callbacks capture the app by value, since the conversion thread uses them after the call
// that built the context has returned.
GifContext gif_context(const fw::App& app) {
    return GifContext{
        .state = gif_state(app),
        .library = library_state(app),
        .shell = shell_port(app),
        .library_changed = [app] { events::emit_library_changed(app); },
        .record_error = [app](const std::string& message) { error_log::record_error(app, message, std::nullopt); },
        .notice = [app](std::string_view title, std::string_view symbol) { events::emit_notice(app, title, symbol); },
        .emit_state = [app](const records::GifConversionState& state) { events::emit_gif_conversion_state(app, state); },
        .window_monitor = [app](std::string_view label) { return platform::window_monitor(app, label); },
    };
}

GifState& gif_state(const fw::App& app) {
    GifState* state = app.state<GifState>();
    if (!state) panic("GifState is used before setup built it");
    return *state;
}

}  // namespace vexo::gif_job
