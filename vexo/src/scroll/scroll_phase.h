// The phase of a scrolling capture as its panel shows it, and the one way it moves: each event a
// phase takes gives the next, every move is logged, and an event a phase does not take is refused
// (and logged) and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexo::core {

inline constexpr std::string_view kScrollStoppedMessage = "Scrolling capture stopped. Save the captured area or cancel.";
inline constexpr std::string_view kScrollSaveFailed = "Could not save scrolling capture. Try again.";
// Told while placed rows would be left out of a save, and answered by a Done that would leave them out.
inline constexpr std::string_view kScrollLeftOutMessage =
    "Content was still changing when last seen, so the capture ends above it. Scroll back to it and let it settle, or save the captured area.";

enum class ScrollPhase { starting, capturing, reconnecting, limit, finishing, saving, failed };
// The name the panel reads.
std::string_view scroll_phase_name(ScrollPhase phase);

// What the stitched picture stands at: where a new frame or an answered Done leaves the phase.
struct ScrollStanding {
    bool any_frames = false;
    bool connected = false;
    bool limit_reached = false;
    // Why it stopped, told while it is not connected.
    std::optional<std::string_view> stop_message;
    // Placed rows a save would leave out (below content still changing).
    int64_t left_out = 0;
};

struct ScrollPhaseEvent {
    enum class Kind {
        picture,      // the stitcher published a new state; Done pending, saving or failed keep theirs
        done,         // Done was filed
        answered,     // Done was answered without a save: the capture goes on
        stopped,      // the grabber stopped for good; what is stitched can still be saved
        nothing,      // Done found nothing to save
        saving,       // Done is saving the picture
        save_failed,  // the save failed
    };
    Kind kind = Kind::picture;
    ScrollStanding standing = {};  // picture, answered
    bool can_save_partial = false;  // stopped, save_failed
    // The failed phases tell kScrollStoppedMessage, or kScrollSaveFailed after a failed save.
};
std::string_view scroll_phase_event_name(ScrollPhaseEvent::Kind kind);

// The phase the event leads to, or none when this phase does not take it.
std::optional<ScrollPhase> scroll_phase_after(ScrollPhase phase, const ScrollPhaseEvent& event);

struct ScrollCaptureStatus;
// Moves the status by the event: its phase, and the message and partial-save offer that go with
// it. Answers whether the event was taken; a refusal leaves the status as it was.
bool move_scroll_phase(ScrollCaptureStatus& status, const ScrollPhaseEvent& event);

}  // namespace vexo::core
