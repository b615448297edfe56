// The open screenshot session as recognition reaches it: read under the capture lock, and hidden
// or ended for a QR link. A capture's completion starts recognition, so this area sits below
// capture; capture fills the link at setup and recognition includes nothing of it.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/platform/frozen_capture.h"

namespace vexo::recognition {

// The open session, valid only inside the body that received it.
struct OpenCapture {
    const records::Uuid& capture_id;
    const platform::FrozenCapture& frozen;  // its image bytes are shared, not copied
    const std::optional<std::string>& source_application;
    const std::vector<std::string>& overlay_labels;

    bool lists(std::string_view label) const {
        return std::find(overlay_labels.begin(), overlay_labels.end(), label) != overlay_labels.end();
    }
    // True when this is the session `capture_id` and its windows list `label`.
    bool is(const records::Uuid& id, std::string_view label) const { return capture_id == id && lists(label); }
};

// The overlay windows a QR link hid from the session `capture_id`, opened from `caller`.
struct LinkDismissal {
    std::string caller;
    std::vector<std::string> hidden;
    records::Uuid capture_id;
};

struct CaptureLink {
    // Runs `body` holding the capture lock, with the open session (null when none is open).
    std::function<void(const std::function<void(const OpenCapture*)>& body)> with_open_capture;
    // Main thread: hides the session's visible windows and brings back what the capture had hidden.
    std::function<Result<LinkDismissal, std::string>(const fw::App&, const std::string& caller,
                                                     const records::Uuid& capture_id)>
        dismiss_for_link;
    // Main thread: after a successful open the session ends; after a failure the overlay comes back.
    std::function<Result<void, std::string>(const fw::App&, const LinkDismissal&, bool success)> finish_after_link;
};

// `body`'s answer, computed holding the capture lock.
template <class Body>
auto with_open_capture(const CaptureLink& link, Body&& body) -> decltype(body(nullptr)) {
    std::optional<decltype(body(nullptr))> answer;
    const auto run = [&](const OpenCapture* open) { answer.emplace(body(open)); };
    if (link.with_open_capture) link.with_open_capture(run);
    else run(nullptr);
    return std::move(*answer);
}

}  // namespace vexo::recognition
