// Events to the web views: one emitter per event of the catalogue. Each writes its payload as
// compact JSON (absent values as null) and hands it to the framework for all windows or for one
// label. Emitters run on their caller's thread, only emit (they read no state of the areas), and
// drop emission errors unless their caller needs one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/annotation_appearance.h"
#include "vexo/records/library_side.h"
#include "vexo/records/recording.h"
#include "vexo/records/settings.h"
#include "vexo/records/uuid.h"

namespace vexo::events {

// {id, title, symbol} of "toast" and "notice"; the id a new random UUID.
std::string toast_payload(std::string_view id, std::string_view title, std::string_view symbol);

// The card of a capture, recording, pin or GIF result.
struct CompletionPreview {
    std::string id;
    std::string phase;
    std::optional<std::string> asset_id;
    std::string kind;
    std::string title;
    std::string detail;
    bool gif_eligible = false;
    bool copied = false;
};

void emit_error(const fw::App& app, std::string_view message, std::optional<std::string_view> recovery);
void emit_notice(const fw::App& app, std::string_view title, std::string_view symbol);
void emit_toast(const fw::App& app, std::string_view id, std::string_view title, std::string_view symbol);
void emit_completion_preview(const fw::App& app, const CompletionPreview& preview);
void emit_toast_dismiss(const fw::App& app);
void emit_library_changed(const fw::App& app);
void emit_asset_content_changed(const fw::App& app, const records::Uuid& id);

// "recording-state"; the caller reads the state under the recording lock and releases it first.
void emit_recording_state(const fw::App& app, const records::RecordingState& state);

// The save jobs newest first ("createdAt" descending as text), ties by id ascending.
std::vector<records::RecordingSaveJob> ordered_save_jobs(std::vector<records::RecordingSaveJob> jobs);
void emit_recording_save_jobs(const fw::App& app, std::span<const records::RecordingSaveJob> jobs);

void emit_gif_conversion_state(const fw::App& app, const records::GifConversionState& state);
void emit_video_export_progress(const fw::App& app, std::string_view request_id, std::string_view phase,
                                std::optional<double> progress);
// A click inside the recording region, in logical pixels from its top-left corner.
void emit_ripple_click(const fw::App& app, std::optional<double> x, std::optional<double> y);

void emit_shortcut_recorded(const fw::App& app, std::string_view shortcut, std::optional<records::ShortcutAction> action);
void emit_shortcut_settings_changed(const fw::App& app, std::span<const records::ShortcutEntry> entries);
// The chord pressed while a shortcut was recorded is held by another program (it took the keyboard).
void emit_shortcut_held_elsewhere(const fw::App& app);
void emit_portal_shortcuts_changed(const fw::App& app, const records::PortalShortcutStatus& status);
void emit_annotation_appearance_changed(const fw::App& app, const records::AnnotationAppearance& appearance);
Result<void, std::string> emit_language_changed(const fw::App& app, std::string_view code);
Result<void, std::string> emit_pin_on_top(const fw::App& app, std::string_view label);

}  // namespace vexo::events
