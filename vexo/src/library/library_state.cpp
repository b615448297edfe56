/*
 * Gives flows the app's LibraryState by reference, and panics if setup has not registered one.
 */
#include "vexo/src/library/library_state.h"

#include "framework/base/panic.h"

namespace vexo {

LibraryState& library_state(const fw::App& app) {
    LibraryState* state = app.state<LibraryState>();
    if (!state) panic("LibraryState is used before setup built it");
    return *state;
}

}  // namespace vexo
