// The scrolling capture's own region grabber: two MIT-SHM segments, attached once and used in
// turn, so each grab is compared with the one before without a copy; a changed picture is copied
// once into the frame the stitcher takes, in the server's byte order (blue, green, red, unused).
// A third, small segment holds thin strips of rows spread down the region, so a still picture is
// watched for a change at an eighth of the cost of a whole grab. Plain GetImage serves where MIT-SHM
// is missing.
#pragma once

#include <xcb/xcb.h>
#include <xcb/shm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::scroll {

class ScrollRegionGrabber {
public:
    // A grabber of width × height pixels of `root` over `conn`, which must outlive it.
    static Result<std::unique_ptr<ScrollRegionGrabber>, std::string> open(xcb_connection_t* conn, xcb_window_t root,
                                                                          std::uint32_t width, std::uint32_t height);
    ~ScrollRegionGrabber();
    ScrollRegionGrabber(const ScrollRegionGrabber&) = delete;
    ScrollRegionGrabber& operator=(const ScrollRegionGrabber&) = delete;

    // The region whose top-left corner is (x, y) of the root: width × height × 4 bytes; none when
    // the picture is the same as the last two grabs, which the stitcher has already seen twice.
    // A `buffer` given is filled in place of a new one, so its pages are not faulted in again.
    Result<std::optional<std::vector<std::uint8_t>>, std::string> grab(std::int32_t x, std::int32_t y,
                                                                       std::vector<std::uint8_t> buffer = {});
    // Whether any of the strips differs from the last grab's rows there; true when there is nothing
    // to compare with (no last grab, no MIT-SHM). A strip starts in every fifth of the height, so
    // content scrolling beside a blank stretch of the page is seen wherever the stretch stands.
    Result<bool, std::string> strip_changed(std::int32_t x, std::int32_t y);
    bool uses_shm() const { return memory_[0] != nullptr; }

private:
    ScrollRegionGrabber(xcb_connection_t* conn, xcb_window_t root, std::uint32_t width, std::uint32_t height)
        : conn_(conn), root_(root), width_(width), height_(height) {}
    Result<std::vector<std::uint8_t>, std::string> grab_plain(std::int32_t x, std::int32_t y);

    xcb_connection_t* conn_;
    xcb_window_t root_;
    std::uint32_t width_, height_;
    static constexpr std::uint32_t kStrips = 5;
    std::uint32_t strip_top_[kStrips] = {}, strip_rows_ = 0;  // rows of each strip
    xcb_shm_seg_t segment_[3] = {0, 0, 0};  // two whole pictures, then the strips
    std::uint8_t* memory_[3] = {nullptr, nullptr, nullptr};
    int next_ = 0;       // the segment the next grab fills
    bool filled_ = false;  // the other segment holds the previous grab
    int repeats_ = 0;    // grabs in a row equal to the one before
};

}  // namespace vexo::scroll
