/*
 * Runs a scrolling capture from first frame to saved PNG in one loop that alone owns the stitcher.
 * Each pass takes frames from the source's queue, folds them in, stops a failed grabber, offers a
 * preview to a second thread, and then looks for a pending Done. The gate functions decide from
 * ages and flags when a Done may be taken. Taking it joins the grabber and drains its queue, after
 * which the picture is saved or the request refused; a refused capture goes on, with a new source
 * if the grabber had not failed. Session flags are guarded by the session mutex, the published
 * state by the status cell.
 */
#include "vexo/src/scroll/scroll_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "framework/runtime.h"
#include "vexo/src/scroll/scroll_png.h"

namespace vexo::scroll {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = core::kScrollLogTarget;
constexpr std::string_view kReturn = "Return to captured content to continue.";
constexpr std::string_view kNoContent = "No scrolling content has been captured yet.";

// Seconds from t to now. The nanosecond parts are subtracted as doubles, because their difference
// may be negative: from 1 s 900000000 ns to 3 s 100000000 ns gives 2 - 0.8 = 1.2.
double since(core::ScrollTime t) {
    auto now = core::scroll_time_now();
    return static_cast<double>(now.seconds - t.seconds) + (static_cast<double>(now.nanos) - t.nanos) / 1e9;
}

}  // namespace

// Nothing passes until the queue is caught up and the request is 0.15 s old. A picture that is
// connected and still changing then holds the request until it has stood for 0.1 s, but for 1.5 s
// at most: a request aged 0.5 s with a change 0.03 s ago waits, the same one aged 1.5 s passes and
// is left to scroll_still_scrolling.
bool scroll_finish_gate(const ScrollGateInput& in) {
    if (!in.caught_up || !(in.request_age >= 0.15)) return false;
    return in.stopped || in.allow_partial || !in.connected || in.limit_reached || in.since_change >= 0.1 ||
           in.request_age >= 1.5;
}

// Asked once the gate has let a request through. It holds for a connected picture that changed
// less than 0.1 s ago, and the worker then refuses the Done without stopping the grabber.
bool scroll_still_scrolling(const ScrollGateInput& in) {
    return !in.stopped && !in.allow_partial && in.connected && !(in.since_change >= 0.1);
}

// Picks the rows to preview: from the band's top when moving up, ending at the band's bottom when
// moving down. With width 1000, height 5000, band 800 and view 3000, rows is 1536; moving up
// starts at row 3000, moving down at 3000 + 800 - 1536 = 2264.
std::optional<ScrollPreviewCrop> scroll_preview_crop(std::uint64_t width, std::int64_t height, std::int64_t band,
                                                     std::int64_t view, bool moving_up) {
    constexpr std::uint64_t kMaxPixels = 4194304;
    // A zero width would divide by zero below, and a width above the pixel budget would leave no
    // whole row.
    if (width == 0 || height <= 0 || band <= 0 || width > kMaxPixels) return std::nullopt;
    const std::int64_t rows = std::min<std::int64_t>({static_cast<std::int64_t>(kMaxPixels / width), height, 1536});
    std::int64_t first = moving_up ? view : std::max<std::int64_t>(0, std::min<std::int64_t>(view + band, 4294967295LL) - rows);
    // Since rows never exceeds height, this keeps the whole crop inside the picture; near either
    // end the crop shifts instead of shrinking.
    first = std::max<std::int64_t>(0, std::min(first, height - rows));
    return ScrollPreviewCrop{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(rows)};
}

