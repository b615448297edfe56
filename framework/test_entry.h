// The test entry: a session-bus object through which black-box tests drive the running program.
// Compiled only with VEXO_TEST_HOOKS (never in a release build); started by App::run.
//
//   bus name io.quorin.vexo.Test, object /io/quorin/vexo/Test, interface io.quorin.vexo.Test
//   Invoke(label s, command s, argsJson s, headers a{ss}, body ay) -> (ok b, result s)
//       the same path as a page call from that label: a non-empty body is sent raw (its type from
//       the "content-type" header, else application/octet-stream), otherwise argsJson as JSON;
//       result is the JSON answer (ok) or the error text
//   Eval(label s, script s) -> (json s)   an expression, or statements with `return`; promises
//       are awaited; the value as JSON text (null for undefined)
//   ListWindows() -> (windows as)          {label, url, visible, x, y, width, height} per window
//   Events(mark t) -> (events as, next t)  {event, target, payload} emitted since `mark`
//   RecordError(message s), Panic(message s)   the hooks set with App::set_*_hook
//   QueueDialogAnswer(answerJson s)        {"paths": [...]}, {"cancelled": true} or
//       {"confirmed": bool}: the answer of the next native dialog
#pragma once

#include <string_view>

namespace vexo::fw {

inline constexpr std::string_view kTestBusName = "io.quorin.vexo.Test";
inline constexpr std::string_view kTestObjectPath = "/io/quorin/vexo/Test";
inline constexpr std::string_view kTestInterface = "io.quorin.vexo.Test";

}  // namespace vexo::fw
