#include "vexo/src/capture/gif_cancel.h"

#include "framework/base/log.h"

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
    GifCancelState now = flag.load();
    for (;;) {
        const auto next = gif_cancel_after(now, event);
        if (!next) {
            log::debug(kTarget, "[gif] cancel state {} refuses {}", gif_cancel_state_name(now), gif_cancel_event_name(event));
            return false;
        }
        // Another thread moved it in between: decide again from what it holds now.
        if (flag.compare_exchange_weak(now, *next)) {
            if (*next != now)
                log::debug(kTarget, "[gif] cancel state {} -> {} on {}", gif_cancel_state_name(now), gif_cancel_state_name(*next),
                           gif_cancel_event_name(event));
            return true;
        }
    }
}

}  // namespace vexo::gif
