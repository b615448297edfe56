// A GIF conversion's cancel, shared by the job, its cancel command and the converter: running
// until a cancel is asked or the GIF is committed to the library, and then never back. It moves
// only through move_gif_cancel, which logs each move and refuses what the state does not take.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

namespace vexo::gif {

enum class GifCancelState { running, cancel_requested, committed };
enum class GifCancelEvent {
    cancel,  // the user asked; asked again, it stays asked
    commit,  // the job saves the GIF: from here on it can no longer be cancelled
};
std::string_view gif_cancel_state_name(GifCancelState state);
std::string_view gif_cancel_event_name(GifCancelEvent event);

// The state the event leads to, or none when this state does not take it.
std::optional<GifCancelState> gif_cancel_after(GifCancelState state, GifCancelEvent event);

using CancelFlag = std::shared_ptr<std::atomic<GifCancelState>>;
CancelFlag new_cancel_flag();
// Moves the flag by the event, as one atomic step against the other threads; answers whether the
// event was taken.
bool move_gif_cancel(std::atomic<GifCancelState>& flag, GifCancelEvent event);

}  // namespace vexo::gif
