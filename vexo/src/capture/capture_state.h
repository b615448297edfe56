// CaptureState: the published capture session and its flags, the completion waiting for its
// overlays, where pins open, and the editors' save snapshots; one managed value that setup
// registers, given to every flow that opens, reads or ends a capture.
//
// Lock order: capture_operation_mutex comes before every other lock and is held for a whole
// capture operation, all but its telling: an operation emits what came of it after letting go. capture_mutex comes before the library lock and the OCR request slots' mutex
// when they are held together (a result kept, or a request registered, only while the capture
// session stands). pin_placements_mutex only inside pending_completion_mutex. A save takes
// editor_snapshots_mutex, then editor_destinations_mutex, then the protocol store's asset_lock
// and the library lock. No lock is held while an event is emitted, a dialog is open or the bus is
// used.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/platform/monitors.h"

namespace vexo::capture {
struct EditorAnnotationSnapshot;
}

namespace vexo {

// What other flows may ask of the active capture session: its id and the labels of its windows.
struct ActiveCapture {
    records::Uuid capture_id;
    std::vector<std::string> window_labels;
};

// A file chosen in an editor's Save As dialog and the token that authorises one write to it.
struct EditorSaveDestination {
    std::filesystem::path path;
    records::Uuid token;
};

struct CaptureState {
    // The published screenshot capture session; absent while none is open. Set and cleared by the
    // capture flow.
    std::mutex capture_mutex;
    std::optional<capture::CaptureSession> capture_session;  // guarded by capture_mutex
    // Whether a capture-start thread was asked for (claimed by start_capture_from, ended by its
    // guard) and whether the one capture start that runs holds the start.
    std::atomic<capture_start::CaptureStartPhase> capture_start{capture_start::CaptureStartPhase::idle};
    // Held across a whole capture operation (overlay creation, confirmation, cancel); guards no data.
    std::mutex capture_operation_mutex;
    // A confirmed capture waiting for its overlay windows to close.
    std::mutex pending_completion_mutex;
    std::optional<capture::PendingCompletion> pending_completion;  // guarded by pending_completion_mutex
    std::optional<capture::HeldToast> held_toast;                  // guarded by pending_completion_mutex
    // Where pinned screenshots of recent captures open, oldest first.
    std::mutex pin_placements_mutex;
    std::vector<capture::CapturePlacement> pin_placements;  // guarded by pin_placements_mutex

    // Labels of editor windows whose page is to recognise QR codes once it asks.
    std::mutex qr_editors_mutex;
    std::set<std::string> qr_editors;  // guarded by qr_editors_mutex

    // By editor window label: the annotation each editor prepared for its next save, and the file
    // its last Save As dialog authorised.
    std::mutex editor_snapshots_mutex;
    std::map<std::string, std::shared_ptr<const capture::EditorAnnotationSnapshot>>
        editor_snapshots;  // guarded by editor_snapshots_mutex
    std::mutex editor_destinations_mutex;
    std::map<std::string, EditorSaveDestination> editor_destinations;  // guarded by editor_destinations_mutex

    // Asks the scroll area whether a scrolling capture is active (it starts from a capture, so it
    // sits above this area); set once at setup. Takes scroll_capture_mutex.
    std::function<bool()> scroll_capture_active;
};

// A copy of the active capture session's id and windows, none when no capture session is open.
std::optional<ActiveCapture> active_capture(CaptureState& state);
// True while the active capture session has `capture_id` and lists the window `label`.
bool capture_window_is_active(CaptureState& state, std::string_view label, const records::Uuid& capture_id);

// True while a scrolling capture is active; a capture, a recording or a library move waits for it.
bool scroll_capture_active(const CaptureState& state);

// The managed CaptureState (present after setup).
CaptureState& capture_state(const fw::App& app);

}  // namespace vexo
