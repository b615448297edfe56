/*
 * Reads one fixed-size rectangle of an X11 root window again and again and tells the caller
 * whether its pixels have moved on. Opening settles once which path serves: shared memory if the
 * whole setup succeeds, otherwise plain image requests that report no repeats. A full grab fills
 * one picture segment, compares it with the other and then swaps their roles; the cheaper strip
 * check reads against whichever was filled last. Both rely on the same unlocked state, so they
 * belong on one thread, and a strip check means something only after a full grab.
 */
#include "vexo/src/scroll/scroll_frame_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vexo/src/platform/x11_screen.h"

namespace vexo::scroll {

namespace {

// Replies and errors of xcb are malloc'ed.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

}  // namespace

Result<std::unique_ptr<ScrollRegionGrabber>, std::string> ScrollRegionGrabber::open(xcb_connection_t* conn,
                                                                                    xcb_window_t root,
                                                                                    std::uint32_t width,
                                                                                    std::uint32_t height) {
    // X requests carry width and height as 16-bit numbers, so this bound keeps the later uint16_t
    // casts from cutting a size short.
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return err(std::string("The scrolling capture region has invalid pixel dimensions."));
    xcb_generic_error_t* error = nullptr;
    const Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, root), &error));
    // Wrapped only after the call above, because that call is what fills in the pointer.
    const Owned<xcb_generic_error_t> failed(error);
    if (!geometry) return err(platform::x11_error_text(failed.get()));
    // Every byte count in this class takes four bytes a pixel, which a shallower screen would not
    // deliver.
    if (geometry->depth != 24 && geometry->depth != 32)
        return err(fmt::format("The X11 screen depth {} is not supported.", geometry->depth));
    std::unique_ptr<ScrollRegionGrabber> grabber(new ScrollRegionGrabber(conn, root, width, height));
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
    if (!shm || !shm->present) return grabber;
    // Widened before multiplying: 65535 × 65535 × 4 is about 17 billion, far past 32 bits.
    const size_t bytes = size_t{width} * height * 4;
    auto attach = [&](xcb_shm_seg_t& segment, size_t size) -> std::uint8_t* {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        // Mapped before the removal mark, since a marked segment with no mapping is destroyed at
        // once. On Linux the server can still attach a marked segment by its id while this mapping
        // lasts.
        void* memory = shmat(id, nullptr, 0);
        // Marked for removal at once: the segment goes when both sides have detached, even on a crash.
        shmctl(id, IPC_RMID, nullptr);
        // Tested only after the removal mark, so a failed mapping does not leave the segment
        // behind in the system.
        if (memory == reinterpret_cast<void*>(-1)) return nullptr;
        segment = xcb_generate_id(conn);
        // The checked request waits for the server's verdict, so a refusal, as from a server on
        // another machine, shows up here and not in the first grab.
        if (auto* e = xcb_request_check(conn, xcb_shm_attach_checked(conn, segment, static_cast<uint32_t>(id), 0))) {
            std::free(e);
            shmdt(memory);
            return nullptr;
        }
        return static_cast<std::uint8_t*>(memory);
    };
    // An eighth of the rows in all, as five strips centred in the fifths of the height: any stretch
    // of a fifth of the rows holds part of one, and a fifth is what placement needs to match on.
    const std::uint32_t fifth = height / kStrips;
    // At 1000 rows, fifth is 200 and a strip is 25 rows, with tops at 87, 287, 487, 687 and 887.
    // Below 40 rows the division gives 0 and a strip is one row.
    grabber->strip_rows_ = std::max<std::uint32_t>(std::min<std::uint32_t>(height / 40, fifth), 1);
    // Under five rows fifth is 0 while a strip still has one row; the inner min stops the unsigned
    // subtraction from wrapping, and all strips then read row 0.
    for (std::uint32_t i = 0; i < kStrips; ++i)
        grabber->strip_top_[i] = std::min(i * fifth + (fifth - std::min(grabber->strip_rows_, fifth)) / 2,
                                          height - grabber->strip_rows_);
    grabber->memory_[0] = attach(grabber->segment_[0], bytes);
    if (grabber->memory_[0]) grabber->memory_[1] = attach(grabber->segment_[1], bytes);
    if (grabber->memory_[1]) grabber->memory_[2] = attach(grabber->segment_[2], size_t{width} * grabber->strip_rows_ * kStrips * 4);
    // All three segments or none: a later failure gives back the earlier ones, so testing
    // memory_[0] alone is enough to choose the path elsewhere.
    if (!grabber->memory_[2])
        for (int i = 0; i < 2; ++i)
            if (grabber->memory_[i]) {
                xcb_shm_detach(conn, grabber->segment_[i]);
                shmdt(grabber->memory_[i]);
                // Cleared so that the destructor does not release it a second time.
                grabber->memory_[i] = nullptr;
            }
    return grabber;
}

ScrollRegionGrabber::~ScrollRegionGrabber() {
    for (int i = 0; i < 3; ++i)
        if (memory_[i]) {
            xcb_shm_detach(conn_, segment_[i]);
            shmdt(memory_[i]);
        }
    // The detach requests may still sit in xcb's output buffer, and the connection lives on; until
    // they are sent the server keeps its hold on the memory.
    xcb_flush(conn_);
}

