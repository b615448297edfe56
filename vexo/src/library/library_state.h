// LibraryState: the library handle under the library lock, the recording-recovery folder and how
// imported videos are read; one
// managed value that setup registers, given to every flow that reads or changes the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "vexo/src/library/library.h"

namespace vexo {

// A video file as the media area reads it: its size as displayed and its length; none when it
// cannot be decoded.
struct ProbedVideo {
    std::uint32_t width = 0, height = 0;
    std::optional<double> duration_seconds;
};
using VideoProbe = std::function<std::optional<ProbedVideo>(const std::filesystem::path&)>;

struct LibraryState {
    LibraryState(core::LibraryHandle library_handle, std::filesystem::path recovery)
        : handle(std::move(library_handle)), recovery_folder(std::move(recovery)) {}

    // The library lock is held across every index write and its fsyncs, so memory and disk never
    // diverge: an edit that fails on disk is undone in memory before anyone else sees either. The
    // price is that every other holder waits behind those fsyncs: a scheme request or the media
    // server's lookup can wait as long as a slow disk takes to sync library.json. Holders therefore
    // never open a file that could block (a FIFO, a device: files are opened non-blocking and
    // checked on the descriptor) and never read a socket, show a dialog or use the bus under it.
    std::mutex mutex;
    core::LibraryHandle handle;  // guarded by mutex

    // Where interrupted recordings wait to be finished into the library.
    const std::filesystem::path recovery_folder;

    // The media area's video probe, set once at setup before any import.
    VideoProbe probe_video;
};

// The managed LibraryState (present after setup).
LibraryState& library_state(const fw::App& app);

}  // namespace vexo
