// Outside pictures and videos into the library: the import dialog, preparing one file (an image
// decoded, turned upright and re-encoded as PNG; a video copied and probed) in a temporary file,
// and filing the prepared files into the library one short hold of the library lock at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/library/import_error.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"

namespace vexo::media_import {

// A prepared file; the temporary file goes with the record.
struct ImportedMedia {
    core::AssetKind kind = core::AssetKind::Image;
    std::filesystem::path staged;
    std::string extension;  // "png" for images; "mp4" or "mov" for videos
    std::uint32_t width = 0, height = 0;
    std::optional<double> duration;

    ImportedMedia() = default;
    ImportedMedia(ImportedMedia&& o) noexcept;
    ImportedMedia& operator=(ImportedMedia&&) = delete;
    ~ImportedMedia();
};

// A file prepared for the library; videos are read with `probe_video` (without one none is accepted).
Result<ImportedMedia, ImportError> import_media_file(const std::filesystem::path& path,
                                                     const VideoProbe& probe_video = {});
// Removes the temporary folder's import files left by processes that are gone (a kill while
// preparing); run at start, before any import.
std::size_t sweep_import_staging();
// Converts the pixels of `image` (RGB or RGBA, 8 bits) from its embedded ICC profile to sRGB in place.
Result<void, ImportError> convert_image_to_srgb(GdkPixbuf* image, std::string_view icc);
std::optional<std::string> import_title_from_name(const std::filesystem::path& path);

// The library an import command started with; a task files nothing into another one.
struct LibraryIdentity {
    core::Uuid library_id, generation;
    std::filesystem::path root;
    bool operator==(const LibraryIdentity&) const = default;
};

struct ImportResult {
    std::vector<std::string> ids;
    std::uint64_t failed = 0;
    std::vector<ImportError> reasons;  // one per failed file, so the page can say why
    void fail(ImportError reason) {
        ++failed;
        reasons.push_back(std::move(reason));
    }
};

// The chosen paths, empty when cancelled; only the dialog failing is an error.
Result<std::vector<std::string>, std::string> pick_import_files(const fw::App& app, std::string title, std::string filter_name);
// "*.jpg" → "*.[jJ][pP][gG]": a file-chooser pattern that matches the name in any case.
std::string any_case_pattern(std::string_view pattern);
// Adds each file to the library the command started with; `changed` runs once when any was added.
ImportResult import_media_task(LibraryState& library, std::span<const std::string> paths, const LibraryIdentity& identity,
                               const std::function<void()>& changed);

// The clipboard's PNG bytes (1 to 32 MiB) prepared like an imported file.
Result<ImportedMedia, ImportError> import_clipboard_image(std::string_view bytes);
// Reads the clipboard image with `read_image` and adds it to the library the command started
// with, then runs `changed`; the new item, or why not (the reader's text when reading failed).
using ClipboardImageReader = std::function<Result<std::string, std::string>()>;
Result<core::CaptureAsset, ImportError> paste_clipboard_image_task(LibraryState& library, const LibraryIdentity& identity,
                                                                   const ClipboardImageReader& read_image,
                                                                   const std::function<void()>& changed);

// A dialog answer as a local path: plain paths unchanged, file URLs with an empty or localhost host.
std::optional<std::filesystem::path> local_path(const std::string& entry);

}  // namespace vexo::media_import