Result<std::optional<std::vector<std::uint8_t>>, std::string> ScrollRegionGrabber::grab(std::int32_t x, std::int32_t y,
                                                                                       std::vector<std::uint8_t> buffer) {
    // This path leaves filled_ false, so it hands over a picture every time and strip_changed
    // keeps answering true.
    if (!memory_[0]) return std::optional<std::vector<std::uint8_t>>(TRY(grab_plain(x, y)));
    const size_t bytes = size_t{width_} * height_ * 4;
    // Kept apart because next_ is flipped before the pixels are copied out.
    const int now = next_;
    xcb_generic_error_t* error = nullptr;
    // The pixels land in the segment and the reply carries only their size; the memory holds the
    // finished picture once the reply is here.
    const Owned<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        conn_,
        xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width_),
                          static_cast<uint16_t>(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_[now], 0),
        &error));
    const Owned<xcb_generic_error_t> failed(error);
    // Both error returns come before any state changes, so the next grab refills this segment and
    // the other one still holds the last good picture.
    if (!reply) return err(platform::x11_error_text(failed.get()));
    if (reply->size < bytes) return err(std::string("The scrolling capture frame is incomplete."));
    // On the first grab the other segment has no picture yet, so filled_ keeps it out of the
    // comparison.
    const bool same = filled_ && std::memcmp(memory_[now], memory_[1 - now], bytes) == 0;
    // Grabs of A, A, A, B give 0, 1, 2, 0: the third A comes back as an empty optional, which is
    // not an error, and B is handed over again.
    repeats_ = same ? repeats_ + 1 : 0;
    filled_ = true;
    next_ = 1 - now;
    // A still picture is handed over twice (the stitcher settles rows on a repeat), then no more.
    if (repeats_ > 1) return std::optional<std::vector<std::uint8_t>>();
    // The one copy: the segment is filled again two grabs later while the stitcher holds this frame.
    buffer.assign(memory_[now], memory_[now] + bytes);
    return std::optional<std::vector<std::uint8_t>>(std::move(buffer));
}

// Leaves next_ and repeats_ alone and writes only to the third segment, so any number of checks
// can run between two grabs. False speaks for the strips alone; a change between them takes a
// whole grab to find.
Result<bool, std::string> ScrollRegionGrabber::strip_changed(std::int32_t x, std::int32_t y) {
    if (!memory_[0] || !filled_) return true;
    // Strips lie back to back in their segment, strip i at bytes × i, whereas in the whole picture
    // it starts at row strip_top_[i].
    const size_t row = size_t{width_} * 4, bytes = row * strip_rows_;
    // All strips are asked for before the first answer is waited on: one round trip.
    xcb_shm_get_image_cookie_t cookies[kStrips];
    for (std::uint32_t i = 0; i < kStrips; ++i)
        cookies[i] = xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x),
                                       static_cast<int16_t>(y + static_cast<std::int32_t>(strip_top_[i])),
                                       static_cast<uint16_t>(width_), static_cast<uint16_t>(strip_rows_), ~0u,
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, segment_[2], static_cast<uint32_t>(bytes * i));
    std::optional<std::string> failure;
    for (std::uint32_t i = 0; i < kStrips; ++i) {
        xcb_generic_error_t* error = nullptr;
        const Owned<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn_, cookies[i], &error));
        const Owned<xcb_generic_error_t> failed(error);
        // The loop goes on after a failure to collect the remaining replies, which xcb would
        // otherwise keep queued on the connection; the first error is the one reported.
        if (failure) continue;
        if (!reply) failure = platform::x11_error_text(failed.get());
        else if (reply->size < bytes) failure = "The scrolling capture frame is incomplete.";
    }
    if (failure) return err(std::move(*failure));
    // The last whole grab is in the segment the next grab does not fill.
    for (std::uint32_t i = 0; i < kStrips; ++i)
        if (std::memcmp(memory_[2] + bytes * i, memory_[1 - next_] + row * strip_top_[i], bytes) != 0) return true;
    return false;
}

Result<std::vector<std::uint8_t>, std::string> ScrollRegionGrabber::grab_plain(std::int32_t x, std::int32_t y) {
    const size_t bytes = size_t{width_} * height_ * 4;
    xcb_generic_error_t* error = nullptr;
    const Owned<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(conn_,
                            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x),
                                          static_cast<int16_t>(y), static_cast<uint16_t>(width_),
                                          static_cast<uint16_t>(height_), ~0u),
                            &error));
    const Owned<xcb_generic_error_t> failed(error);
    if (!reply) return err(platform::x11_error_text(failed.get()));
    const auto* data = xcb_get_image_data(reply.get());
    // Checked before the copy below, which reads exactly this many bytes out of the reply.
    if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes)
        return err(std::string("The scrolling capture frame is incomplete."));
    // The data points into the reply, which is freed on return, so the caller gets its own copy.
    return std::vector<std::uint8_t>(data, data + bytes);
}

}  // namespace vexo::scroll
