// The library window's file operations: copying an item to the clipboard, showing it or the
// library in the file manager, putting back a missing file from a picked copy, and importing
// files or the clipboard's image.
#include <cmath>
#include <fstream>

#include "framework/base/log.h"
#include "framework/dialogs.h"
#include "vexo/src/page/events.h"
#include "vexo/src/commands/library_command_support.h"
#include "vexo/src/library/media_import.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/platform/reveal.h"
#include "vexo/src/settings/ui_language.h"

namespace vexo::library_commands {
namespace detail {

Result<void, std::string> copy_asset(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    return answer_worker(call, core::copy_item_to_clipboard(call.app(), call.label(), id));
}

Result<void, std::string> copy_asset_file(commands::Call& call) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    {
        // Held across the clipboard copy so the file cannot go away under it.
        Lock lock(state.mutex);
        auto path = item_file(state, id);
        if (!path.ok()) return err(std::move(path).error().message);
        TRY(platform::copy_file_to_clipboard(call.app(), path.value().path));
    }
    events::emit_notice(call.app(), "Copied to Clipboard", "checkmark.circle.fill");
    call.resolve_null();
    return {};
}

// --- reveal ----------------------------------------------------------------------------------------

Result<void, std::string> reveal_asset(commands::Call& call) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    fs::path path;
    {
        Lock lock(state.mutex);
        auto file = item_file(state, id);
        if (!file.ok()) return err(std::move(file).error().message);
        path = std::move(file).value().path;
    }
    platform::reveal_path_in_file_manager(path.string());
    call.resolve_null();
    return {};
}

Result<void, std::string> reveal_library(commands::Call& call) {
    LibraryState& state = library_state(call.app());
    fs::path root;
    {
        Lock lock(state.mutex);
        root = TRY(guard(state))->root();
    }
    platform::reveal_path_in_file_manager(root.string());
    call.resolve_null();
    return {};
}

// --- clipboard import ------------------------------------------------------------------------------

Result<void, std::string> paste_clipboard_image(commands::Call& call) {
    if (call.label() != "library") return err(std::string("This command is unavailable from this window."));
    media_import::LibraryIdentity identity;
    LibraryState& state = library_state(call.app());
    {
        Lock lock(state.mutex);
        identity = {state.handle.library_id, state.handle.generation, state.handle.root};
    }
    Result<CaptureAsset, media_import::ImportError> added = err(media_import::ImportFailure::clipboard_import_stopped);
    try {
        const fw::App& app = call.app();
        added = media_import::paste_clipboard_image_task(
            state, identity, [&] { return platform::read_clipboard_image(app); },
            [&] { events::emit_library_changed(app); });
    } catch (...) {
        log::error(kLibraryTarget, "the clipboard image import stopped unexpectedly");
    }
    const CaptureAsset asset = TRY(std::move(added).map_error([](const media_import::ImportError& e) { return e.message(); }));
    records::AssetDto dto = records::asset_dto_from_capture_asset(asset);
    {
        Lock lock(state.mutex);
        if (auto lib = guard(state); lib.ok()) dto.file_size = core::asset_file_size(*lib.value(), asset);
    }
    call.resolve_json(records::serialize_asset_dto(dto));
    return {};
}

// --- restoring a missing file ------------------------------------------------------------------

Result<void, std::string> restore_missing_asset(commands::Call& call) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    CaptureAsset item;
    std::string extension;
    {
        Lock lock(state.mutex);
        OpenLibrary* lib = TRY(guard(state));
        const CaptureAsset* found = lib->find(id);
        if (!found) return err(std::string(kNotFound));
        item = records::clone_capture_asset(*found);
        if (TRY(core::asset_file_state(*lib, id).map_error(text)) != core::AssetFileState::missing)
            return err(std::string("The capture file is not missing."));
        extension = TRY(core::check_asset_file_extension(item).map_error(text));
    }
    std::string filter = item.kind == core::AssetKind::Image ? "PNG image"
                         : item.kind == core::AssetKind::Gif ? "GIF image"
                         : extension == "mov"                ? "MOV video"
                                                             : "MP4 video";
    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::open_file;
    options.filters.push_back(fw::FileFilter{filter, {"*." + extension}});
    auto picked = fw::pick_paths(call.app(), std::move(options));
    if (!picked.ok()) return err("Could not open the file picker: " + picked.error());
    fs::path path;
    if (picked.value() && !picked.value()->empty())
        path = media_import::local_path(picked.value()->front()).value_or(fs::path());
    if (path.empty()) {
        call.resolve_json("false");
        return {};
    }

    const auto replacement = TRY(core::inspect_replacement_file(path, item).map_error(text));
    TRY(validate_restored_file(item, path));
    {
        protocol::ProtocolStore& store = protocol_store(call.app());
        Lock files(store.asset_lock);
        Lock lock(state.mutex);
        OpenLibrary* lib = TRY(guard(state));
        TRY(core::restore_asset_file(*lib, id, path, replacement).map_error(text));
        lock.unlock();
        protocol::forget_thumbnails_held(store, std::span(&id, 1));
    }
    events::emit_asset_content_changed(call.app(), id);
    events::emit_library_changed(call.app());
    call.resolve_json("true");
    return {};
}