// Shrinks by a whole factor k, averaging each k by k block. At width 1000 and scale 1.25 the
// wanted width is 400, so k is 3 and the result is 333 wide; the one column left over is dropped,
// as are leftover rows.
core::ScrollImage scroll_preview_image(core::ScrollImage image, double display_scale) {
    // The panel's preview area is at most 320 logical pixels wide.
    constexpr double kPreviewWidth = 320;
    // Scales below 1 count as 1, which also keeps the divisor from being zero.
    const double wanted = kPreviewWidth * std::max(display_scale, 1.0);
    const auto k = static_cast<std::uint32_t>(std::ceil(image.width / wanted));
    // An image with fewer rows than k would shrink to height zero, so it is returned at full size.
    if (k <= 1 || image.height < k) return image;
    core::ScrollImage out;
    out.width = image.width / k;
    out.height = image.height / k;
    out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
    // One running total per output column and channel. Here k is at most the image height, which
    // the preview crop holds to 1536, so the largest total, 255 * 1536 * 1536 or about 602
    // million, fits 32 bits.
    std::vector<std::uint32_t> sums(std::size_t{out.width} * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t dy = 0; dy < k; ++dy) {
            const std::uint8_t* row = image.row(y * k + dy);
            // Stopping at out.width * k keeps x / k inside sums; the leftover columns would index
            // past its end.
            for (std::uint32_t x = 0; x < out.width * k; ++x)
                for (int c = 0; c < 4; ++c) sums[(x / k) * 4 + c] += row[x * 4 + c];
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = static_cast<std::uint8_t>(sums[i] / (k * k));
    }
    return out;
}

