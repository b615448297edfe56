// What a screenshot capture's flows use of the program around them: the capture state, the
// library's, the recording's (a capture waits for a recording), the shell port and the few things
// they tell the other areas. Built once where a capture command or event begins, from the app; a
// test builds one from a temporary library and a port of its own. A closure that outlives its
// command (a thread, a timer, a post to the main thread) carries its context: a copy, whose
// functions hold the program's states alive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/records/library.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/serving/protocol_store.h"

namespace vexo {

struct CaptureContext {
    CaptureState& state;
    LibraryState& library;
    RecordingState& recordings;
    // The serving area's store: the frozen pictures the overlay's page reads, and the thumbnails an
    // editor's save drops under its asset lock.
    protocol::ProtocolStore& protocol;
    const ShellPort& shell;
    // Tells the pages that the library changed; called with no lock held.
    std::function<void()> library_changed;
    // A failure the user finds in the error log.
    std::function<void(const std::string& message)> record_error;
    // Lets go of the text recognition the overlay `label` of that capture asked for (the
    // recognition area).
    std::function<void(const std::string& label, const records::Uuid& capture_id)> release_ocr_request;
    // Puts a PNG on the clipboard (the platform area).
    std::function<Result<void, std::string>(std::string png)> copy_image;
    // Queues a saved screenshot for text recognition when that is switched on (the recognition area).
    std::function<void(const records::CaptureAsset& asset, std::uint64_t png_length,
                       const recognition::LibraryIdentity& saved_into)>
        index_screenshot;
    // Where a completion's pin and an editor's crop run; none: on the caller's thread.
    fw::Runtime* runtime = nullptr;
    // Only for the capture's windows (overlays, pins, the windows it hides) and the events its pages
    // hear; never to build a context again.
    fw::App app;
};

// The program's own context; the app must have been set up.
CaptureContext capture_context(const fw::App& app);
// The same for the edges that can come before setup (a destroyed window): none then.
std::optional<CaptureContext> capture_context_once_set_up(const fw::App& app);

}  // namespace vexo
