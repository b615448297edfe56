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
#include "vexo/src/shell/ui_language.h"

namespace vexo::library_commands {
namespace detail {

void copy_asset(commands::Call& call) {
    auto id = call.string_arg("id");
    if (!id.ok()) return call.reject(id.error());
    answer_worker(call, core::copy_item_to_clipboard(call.app(), call.label(), id.value()));
}

void copy_asset_file(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    LibraryState& state = library_state(call.app());
    {
        // Held across the clipboard copy so the file cannot go away under it.
        Lock lock(state.mutex);
        auto path = item_file(state, id.value());
        if (!path.ok()) return call.reject(path.error().message);
        auto copied = platform::copy_file_to_clipboard(call.app(), path.value().path);
        if (!copied.ok()) return call.reject(copied.error());
    }
    events::emit_notice(call.app(), "Copied to Clipboard", "checkmark.circle.fill");
    call.resolve_null();
}

// --- reveal ----------------------------------------------------------------------------------------

void reveal_asset(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    LibraryState& state = library_state(call.app());
    fs::path path;
    {
        Lock lock(state.mutex);
        auto file = item_file(state, id.value());
        if (!file.ok()) return call.reject(file.error().message);
        path = std::move(file).value().path;
    }
    platform::reveal_path_in_file_manager(path.string());
    call.resolve_null();
}

void reveal_library(commands::Call& call) {
    LibraryState& state = library_state(call.app());
    fs::path root;
    {
        Lock lock(state.mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        root = lib.value()->root();
    }
    platform::reveal_path_in_file_manager(root.string());
    call.resolve_null();
}

// --- clipboard import ------------------------------------------------------------------------------

void paste_clipboard_image(commands::Call& call) {
    if (call.label() != "library") return call.reject("This command is unavailable from this window.");
    media_import::LibraryIdentity identity;
    LibraryState& state = library_state(call.app());
    {
        Lock lock(state.mutex);
        identity = {state.handle.library_id, state.handle.generation, state.handle.root};
    }
    Result<CaptureAsset, std::string> added = err(std::string("Clipboard image import stopped unexpectedly."));
    try {
        const fw::App& app = call.app();
        added = media_import::paste_clipboard_image_task(
            state, identity, [&] { return platform::read_clipboard_image(app); },
            [&] { events::emit_library_changed(app); });
    } catch (...) {
        log::error(kLibraryTarget, "the clipboard image import stopped unexpectedly");
    }
    if (!added.ok()) return call.reject(added.error());
    records::AssetDto dto = records::asset_dto_from_capture_asset(added.value());
    {
        Lock lock(state.mutex);
        if (auto lib = guard(state); lib.ok()) dto.file_size = core::asset_file_size(*lib.value(), added.value());
    }
    call.resolve_json(records::serialize_asset_dto(dto));
}

// --- restoring a missing file ------------------------------------------------------------------

void restore_missing_asset(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    LibraryState& state = library_state(call.app());
    CaptureAsset item;
    std::string extension;
    {
        Lock lock(state.mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        const CaptureAsset* found = lib.value()->find(id.value());
        if (!found) return call.reject(std::string(kNotFound));
        item = records::clone_capture_asset(*found);
        auto file = core::asset_file_state(*lib.value(), id.value());
        if (!file.ok()) return call.reject(text(file.error()));
        if (file.value() != core::AssetFileState::missing) return call.reject("The capture file is not missing.");
        auto ext = core::check_asset_file_extension(item);
        if (!ext.ok()) return call.reject(text(ext.error()));
        extension = ext.value();
    }
    std::string filter = item.kind == core::AssetKind::Image ? "PNG image"
                         : item.kind == core::AssetKind::Gif ? "GIF image"
                         : extension == "mov"                ? "MOV video"
                                                             : "MP4 video";
    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::open_file;
    options.filters.push_back(fw::FileFilter{filter, {"*." + extension}});
    auto picked = fw::pick_paths(call.app(), std::move(options));
    if (!picked.ok()) return call.reject("Could not open the file picker: " + picked.error());
    if (!picked.value() || picked.value()->empty()) return call.resolve_json("false");
    fs::path path = media_import::local_path(picked.value()->front()).value_or(fs::path());
    if (path.empty()) return call.resolve_json("false");

    auto replacement = core::inspect_replacement_file(path, item);
    if (!replacement.ok()) return call.reject(text(replacement.error()));
    if (auto valid = validate_restored_file(item, path); !valid.ok()) return call.reject(valid.error());
    {
        protocol::ProtocolStore& store = protocol_store(call.app());
        Lock files(store.asset_lock);
        Lock lock(state.mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        auto restored = core::restore_asset_file(*lib.value(), id.value(), path, replacement.value());
        if (!restored.ok()) return call.reject(text(restored.error()));
        lock.unlock();
        protocol::forget_thumbnails_held(store, std::span(&id.value(), 1));
    }
    events::emit_asset_content_changed(call.app(), id.value());
    events::emit_library_changed(call.app());
    call.resolve_json("true");
}

// --- import --------------------------------------------------------------------------------------

void import_media(commands::Call& call) {
    auto paths = call.optional_arg<std::vector<std::string>>(
        "paths", [](const json::Reader& r, const json::Node& n) { return r.strings(n); });
    if (!paths.ok()) return call.reject(paths.error());
    if (call.label() != "library") return call.reject("This command is unavailable from this window.");
    std::vector<std::string> chosen;
    if (paths.value()) {
        chosen = std::move(*paths.value());
    } else {
        const std::string language = ui_language::current_ui_language();
        auto picked = media_import::pick_import_files(call.app(), std::string(ui_language::import_dialog_title(language)),
                                                      std::string(ui_language::import_filter_label(language)));
        if (!picked.ok()) return call.reject(picked.error());
        chosen = std::move(picked).value();
    }
    if (chosen.size() > 32) return call.reject("Import at most 32 files at a time");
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
        w.end_array().key("failed").u64(result.failed).end_object();
    });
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
