/*
 * Runs a frame source on a thread of its own and turns the way it ends into an error for the
 * thread's owner and a text that can be polled meanwhile. The thread and the back end share the
 * stop flag, the status and the final error through shared pointers. The status has its own mutex;
 * the final error has none, so it is read only after the thread has been joined.
 */
#include "vexo/src/media/linux_media_backend.h"

#include "framework/base/log.h"

namespace vexo::media {

MediaResult<void> run_linux_capture_thread(fw::Runtime& runtime, const CaptureSource& source, FrameSender sender,
                                           const std::atomic<bool>& stop, CaptureThreadStatus& status) {
    std::optional<MediaResult<void>> outcome;
    // Two kinds of panic end up in the same message: one thrown on this thread is caught here, one
    // inside the task arrives as a TaskError. Each path fills `outcome`, so it can be dereferenced
    // below.
    const bool finished = catch_panic([&] {
        auto ran = runtime.block_on(source(std::move(sender), stop));
        if (ran.ok()) outcome.emplace(std::move(ran).value());
        else if (ran.error().kind == fw::TaskError::Kind::panicked) outcome.emplace(err(media_error(std::string(kRecorderWorkerPanicked))));
        else outcome.emplace(err(media_error(ran.error().text())));
    });
    if (!finished) outcome.emplace(err(media_error(std::string(kRecorderWorkerPanicked))));
    std::string failure;
    if (!*outcome) {
        log::error("vexo_lib::capture::linux", "recording: Linux capture worker failed: {}", outcome->error().chain());
        failure = outcome->error().message;
    } else {
        // A source ends with success only when its stream stopped: a failure unless we were stopped.
        failure = "The Linux capture stream ended unexpectedly.";
    }
    {
        std::lock_guard lock(status.mutex);
        if (!status.stopped && !status.failure_message) status.failure_message = std::move(failure);
    }
    return std::move(*outcome);
}

MediaResult<void> LinuxCaptureBackend::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    // Stopped is set before the flag is raised, so a source that ends because of this stop never
    // records a failure, while one recorded earlier is still reported below.
    stop_requested_->store(true);
    if (worker_.joinable()) {
        if (!worker_.join()) return err(media_error(std::string(kRecorderWorkerPanicked)));
        // The worker's own error goes first because it is the full MediaError, while the status
        // keeps only its message text.
        if (*outcome_) return err(std::move(**outcome_));
    }
    // Reached when the worker returned no error; the status still tells of a source that ended
    // with success before the stop.
    if (auto text = status()) return err(media_error(std::move(*text)));
    return {};
}

std::optional<std::string> LinuxCaptureBackend::status() {
    std::lock_guard lock(state_->mutex);
    return state_->failure_message;
}

fw::Task<MediaResult<void>> run_x11_capture(fw::Runtime& runtime, X11DisplayGeometry display, SelectionRect selection,
                                            bool show_pointer, FrameSender sender, const std::atomic<bool>& stop) {
    // The job owns its copies of the geometry and the sender, but only borrows the stop flag,
    // which must outlive it.
    auto worker = runtime.spawn_blocking(
        [display, selection, show_pointer, sender = std::move(sender), &stop]() mutable {
            return build_ximagesrc_pipeline(display, selection, show_pointer, std::move(sender), stop);
        });
    auto ended = co_await worker.join();
    if (!ended.ok())
        co_return err(media_error("The X11 capture worker panicked", media_error(ended.error().text())));
    co_return std::move(ended).value();
}

MediaResult<std::unique_ptr<LinuxCaptureBackend>> start_linux_recorder(fw::Runtime& runtime, CaptureSource source,
                                                                       FrameSender sender) {
    auto backend = std::unique_ptr<LinuxCaptureBackend>(new LinuxCaptureBackend());
    auto stop = backend->stop_requested_;
    auto state = backend->state_;
    auto outcome = backend->outcome_;
    // The thread's lambda is not mutable, so a sender captured by value would be const there and
    // could not be moved out; through the pointer it can.
    auto shared_sender = std::make_shared<FrameSender>(std::move(sender));
    auto thread = spawn_thread("vexo-linux-recorder", [&runtime, source = std::move(source), shared_sender, stop, state,
                                                       outcome] {
        auto result = run_linux_capture_thread(runtime, source, std::move(*shared_sender), *stop, *state);
        if (!result) *outcome = std::move(result).error();
    });
    if (!thread) return err(media_error("Could not start the Linux recorder: " + thread.error()));
    backend->worker_ = std::move(thread).value();
    return backend;
}

}  // namespace vexo::media
