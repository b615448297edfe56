#include "vexo/src/commands/ocr_provider_commands.h"

#include "vexo/src/commands/caller_window.h"
#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/shell/application.h"
#include "vexo/src/shell/state.h"

namespace vexo::ocr_provider_commands {
namespace {

using records::OcrProviderError;
using records::OcrSettingsSnapshot;
using Settings = std::shared_ptr<recognition::OcrProviderSettingsState>;

constexpr std::string_view kLibraryOnly = "This command is only available from the library window.";
constexpr std::string_view kNotLoaded = "OCR settings could not be loaded.";
constexpr std::string_view kNotSaved = "OCR settings could not be saved.";

// Admits the library window and hands the settings state to the command's blocking step.
Result<Settings, std::string> settings_of(commands::Call& call) {
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    return vexo::app_state(call.app()).ocr_settings;
}

// Runs `operation` (settings state → snapshot or provider error) on the blocking pool and answers.
template <typename F>
void answer_change(commands::Call& call, Settings settings, F operation) {
    auto outcome = app::runtime(call.app())
                       .spawn_blocking([settings = std::move(settings), operation = std::move(operation)]() mutable {
                           return operation(*settings);
                       })
                       .wait();
    if (!outcome) return call.reject(std::string(kNotSaved));
    if (!outcome.value()) return call.reject(std::string(records::message(outcome.value().error())));
    call.resolve_json(records::serialize_ocr_settings_snapshot(outcome.value().value()));
}

void get_ocr_provider_settings(commands::Call& call) {
    auto settings = settings_of(call);
    if (!settings) return call.reject(settings.error());
    auto outcome = app::runtime(call.app())
                       .spawn_blocking([settings = std::move(settings).value()] {
                           return recognition::get_ocr_settings_snapshot(*settings);
                       })
                       .wait();
    if (!outcome) return call.reject(std::string(kNotLoaded));
    call.resolve_json(records::serialize_ocr_settings_snapshot(outcome.value()));
}

void set_active_ocr_engine(commands::Call& call) {
    auto engine = call.arg<records::OcrEngineRef>("engine", records::deserialize_ocr_engine_ref);
    if (!engine) return call.reject(engine.error());
    auto settings = settings_of(call);
    if (!settings) return call.reject(settings.error());
    answer_change(call, std::move(settings).value(), [engine = std::move(engine).value()](auto& state) {
        return recognition::select_ocr_engine(state, engine);
    });
}

void save_ocr_provider_profile(commands::Call& call) {
    auto request =
        call.arg<records::SaveOcrProviderProfileRequest>("request", records::deserialize_save_ocr_provider_profile_request);
    if (!request) return call.reject(request.error());
    auto settings = settings_of(call);
    if (!settings) return call.reject(settings.error());
    // The request (and the key in it) moves into the step and is wiped when the operation drops it.
    answer_change(call, std::move(settings).value(),
                  [request = std::make_shared<records::SaveOcrProviderProfileRequest>(std::move(request).value())](
                      auto& state) { return recognition::save_provider_profile(state, std::move(*request)); });
}

void delete_ocr_provider_profile(commands::Call& call) {
    auto id = call.string_arg("profileId");
    if (!id) return call.reject(id.error());
    auto revision = call.arg<std::uint64_t>(
        "profileRevision", [](const json::Reader& r, const json::Node& n) { return r.integer<std::uint64_t>(n); });
    if (!revision) return call.reject(revision.error());
    auto settings = settings_of(call);
    if (!settings) return call.reject(settings.error());
    answer_change(call, std::move(settings).value(), [id = std::move(id).value(), revision = revision.value()](auto& state) {
        return recognition::delete_provider_profile(state, id, revision);
    });
}

constexpr commands::Command kCommands[] = {
    {"get_ocr_provider_settings", commands::CommandKind::async, get_ocr_provider_settings},
    {"set_active_ocr_engine", commands::CommandKind::async, set_active_ocr_engine},
    {"save_ocr_provider_profile", commands::CommandKind::async, save_ocr_provider_profile},
    {"delete_ocr_provider_profile", commands::CommandKind::async, delete_ocr_provider_profile},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

}  // namespace vexo::ocr_provider_commands
