/*
 * Holds the rules for a conversion's cancel flag and applies them atomically. move_gif_cancel
 * hands gif_cancel_after to core::move_atomic as the transition rule, along with one callback for
 * a taken event and one for a refused event, both of which only log.
 */
#include "vexo/src/capture/gif_cancel.h"

#include "framework/base/log.h"
#include "vexo/src/util/atomic_move.h"

namespace vexo::gif {
namespace {

constexpr std::string_view kTarget = "vexo_lib::gif_conversion";
using S = GifCancelState;
using E = GifCancelEvent;

}  // namespace

std::string_view gif_cancel_state_name(GifCancelState state) {
    switch (state) {
        case S::running: return "running";
        case S::cancel_requested: return "cancel_requested";
        case S::committed: return "committed";
    }
    return "running";
}

std::string_view gif_cancel_event_name(GifCancelEvent event) { return event == E::cancel ? "cancel" : "commit"; }

std::optional<GifCancelState> gif_cancel_after(GifCancelState state, GifCancelEvent event) {
    switch (event) {
        case E::cancel:
            // Taking a repeated cancel lets the caller be told yes again; a committed GIF answers
            // none, as commit does after a cancel.
            if (state == S::running || state == S::cancel_requested) return S::cancel_requested;
            return std::nullopt;
        case E::commit:
            if (state == S::running) return S::committed;
            return std::nullopt;
    }
    return std::nullopt;
}

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<GifCancelState>>(S::running); }

bool move_gif_cancel(std::atomic<GifCancelState>& flag, GifCancelEvent event) {
    return core::move_atomic(
        flag, event, gif_cancel_after,
        [event](S from, S to) {
            // A repeated cancel is taken without changing the state, so it leaves no log line.
            if (to != from)
                log::debug(kTarget, "[gif] cancel state {} -> {} on {}", gif_cancel_state_name(from), gif_cancel_state_name(to),
                           gif_cancel_event_name(event));
        },
        [event](S at) {
            log::debug(kTarget, "[gif] cancel state {} refuses {}", gif_cancel_state_name(at), gif_cancel_event_name(event));
        });
}

}  // namespace vexo::gif