namespace {

// In run_scroll_worker each path that has taken a request answers it once before it continues or
// returns.
void reply(ScrollFinishRequest& request, Result<void, std::string> answer) { request.reply->set_value(std::move(answer)); }

using PhaseEvent = core::ScrollPhaseEvent;

// The event is applied under the status lock, so a reader's snapshot shows the state either before
// or after the whole move.
void move_phase(ScrollCaptureSession& session, const PhaseEvent& event) {
    session.status->update([&](core::ScrollCaptureStatus& s) { (void)core::move_scroll_phase(s, event); });
}

// Done was answered without a save: the phase follows the picture again.
void move_phase_from(ScrollCaptureSession& session, const core::ScrollStitcher& st) {
    move_phase(session, {PhaseEvent::Kind::answered, core::scroll_standing(st)});
}

// Called before the reply on every refusal or failure, so that whoever wakes on the answer already
// finds the flags cleared and can ask again. A successful save leaves them set.
void clear_finish(ScrollCaptureSession& session) {
    std::lock_guard lock(session.mutex);
    session.saving = false;
    session.finish_requested = false;
}

// The worker's end of the preview thread: a channel of one request and the idle flag, so the
// worker never waits for an encoding.
struct PreviewLink {
    fw::Sender<core::ScrollPreviewRequest> sender;
    // True while the preview thread can take a request. The worker claims it by swapping in false,
    // and the flag is shared because the detached thread may outlive this link.
    std::shared_ptr<std::atomic<bool>> idle = std::make_shared<std::atomic<bool>>(true);
};

std::optional<PreviewLink> start_preview_thread(const ScrollCaptureSession& session) {
    auto [sender, receiver] = fw::channel<core::ScrollPreviewRequest>(1);
    PreviewLink link{std::move(sender)};
    try {
        // The thread is detached, so it holds the receiver, the status handle and the idle flag
        // itself and refers to nothing on the worker's stack.
        std::thread([receiver = std::move(receiver), status = session.status, idle = link.idle]() mutable {
            set_current_thread_name("vexo-scroll-preview");
            core::run_scroll_preview_thread(
                [&]() -> std::optional<core::ScrollPreviewRequest> {
                    auto next = receiver.recv();
                    if (!next.ok()) return std::nullopt;
                    return std::move(next).value();
                },
                status, idle);
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kTarget, "[scroll] preview thread could not start: {}", e.what());
        // Previews are optional: without a link publish_preview sends nothing and the capture goes
        // on.
        return std::nullopt;
    }
    return link;
}

// Tells whether a preview would show the same rows as the last one. The first row is part of it,
// so scrolling over captured content at an unchanged revision still gives a new preview.
struct PreviewKey {
    std::uint64_t revision = 0;
    std::int64_t origin = 0;
    std::uint32_t first = 0, width = 0, rows = 0;
    bool operator==(const PreviewKey&) const = default;
};

struct PreviewState {
    std::optional<PreviewLink> link;
    Clock::time_point last_at;
    std::optional<PreviewKey> last_key;
};

// Sends at most one preview per 200 ms and never waits for the preview thread. When a preview is
// skipped last_key stays as it was, so a later pass tries the same state again.
void publish_preview(ScrollCaptureSession& session, const core::ScrollStitcher& st, PreviewState& p) {
    const auto& doc = st.document;
    const std::int64_t origin = session.status->snapshot().content_origin;
    const std::int64_t height = doc.bottom - doc.top;
    // The view argument is the band's top counted from the picture's first row: with top -200,
    // position 500 and band_top 60 it is row 760.
    const std::optional<ScrollPreviewCrop> crop =
        doc.tiles.empty() ? std::nullopt
                          : scroll_preview_crop(doc.frame_width, height, doc.band.band_bottom - doc.band.band_top,
                                                doc.position - doc.top + doc.band.band_top, st.moving_up);
    const PreviewKey key{st.revision, origin, crop ? crop->first : 0, doc.frame_width, crop ? crop->rows : 0};
    if (p.last_key && *p.last_key == key) return;
    const auto now = Clock::now();
    if (now - p.last_at < 200ms) return;
    bool expected = true;
    // A successful swap claims the preview thread. From here every path must either hand over a
    // request or set the flag back, or no further preview would be sent.
    if (!p.link || !p.link->idle->compare_exchange_strong(expected, false)) {
        p.last_at = now;
        return;
    }
    const std::uint64_t rows = crop ? std::min<std::int64_t>(height - crop->first, crop->rows) : 0;
    if (!crop || rows == 0 || std::uint64_t(doc.frame_width) * rows > 4194304) {
        p.link->idle->store(true);
        p.last_at = now;
        return;
    }
    core::ScrollPreviewRequest request;
    // The request carries its own pixels, since the worker goes on changing the document while the
    // preview is encoded.
    request.image = core::copy_scroll_rows(doc, doc.top + crop->first, static_cast<std::uint32_t>(rows));
    // The panel shows the picture at its own width: one smaller copy costs a fraction of encoding,
    // sending and decoding the whole rows.
    request.width = request.image.width;
    // Both sizes are read before the shrink, so the request states the size in document pixels and
    // not that of the smaller image.
    request.height = request.image.height;
    request.image = scroll_preview_image(std::move(request.image), session.display_scale);
    request.revision = st.revision;
    // The row is counted from content_origin and may be negative: origin -300 and first row 1200
    // give 900.
    request.top = origin + crop->first;
    request.display_scale = session.display_scale;
    // A failed send drops the request; the preview thread is gone, so nobody will clear the flag.
    if (!p.link->sender.try_send(std::move(request)).ok()) p.link->idle->store(true);
    p.last_key = key;
    p.last_at = now;
}

// Where the grabber stands as the worker's loop sees it. It moves only through move_grabber, which
// logs each move.
enum class Grabber {
    behind,          // frames are coming and some may wait in the queue
    caught_up,       // the queue is empty and the grabber still grabs
    failed,          // the grabber failed; it is stopped before the loop goes on
    stopped,         // no grabber runs (joined for a save, or nothing came to save)
    stopped_failed,  // no grabber runs, since it failed
};

std::string_view grabber_name(Grabber g) {
    switch (g) {
        case Grabber::behind: return "behind";
        case Grabber::caught_up: return "caught_up";
        case Grabber::failed: return "failed";
        case Grabber::stopped: return "stopped";
        case Grabber::stopped_failed: return "stopped_failed";
    }
    return "behind";
}

bool grabber_stopped(Grabber g) { return g == Grabber::stopped || g == Grabber::stopped_failed; }
bool grabber_failed(Grabber g) { return g == Grabber::failed || g == Grabber::stopped_failed; }
// A stopped grabber adds no frames, so it counts as caught up. Plain failed does not, but the loop
// turns it into stopped_failed before the gate is asked.
bool grabber_caught_up(Grabber g) { return g == Grabber::caught_up || grabber_stopped(g); }

void move_grabber(Grabber& g, Grabber next, std::string_view why) {
    if (g == next) return;
    log::debug(kTarget, "[scroll] grabber {} -> {} ({})", grabber_name(g), grabber_name(next), why);
    g = next;
}

}  // namespace

bool scroll_session_cancelled(ScrollCaptureSession& session) {
    std::lock_guard lock(session.mutex);
    return session.cancelled;
}

// Returns nothing when the session is cancelled or no stitcher can be made, and an outcome once a
// save succeeds. A refused or failed Done stays in the loop. The source is a reference because
// resuming after a refused Done replaces it, and the caller then holds the new one.
std::optional<ScrollSaveOutcome> run_scroll_worker(const ScrollContext& ctx, ScrollCaptureSession& session,
                                                   const capture::CaptureSession& target,
                                                   const capture::SelectionRect& selection,
                                                   std::unique_ptr<ScrollCaptureSource>& source) {
    auto made = core::new_scroll_stitcher(source->width, source->height);
    if (!made.ok()) return std::nullopt;
    core::ScrollStitcher st = std::move(made).value();
    // Dating the last preview one second back lets the first one pass the 200 ms limit at once.
    PreviewState preview{start_preview_thread(session), Clock::now() - 1s, std::nullopt};
    auto started_at = Clock::now();
    // Starting as behind keeps the finish gate shut until the queue has been seen empty or the
    // grabber has stopped.
    Grabber grabber = Grabber::behind;

    auto push = [&](core::ScrollFrame frame) {
        auto pushed = core::push_scroll_frame(st, std::move(frame), *session.status);
        // Buffers the document no longer needs go back to the queue for reuse, also when the frame
        // was refused.
        for (auto& buffer : st.document.spare_pixels) source->shared->queue.recycle(std::move(buffer));
        st.document.spare_pixels.clear();
        if (pushed.ok()) return true;
        log::warn(kTarget, "[scroll] {}", pushed.error());
        move_grabber(grabber, Grabber::failed, "a frame was refused");
        return false;
    };
    // The queue ran empty: caught up while the grabber still grabs, else it failed.
    auto queue_empty = [&] {
        const bool producing = source->shared->queue.producing();
        move_grabber(grabber, producing ? Grabber::caught_up : Grabber::failed,
                     producing ? "the queue is empty" : "the grabber stopped producing");
        return producing;
    };
    auto stop_source = [&] {
        (void)join_scroll_capture_worker(*source);
        // A partial save is offered as soon as one frame has been received, as no further frame
        // will come to complete the picture.
        move_phase(session, {.kind = PhaseEvent::Kind::stopped, .can_save_partial = st.document.frames_received > 0});
        move_grabber(grabber, Grabber::stopped_failed, "stopped for good");
    };

    // Both ages are measured at the call, so the gate and the later scrolling check each judge by
    // the current time.
    auto gate_input = [&](core::ScrollTime requested_at, bool allow_partial) {
        return ScrollGateInput{grabber_caught_up(grabber), grabber_stopped(grabber), allow_partial, st.connected,
                               st.limit_reached, since(requested_at), since(st.last_change)};
    };

    for (;;) {
        if (scroll_session_cancelled(session)) return std::nullopt;
        const bool was_stopped = grabber_stopped(grabber);
        if (was_stopped) {
            // With no grabber there is no queue to wait on; the sleep paces the checks for a
            // cancel or a Done.
            std::this_thread::sleep_for(25ms);
        } else if (auto frame = source->shared->queue.take(25)) {
            if (push(std::move(*frame))) {
                const auto drain_start = Clock::now();
                move_grabber(grabber, Grabber::behind, "frames came");
                // At most 8 more frames or about 40 ms per pass, so that cancelling and previews
                // get their turn even when frames come faster than they are stitched. If frames
                // may remain, the state stays behind and a Done waits.
                for (int i = 0; i < 8 && Clock::now() - drain_start < 40ms; ++i) {
                    if (scroll_session_cancelled(session)) break;
                    auto more = source->shared->queue.take(0);
                    if (!more) {
                        queue_empty();
                        break;
                    }
                    if (!push(std::move(*more))) break;
                }
            }
        } else if (queue_empty()) {
            // The grabber hands over only pictures that changed: rows whose last view has stood
            // still since have settled.
            core::settle_standing_rows(st, core::scroll_time_now(), *session.status);
        }
        // Skipped once stopped, because an old error or the first-frame limit would otherwise move
        // a stopped grabber back to failed.
        if (!was_stopped) {
            {
                // The lock ends before stop_source joins the grabber; a grabber waiting for it to
                // report an error could never finish.
                std::lock_guard lock(source->shared->error_mutex);
                if (source->shared->error) {
                    log::warn(kTarget, "[scroll] source failed: {}", *source->shared->error);
                    move_grabber(grabber, Grabber::failed, "the grabber reported an error");
                }
            }
            // Sequences start at 1, so zero means no frame was accepted yet. Resuming resets both
            // the sequence and the start time, which gives the new source its own 8 s.
            if (Clock::now() - started_at > 8s && st.last_sequence == 0) {
                log::warn(kTarget, "[scroll] no complete first frame");
                move_grabber(grabber, Grabber::failed, "no complete first frame");
            }
            if (grabber == Grabber::failed) stop_source();
        }
        publish_preview(session, st, preview);

        std::optional<ScrollFinishRequest> request;
        {
            std::lock_guard lock(session.mutex);
            // Testing and taking happen under one lock, so the request judged by the gate is the
            // one taken.
            if (session.pending_finish &&
                scroll_finish_gate(gate_input(session.pending_finish->requested_at, session.pending_finish->allow_partial))) {
                request = std::move(session.pending_finish);
                // Moving from an optional leaves it engaged, so without the reset the next pass
                // would find the emptied request again.
                session.pending_finish.reset();
            }
        }
        if (!request) continue;
        if (scroll_still_scrolling(gate_input(request->requested_at, request->allow_partial))) {
            move_phase_from(session, st);
            clear_finish(session);
            reply(*request, err(std::string(kStopScrolling)));
            continue;
        }
        // The join comes before the last drain: afterwards nothing more can be queued, so the
        // picture holds every frame grabbed up to the Done. A frame refused in the drain marks the
        // grabber failed, which rules out a full save below.
        if (!grabber_stopped(grabber)) {
            if (auto failed = join_scroll_capture_worker(*source)) {
                (void)failed;
                move_grabber(grabber, Grabber::failed, "the grabber failed as it was joined");
            }
            while (auto frame = source->shared->queue.take(0)) push(std::move(*frame));
        }
        // Joining and draining take time, so a cancel may have come meanwhile; the request is
        // already out of the session and has to be answered here.
        if (scroll_session_cancelled(session)) {
            reply(*request, err(std::string(kNoLongerActive)));
            return std::nullopt;
        }
        // A Done that would leave placed rows out says so; saving the captured area keeps what is
        // kept. At the capture limit nothing more can join, so Done saves what was captured.
        const bool leaves_out = !request->allow_partial && core::left_out_row_count(st.document) > 0;
        const bool placed = !grabber_failed(grabber) && (st.connected || st.limit_reached);
        // The user's consent to a partial save overrides everything else. Otherwise a connected
        // picture with 12 rows left out is refused with the left-out message, and an unconnected
        // one below the limit with the text asking to return.
        const bool save = request->allow_partial || (placed && !leaves_out);
        if (!save) {
            bool resumed = false;
            if (!grabber_failed(grabber)) {
                // The old grabber was joined for this request, so going on needs a new source; the
                // stitched document is kept and new frames join it.
                auto restarted = start_scroll_capture_source(target, selection, true, ctx.device_scale(target));
                if (!restarted.ok()) {
                    log::warn(kTarget, "[scroll] resume failed: {}", restarted.error());
                } else {
                    source = std::move(restarted).value();
                    started_at = Clock::now();
                    // A new source numbers its frames from 1 and counts its own drops. Keeping the
                    // old values would make its first frame look out of order.
                    st.last_sequence = 0;
                    st.last_dropped = 0;
                    st.last_capture_time.reset();
                    resumed = true;
                    move_grabber(grabber, Grabber::behind, "resumed after Done");
                }
            }
            if (!resumed) stop_source();
            else move_phase_from(session, st);
            clear_finish(session);
            reply(*request, err(std::string(leaves_out && placed ? core::kScrollLeftOutMessage : kReturn)));
            continue;
        }
        auto image = core::render_scroll_document(st.document);
        if (!image.ok()) {
            move_phase(session, {PhaseEvent::Kind::nothing});
            clear_finish(session);
            reply(*request, err(std::string(kNoContent)));
            // The failure mark survives the stop, so a later plain Done is still refused as not
            // placed.
            move_grabber(grabber, grabber_failed(grabber) ? Grabber::stopped_failed : Grabber::stopped, "nothing to save");
            continue;
        }
        {
            // The last cancel check and the saving flag share one lock, so no cancel can slip in
            // between them.
            std::lock_guard lock(session.mutex);
            if (session.cancelled) {
                reply(*request, err(std::string(kNoLongerActive)));
                return std::nullopt;
            }
            session.saving = true;
        }
        move_phase(session, {PhaseEvent::Kind::saving});
#ifdef VEXO_TEST_HOOKS
        // Lets a test act while the capture is saving.
        if (const char* delay = std::getenv("VEXO_TEST_SCROLL_SAVE_DELAY_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
#endif
        // Read now, because the image is moved into the encoder on the next line.
        const std::uint32_t width = image->width, height = image->height;
        auto png = core::encode_scroll_png(std::move(image).value());
        std::optional<std::string> failure;
        std::optional<capture::CompletionResult> completion;
        if (!png.ok()) failure = png.error();
        else {
            // No session lock is held meanwhile.
            auto completed = ctx.save_capture(target, std::string(png->begin(), png->end()), width, height);
            if (completed.ok()) completion = std::move(completed).value();
            else failure = completed.error();
        }
        if (failure) {
            log::warn(kTarget, "[scroll] save failed: {}", *failure);
            clear_finish(session);
            // The grabber stays stopped and the loop goes on, so another Done can try the save
            // again. A partial save is offered where the picture is unconnected, at its limit or
            // cut short by a failed grabber.
            move_phase(session, {.kind = PhaseEvent::Kind::save_failed,
                                 .can_save_partial = !st.connected || st.limit_reached || grabber_failed(grabber)});
            reply(*request, err(std::string(core::kScrollSaveFailed)));
            move_grabber(grabber, grabber_failed(grabber) ? Grabber::stopped_failed : Grabber::stopped, "the save failed");
            continue;
        }
        // A missing or unreadable asset id only skips the placement; the save still succeeds. The
        // placement is stored before the reply, so a pin made on the answer already finds it.
        if (const auto& asset = completion->preview.asset_id)
            if (auto item = records::Uuid::parse(*asset)) {
                // A later pin of this image opens where it was captured.
                const auto& g = target.frozen.geometry;
                CaptureState& captures = ctx.captures;
                std::lock_guard placements(captures.pin_placements_mutex);
                capture::remember_capture_placement(captures.pin_placements,
                                            capture::capture_placement(*item, selection, g.x, g.y, g.width, g.height,
                                                                       width, height, g.scale));
            }
        reply(*request, {});
        return ScrollSaveOutcome{std::move(*completion), request->pin_on_top};
    }
}

}  // namespace vexo::scroll
