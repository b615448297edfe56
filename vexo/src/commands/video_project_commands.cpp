/*
 * Loads and saves an item's video project for the viewer page. A command decodes its arguments,
 * then the matching public function checks the caller's label against the id, and with_library
 * does the file work while it holds the library mutex. A success is the project state as JSON
 * text; a failure after the decoding is a code text.
 */
#include "vexo/src/commands/video_project_commands.h"

#include "vexo/records/digest.h"

namespace vexo::video_project_commands {
namespace {

std::string code_text(const core::VideoProjectError& e) { return std::string(e.message()); }
std::string code_text(core::VideoCode c) { return code_text(core::VideoProjectError{c, {}}); }

// Runs one load or save under the library lock; a failure to finish is "unavailable".
template <class F>
Result<std::string, std::string> with_library(LibraryState& state, F&& work) {
    try {
        // Held until the answer is serialized; the borrowed library is used only in this scope and
        // must not be kept by work.
        std::lock_guard<std::mutex> lock(state.mutex);
        const core::Uuid library_id = state.handle.library_id, generation = state.handle.generation;
        auto lib = core::borrow_available_library(state.handle);
        if (!lib.ok()) return err(code_text(core::VideoCode::Unavailable));
        auto answer = work(*lib.value(), library_id, generation);
        // An error from work keeps its own code; only a failed borrow or an exception becomes
        // Unavailable.
        if (!answer.ok()) return err(code_text(answer.error()));
        return records::serialize_video_project_state(answer.value());
    } catch (...) {
        return err(code_text(core::VideoCode::Unavailable));
    }
}

Result<void, std::string> load_command(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    call.resolve_json(TRY(load_video_project(library_state(call.app()), call.label(), id)));
    return {};
}

Result<void, std::string> save_command(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    const std::string revision = TRY(call.string_arg("revision"));
    // The project is decoded before the library lock is taken, so a bad argument returns without
    // waiting for it.
    const auto project = TRY(call.arg<records::VideoProject>("project", records::read_video_project));
    call.resolve_json(TRY(save_video_project(library_state(call.app()), call.label(), id, revision, project)));
    return {};
}

constexpr commands::Command kCommands[] = {
    {"load_video_project", commands::CommandKind::async, load_command},
    {"save_video_project", commands::CommandKind::async, save_command},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

Result<std::string, std::string> load_video_project(LibraryState& state, std::string_view label, std::string_view id) {
    auto item = core::check_video_project_caller(label, id);
    if (!item.ok()) return err(code_text(item.error()));
    // The lambda captures item by reference, which holds because with_library calls it before
    // returning.
    return with_library(state, [&](const core::OpenLibrary& lib, const core::Uuid& library_id, const core::Uuid& gen) {
        return core::load_video_project_file(lib, item.value(), library_id, gen);
    });
}

Result<std::string, std::string> save_video_project(LibraryState& state, std::string_view label, std::string_view id,
                                                    std::string_view revision, const records::VideoProject& project) {
    auto item = core::check_video_project_caller(label, id);
    if (!item.ok()) return err(code_text(item.error()));
    // A revision that is not SHA-256 hex is answered as Conflict before the lock, so the file code
    // sees only well-formed ones.
    if (!records::is_sha256_hex(revision)) return err(code_text(core::VideoCode::Conflict));
    return with_library(state, [&](const core::OpenLibrary& lib, const core::Uuid& library_id, const core::Uuid& gen) {
        return core::save_video_project_file(lib, item.value(), library_id, gen, revision, project);
    });
}

}  // namespace vexo::video_project_commands
