// The command driver of vexo-ocr and its four commands: recognize one image, batch a folder, list the
// models, describe one model. Each command returns success or the error the driver reports.
#pragma once

#include <string>

#include "vexo-ocr/src/cli.h"
#include "vexo-ocr/src/error.h"

namespace vexo::ocr {

Res<void> cmd_recognize(const RecognizeArgs& args);
Res<void> cmd_batch(const BatchArgs& args);
void cmd_list(const ListArgs& args);
Res<void> cmd_info(const InfoArgs& args);

// The language-rows text of `info`: bullets in rows of five, then an empty line.
std::string language_bullets(std::span<const std::string_view> languages);

// Runs the parsed command; exceptions end as error values.
Res<void> run_command(const Cli& cli);

// The process entry: logger, command line, command, error report and exit status.
int run_main(int argc, char** argv);

}  // namespace vexo::ocr
