// AppState: the one managed record that most commands take. This module holds its library part
// (the library handle under the library lock) and builds it at setup; other areas add their own
// members, each behind its own lock.
//
// Lock order: the asset_lock of the protocol store, then library_mutex, then gif_mutex.
// capture_mutex is never nested with the others. No lock is held while an event is emitted, a
// dialog is open or the bus is used.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/library/library.h"

namespace vexo {

inline constexpr std::string_view kAppIdentifier = "io.quorin.vexo";

// What other flows may ask of the active capture session: its id and the labels of its windows.
struct ActiveCapture {
    core::Uuid capture_id;
    std::vector<std::string> window_labels;
};

struct AppState {
    AppState(core::LibraryHandle handle, std::filesystem::path recovery_folder)
        : library(std::move(handle)), recording_recovery_folder(std::move(recovery_folder)) {}

    // The library lock is held across every index write and its fsyncs, so memory and disk never
    // diverge: an edit that fails on disk is undone in memory before anyone else sees either. The
    // price is that every other holder waits behind those fsyncs: a scheme request or the media
    // server's lookup can wait as long as a slow disk takes to sync library.json. Holders therefore
    // never open a file that could block (a FIFO, a device: files are opened non-blocking and
    // checked on the descriptor) and never read a socket, show a dialog or use the bus under it.
    std::mutex library_mutex;
    core::LibraryHandle library;  // guarded by library_mutex

    const std::filesystem::path recording_recovery_folder;

    // Items whose GIF conversion is running (a rename waits for it).
    std::mutex gif_mutex;
    std::map<core::Uuid, bool> gif_converting;  // guarded by gif_mutex

    // The active capture session as far as its windows go; absent while none is open. Set and
    // cleared by the capture flow.
    std::mutex capture_mutex;
    std::optional<ActiveCapture> active_capture;  // guarded by capture_mutex
};

// A copy of the active capture session's id and windows, none when no capture session is open.
std::optional<ActiveCapture> active_capture(AppState& state);
// True while the active capture session has `capture_id` and lists the window `label`.
bool capture_window_is_active(AppState& state, std::string_view label, const core::Uuid& capture_id);

struct AppPaths {
    std::filesystem::path config_folder;  // XDG configuration folder / io.quorin.vexo
    std::filesystem::path data_base;      // XDG data folder
};

// The configuration and data folders from XDG_CONFIG_HOME / XDG_DATA_HOME (absolute only) or HOME.
Result<AppPaths, std::string> resolve_app_paths();

// Builds the library part of AppState: creates the configuration folder, opens the stored library
// (unavailable when it cannot be opened) or, on the first start, creates the default one.
Result<void, std::string> load_app_state(const fw::App& app, const AppPaths& paths);

// The managed AppState (present after setup).
AppState& app_state(const fw::App& app);

}  // namespace vexo
