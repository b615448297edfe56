// The screen-capture side of a recording section: the capture thread "vexo-linux-recorder" that runs
// the frame source for the whole section and records its failure, and the back end through which
// the recording flow stops it and asks whether it failed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/base/panic.h"
#include "framework/runtime.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/media_error.h"

namespace vexo::media {

struct CaptureThreadStatus {
    std::mutex mutex;
    std::optional<std::string> failure_message;  // written once, only while not stopped
    bool stopped = false;                        // set by the back end's stop, never cleared
};

// The frame source of one section, an asynchronous operation on the program's runtime: runs until
// the stop flag is set or it fails. Its timers and blocking work run on that runtime.
using CaptureSource = std::function<fw::Task<MediaResult<void>>(FrameSender sender, const std::atomic<bool>& stop)>;

// The thread body: blocks on the source on `runtime`, logs a failure and records its text unless
// stopped. A panic anywhere in the source ends it with "The Linux recorder worker panicked.".
MediaResult<void> run_linux_capture_thread(fw::Runtime& runtime, const CaptureSource& source, FrameSender sender,
                                           const std::atomic<bool>& stop, CaptureThreadStatus& status);

// The X11 frame source: the screen-grab pipeline and its capture loop on the runtime's blocking
// pool, awaited until it ends.
fw::Task<MediaResult<void>> run_x11_capture(fw::Runtime& runtime, X11DisplayGeometry display, SelectionRect selection,
                                            bool show_pointer, FrameSender sender, const std::atomic<bool>& stop);

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    virtual MediaResult<void> stop() = 0;
    virtual std::optional<std::string> status() = 0;
    virtual MediaResult<void> pause() { return err(media_error("This capture backend does not support in-place pause.")); }
    virtual MediaResult<void> resume() { return err(media_error("This capture backend does not support in-place resume.")); }
};

class LinuxCaptureBackend final : public CaptureBackend {
public:
    MediaResult<void> stop() override;
    std::optional<std::string> status() override;

private:
    friend MediaResult<std::unique_ptr<LinuxCaptureBackend>> start_linux_recorder(fw::Runtime&, CaptureSource,
                                                                                  FrameSender);
    std::shared_ptr<std::atomic<bool>> stop_requested_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CaptureThreadStatus> state_ = std::make_shared<CaptureThreadStatus>();
    std::shared_ptr<std::optional<MediaError>> outcome_ = std::make_shared<std::optional<MediaError>>();
    ThreadHandle worker_;
};

// Starts "vexo-linux-recorder" running `source` into `sender` on `runtime`.
MediaResult<std::unique_ptr<LinuxCaptureBackend>> start_linux_recorder(fw::Runtime& runtime, CaptureSource source,
                                                                       FrameSender sender);

}  // namespace vexo::media