// --- import --------------------------------------------------------------------------------------

Result<void, std::string> import_media(commands::Call& call) {
    auto paths = TRY(call.optional_arg<std::vector<std::string>>(
        "paths", [](const json::Reader& r, const json::Node& n) { return r.strings(n); }));
    if (call.label() != "library") return err(std::string("This command is unavailable from this window."));
    std::vector<std::string> chosen;
    if (paths) {
        chosen = std::move(*paths);
    } else {
        const std::string language = ui_language::current_ui_language();
        chosen = TRY(media_import::pick_import_files(call.app(), std::string(ui_language::import_dialog_title(language)),
                                                     std::string(ui_language::import_filter_label(language))));
    }
    if (chosen.size() > 32) return err(std::string("Import at most 32 files at a time"));
    media_import::LibraryIdentity identity;
    {
        LibraryState& state = library_state(call.app());
        Lock lock(state.mutex);
        identity = {state.handle.library_id, state.handle.generation, state.handle.root};
    }
    auto result = media_import::import_media_task(library_state(call.app()), chosen, identity,
                                                  [&] { events::emit_library_changed(call.app()); });
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("ids").begin_array();
        for (const auto& id : result.ids) w.string(id);
        w.end_array().key("failed").u64(result.failed).key("reasons").begin_array();
        for (const auto& reason : result.reasons) w.string(reason.message());
        w.end_array().end_object();
    });
    return {};
}

}  // namespace detail

namespace {

using namespace detail;

// --- checks of a picked replacement ----------------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const fs::path& path, bool& readable, bool& is_format,
                                                                bool gif) {
    readable = false, is_format = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char head[32] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) return std::nullopt;
    readable = true;
    static constexpr unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    bool png = n >= 8 && std::equal(kPng, kPng + 8, head);
    bool gif_sig = n >= 6 && (std::string_view(reinterpret_cast<char*>(head), 6) == "GIF87a" ||
                              std::string_view(reinterpret_cast<char*>(head), 6) == "GIF89a");
    bool jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    bool known = png || gif_sig || jpeg;
    // Content that matches no known format falls back to the file name's extension.
    const std::string ext = path.extension().string();
    is_format = gif ? (gif_sig || (!known && core::ascii_iequal(ext, ".gif")))
                    : (png || (!known && core::ascii_iequal(ext, ".png")));
    if (!is_format) return std::nullopt;
    if (!gif && png && n >= 24 && std::string_view(reinterpret_cast<char*>(head + 12), 4) == "IHDR") {
        auto be = [&](int o) { return std::uint32_t(head[o]) << 24 | std::uint32_t(head[o + 1]) << 16 | std::uint32_t(head[o + 2]) << 8 | head[o + 3]; };
        return std::pair{be(16), be(20)};
    }
    if (gif && gif_sig && n >= 10) return std::pair{std::uint32_t(head[6] | head[7] << 8), std::uint32_t(head[8] | head[9] << 8)};
    return std::nullopt;
}

}  // namespace

Result<void, std::string> validate_restored_file(const CaptureAsset& item, const fs::path& path) {
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    std::optional<double> duration;
    if (item.kind == core::AssetKind::Video) {
        auto info = media::probe_media_info(path);
        if (!info || info->width == 0 || info->height == 0) return err(std::string("The selected media file is invalid."));
        size = std::pair<std::int64_t, std::int64_t>{std::int64_t(info->width), std::int64_t(info->height)};
        duration = info->duration_seconds;
    } else {
        bool gif = item.kind == core::AssetKind::Gif;
        std::string name = gif ? "GIF" : "PNG";
        bool readable = false, is_format = false;
        auto dims = png_size(path, readable, is_format, gif);
        if (!readable) return err("The selected " + name + " could not be read.");
        if (!is_format) return err("The selected file is not a " + name + " image.");
        if (!dims) return err("The selected " + name + " is invalid.");
        size = std::pair<std::int64_t, std::int64_t>{dims->first, dims->second};
        if (gif) duration = item.duration;
    }
    const std::string mismatch = "The selected file does not match this library item.";
    if (item.pixel_width > 0 && size->first != item.pixel_width) return err(mismatch);
    if (item.pixel_height > 0 && size->second != item.pixel_height) return err(mismatch);
    if (item.duration && (!duration || std::fabs(*duration - *item.duration) > 0.25)) return err(mismatch);
    return {};
}

}  // namespace vexo::library_commands
