// The QR commands registered once per test program, beside the library harness's own.
#pragma once

#include "vexo/src/recognition/qr_commands.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::qrtest {

inline void register_qr_commands() {
    static const bool registered = [] {
        commands::register_commands(qr_commands::table());
        return true;
    }();
    (void)registered;
}

}  // namespace vexo::qrtest
