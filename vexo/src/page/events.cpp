/*
 * Turns calls from the core into named web-view events with JSON payloads. Payloads assembled here
 * go through compact, which runs a write callback against a fresh buffer; record types use the
 * records serializers, and events with nothing to carry send the literal text null. Emitters aimed
 * at one window use emit_to, with either the label "library" or the caller's own. Only the
 * language and pin emitters return the framework's result; the others discard it.
 */
#include "vexo/src/page/events.h"

#include <algorithm>
#include <cmath>

#include "vexo/records/json/writer.h"
#include "vexo/records/recording.h"

namespace vexo::events {
namespace {

// The callback must write one complete JSON value, because the buffer is returned as it stands,
// with no check that objects were closed.
template <class F>
std::string compact(F&& write) {
    std::string out;
    json::Writer w(out);
    write(w);
    return out;
}

// Tests presence, not content: an empty string is still written as "", and only an absent one
// becomes null.
void write_optional_string(json::Writer& w, const std::optional<std::string_view>& text) {
    if (text) w.string(*text);
    else w.null();
}

// JSON has no spelling for NaN or infinity, so these become null just like an absent value. A
// value of 0.0 is present and finite, so it is written as a number.
void write_optional_real(json::Writer& w, std::optional<double> value) {
    if (value && std::isfinite(*value)) w.real(*value);
    else w.null();
}

}  // namespace

std::string toast_payload(std::string_view id, std::string_view title, std::string_view symbol) {
    return compact([&](json::Writer& w) {
        w.begin_object().key("id").string(id).key("title").string(title).key("symbol").string(symbol).end_object();
    });
}

void emit_error(const fw::App& app, std::string_view message, std::optional<std::string_view> recovery) {
    (void)app.emit("error", compact([&](json::Writer& w) {
        // The chain stops after the "recovery" key because its value may be null; the helper then
        // supplies exactly one value, which keeps the object well formed.
        w.begin_object().key("message").string(message).key("recovery");
        write_optional_string(w, recovery);
        w.end_object();
    }));
}

// Each notice gets its own random id, so two notices with the same text still differ; emit_toast
// sends the same payload shape with an id its caller chose.
void emit_notice(const fw::App& app, std::string_view title, std::string_view symbol) {
    (void)app.emit("notice", toast_payload(records::random_uuid().to_string(), title, symbol));
}

void emit_toast(const fw::App& app, std::string_view id, std::string_view title, std::string_view symbol) {
    (void)app.emit("toast", toast_payload(id, title, symbol));
}

void emit_completion_preview(const fw::App& app, const CompletionPreview& p) {
    (void)app.emit("completion-preview", compact([&](json::Writer& w) {
        w.begin_object().key("id").string(p.id).key("phase").string(p.phase).key("assetId");
        // The optional string converts to a temporary optional view into p, which stays valid
        // because the payload is built before this call returns.
        write_optional_string(w, p.asset_id);
        w.key("kind").string(p.kind).key("title").string(p.title).key("detail").string(p.detail);
        w.key("gifEligible").boolean(p.gif_eligible).key("copied").boolean(p.copied).end_object();
    }));
}

void emit_toast_dismiss(const fw::App& app) { (void)app.emit("toast-dismiss", "null"); }

void emit_library_changed(const fw::App& app) { (void)app.emit("library-changed", "null"); }

// The payload is a bare JSON string holding the id, not an object.
void emit_asset_content_changed(const fw::App& app, const records::Uuid& id) {
    (void)app.emit("asset-content-changed", records::serialize_string(id.to_string()));
}

void emit_recording_state(const fw::App& app, const records::RecordingState& state) {
    (void)app.emit("recording-state", records::serialize_recording_state(state));
}

// Takes the jobs by value, so the caller's list keeps its order.
std::vector<records::RecordingSaveJob> ordered_save_jobs(std::vector<records::RecordingSaveJob> jobs) {
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        // std::sort is not stable, so jobs created at the same moment need the id to get a
        // repeatable order. With T2 later than T1, (T1, b), (T2, c), (T1, a) becomes (T2, c), (T1,
        // a), (T1, b).
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.id < b.id;
    });
    return jobs;
}

void emit_recording_save_jobs(const fw::App& app, std::span<const records::RecordingSaveJob> jobs) {
    (void)app.emit("recording-save-jobs", records::serialize_recording_save_jobs(jobs));
}

void emit_gif_conversion_state(const fw::App& app, const records::GifConversionState& state) {
    (void)app.emit("gif-conversion-state", records::serialize_gif_conversion_state(state));
}

void emit_video_export_progress(const fw::App& app, std::string_view request_id, std::string_view phase,
                                std::optional<double> progress) {
    (void)app.emit("video-export-progress", compact([&](json::Writer& w) {
        w.begin_object().key("requestId").string(request_id).key("phase").string(phase).key("progress");
        write_optional_real(w, progress);
        w.end_object();
    }));
}

// The coordinates are checked separately, so one may be null while the other is a number.
void emit_ripple_click(const fw::App& app, std::optional<double> x, std::optional<double> y) {
    (void)app.emit("ripple-click", compact([&](json::Writer& w) {
        w.begin_object().key("x");
        write_optional_real(w, x);
        w.key("y");
        write_optional_real(w, y);
        w.end_object();
    }));
}

void emit_shortcut_recorded(const fw::App& app, std::string_view shortcut, std::optional<records::ShortcutAction> action) {
    (void)app.emit_to("library", "shortcut-recorded", compact([&](json::Writer& w) {
        w.begin_object().key("shortcut").string(shortcut);
        // Without an action the key is left out altogether, unlike the optional fields of the
        // other payloads here, which are written as null.
        if (action) w.key("action").string(records::shortcut_action_name(*action));
        w.end_object();
    }));
}

void emit_shortcut_settings_changed(const fw::App& app, std::span<const records::ShortcutEntry> entries) {
    (void)app.emit("shortcut-settings-changed", records::serialize_shortcut_entries(entries));
}

void emit_shortcut_held_elsewhere(const fw::App& app) { (void)app.emit_to("library", "shortcut-held-elsewhere", "null"); }

void emit_portal_shortcuts_changed(const fw::App& app, const records::PortalShortcutStatus& status) {
    (void)app.emit_to("library", "portal-shortcuts-changed", records::serialize_portal_shortcuts_status(status));
}

void emit_annotation_appearance_changed(const fw::App& app, const records::AnnotationAppearance& appearance) {
    (void)app.emit("annotation-appearance-changed", records::serialize_annotation_appearance(appearance));
}

// The result is passed on so that the caller can react when the new language did not reach the
// pages.
Result<void, std::string> emit_language_changed(const fw::App& app, std::string_view code) {
    return app.emit("language-changed", records::serialize_string(code));
}

Result<void, std::string> emit_pin_on_top(const fw::App& app, std::string_view label) {
    return app.emit_to(label, "pin-on-top", "null");
}

}  // namespace vexo::events
