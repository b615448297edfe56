// A library video converted to a GIF item on a thread of its own, with its commands: start,
// cancel and the list of running conversions, each published as "gif-conversion-state".
#pragma once

#include <span>

#include "framework/app.h"
#include "vexo/records/library_side.h"
#include "vexo/src/page/commands.h"

namespace vexo::gif_job {

std::span<const commands::Command> table();

// Records the state (kept while converting, dropped when final) and emits it.
void publish_gif_conversion_state(const fw::App& app, const records::GifConversionState& state);

}  // namespace vexo::gif_job
