// The built page compiled into the program: every file of the page as a raw Brotli stream, a
// perfect-hash lookup by URL path, and the script hashes the security policy is extended with.
#pragma once

#include "framework/context.h"

namespace vexo::ui {

// The page's asset table for build_app_context. Its data is constant; this only fills in pointers.
fw::AssetTable embedded_assets();

}  // namespace vexo::ui
