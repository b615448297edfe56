// One move of a lifecycle held in an atomic, for states that several threads move at once: the
// next state is decided from the one the atomic holds, again whenever another thread moved it in
// between, so every move is taken from a state it was decided on.
#pragma once

#include <atomic>
#include <optional>

namespace vexo::core {

// Moves `state` by `event` through `after` (the lifecycle's table); `moved(from, to)` or
// `refused(at)` is told once the outcome is known. Answers whether the move was taken.
template <class State, class Event, class After, class Moved, class Refused>
bool move_atomic(std::atomic<State>& state, Event event, After after, Moved moved, Refused refused) {
    State now = state.load();
    for (;;) {
        const std::optional<State> next = after(now, event);
        if (!next) {
            refused(now);
            return false;
        }
        if (state.compare_exchange_weak(now, *next)) {
            moved(now, *next);
            return true;
        }
    }
}

}  // namespace vexo::core
