/*
 * Runs at most one video export in the process and lets the window that started it cancel it. An
 * export call checks its arguments, claims the shared slot under its mutex, runs the task on the
 * calling thread and answers when the task is over. The slot holds the owner's label, the control
 * and the request id, so a cancel on another thread can reach the running task through the
 * control. A release guard empties the slot when the call ends.
 */
#include "vexo/src/commands/video_export_commands.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexo/records/video_project.h"
#include "vexo/src/media/video_export.h"
#include "vexo/src/media/video_export_failure.h"
#include "vexo/src/media/video_export_task.h"
#include "vexo/src/page/events.h"

namespace vexo::video_export_commands {
namespace {

using commands::Call;
using media::ExportStage;
using media::VideoExportControl;
using records::Uuid;

// The one export of the process: who started it, its control and its request id.
struct ActiveVideoExport {
    std::string owner;
    std::shared_ptr<VideoExportControl> control;
    Uuid request_id;
};

struct ActiveSlot {
    std::mutex mutex;  // taken alone, for a few steps at a time
    std::optional<ActiveVideoExport> active;
};

// The slot is a function-local static, so its construction on first use is thread-safe and both
// commands share one object.
ActiveSlot& active_slot() {
    static ActiveSlot slot;
    return slot;
}

// Empties the slot when the export ends, and also when its task is dropped without running.
class SlotRelease {
public:
    explicit SlotRelease(Uuid request_id) : request_id_(request_id) {}
    // Moving disarms the source, so one object at most clears the slot for a request.
    SlotRelease(SlotRelease&& o) noexcept : request_id_(o.request_id_), armed_(std::exchange(o.armed_, false)) {}
    SlotRelease(const SlotRelease&) = delete;
    // Takes the slot mutex through clear_active_video_export, so a guard must not be destroyed
    // while its thread holds that mutex.
    ~SlotRelease() {
        if (armed_) clear_active_video_export(request_id_);
    }

private:
    Uuid request_id_;
    bool armed_ = true;
};

std::string request_failure(std::string reason) {
    return media::record_video_export_failure(ExportStage::request, media::media_error(std::move(reason)));
}

Result<std::string, std::string> export_video_copy(Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    auto segments = TRY(call.arg<std::vector<records::VideoSegment>>("segments", records::deserialize_video_segments));
    auto effects = TRY(call.arg<std::vector<records::VideoEffect>>("effects", records::deserialize_video_effects));
    auto annotations =
        TRY(call.arg<std::vector<records::VideoAnnotation>>("annotations", records::deserialize_video_annotation));
    const auto preset = TRY(call.arg<records::ExportPreset>("preset", records::deserialize_export_preset));
    const auto request_text = TRY(call.optional_arg<std::string>(
        "requestId", [](const json::Reader& r, const json::Node& n) { return r.string(n); }));

    auto id = records::parse_uuid_text(id_text);
    if (!id.ok()) return err(request_failure(id.error()));
    // The label is built from the parsed id, not from the caller's text, and is checked before the
    // slot is touched.
    if (call.label() != "viewer-" + id.value().to_string()) return err(request_failure("not the item's viewer"));
    if (segments.empty() || segments.size() > media::kMaxExportSegments || effects.size() > media::kMaxExportEffects ||
        annotations.size() > media::kMaxExportAnnotations)
        return err(request_failure("too many or no segments, effects or annotations"));
    Uuid request_id = records::random_uuid();
    if (request_text) {
        auto parsed = records::parse_uuid_text(*request_text);
        if (!parsed.ok()) return err(request_failure(parsed.error()));
        request_id = parsed.value();
    }

    const fw::App app = call.app();
    auto control = std::make_shared<VideoExportControl>(
        [app, request = request_id.to_string()](const media::VideoExportProgress& p) {
            events::emit_video_export_progress(app, request, media::video_export_phase_name(p.phase),
                                               p.has_progress ? std::optional(p.value) : std::nullopt);
        });
    {
        ActiveSlot& slot = active_slot();
        std::lock_guard lock(slot.mutex);
        // Check and claim share one lock, so two calls starting together cannot both find the slot
        // empty.
        if (slot.active) return err(request_failure("another export is running"));
        slot.active = ActiveVideoExport{call.label(), control, request_id};
    }
    // Created only after the claim: the slot is cleared by request id, so a guard made earlier
    // would let a refused call with the same requestId empty the running export's slot.
    SlotRelease release(request_id);

    // The command already runs on the blocking pool, so the task runs right here.
    media::VideoExportTaskInput input{app,    id.value(), std::move(segments), std::move(effects), std::move(annotations),
                                      preset, control,    request_id};
    Result<std::string, std::string> outcome = err(std::string());
    // An exception from the task becomes a recorded worker failure, and the caller still gets an
    // answer.
    try {
        outcome = media::video_export_task(std::move(input));
    } catch (const std::exception& e) {
        outcome = err(media::record_video_export_failure(ExportStage::worker, media::media_error(e.what())));
    } catch (...) {
        outcome = err(media::record_video_export_failure(ExportStage::worker, media::media_error("panicked")));
    }
    if (!outcome.ok()) return outcome;
    std::string out;
    json::Writer(out).string(outcome.value());
    return out;
}

Result<std::string, std::string> cancel_video_export(Call& call) {
    const std::string text = TRY(call.string_arg("requestId"));
    const Uuid request_id = TRY(records::parse_uuid_text(text));
    ActiveSlot& slot = active_slot();
    std::lock_guard lock(slot.mutex);
    // The order matters: active is tested before it is read, and request_cancel is reached only
    // for the matching id and owner. It runs under the slot mutex, so it must not call
    // clear_active_video_export.
    const bool cancelled = slot.active && slot.active->request_id == request_id && slot.active->owner == call.label() &&
                           slot.active->control->request_cancel();
    return std::string(cancelled ? "true" : "false");
}

constexpr commands::Command kCommands[] = {
    {"export_video_copy", commands::CommandKind::async, [](Call& c) { c.answer(export_video_copy(c)); }},
    {"cancel_video_export", commands::CommandKind::sync, [](Call& c) { c.answer(cancel_video_export(c)); }},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

void clear_active_video_export(const Uuid& request_id) {
    ActiveSlot& slot = active_slot();
    std::lock_guard lock(slot.mutex);
    // A late call for an export that already ended finds another id or none and leaves the slot as
    // it is.
    if (slot.active && slot.active->request_id == request_id) slot.active.reset();
}

}  // namespace vexo::video_export_commands
