// What killed runs left outside the library, swept once at start before anything writes: each
// area's temporaries in TMPDIR (only this user's, of the program's own name forms, whose maker no
// longer runs), the configuration folder's, and Save As's journal beside the user's files. The
// library's own temporaries go when the library is opened.
#pragma once

#include "vexo/src/shell/state.h"

namespace vexo::leftovers {

void sweep_at_start(const AppPaths& paths);

}  // namespace vexo::leftovers
