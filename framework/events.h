// Events and channels from native code to pages.
//
// Every web view gets this script at document start, before any page script:
//
//   window.__VEXO__ = {
//     label: string,                       // this window's label (informational: the core
//                                          // never takes a label from the page)
//     listen(event: string, handler: (payload: unknown) => void): () => void,
//                                          // subscribe; the returned function unsubscribes
//     channel(handler: (message: unknown) => void): number,
//                                          // a per-call channel: pass the number as the command
//                                          // argument the command names; messages arrive in order
//     closeChannel(id: number): void,      // forget a channel once its call has answered
//     dispatch(event: string, payload: unknown): void,   // called by the core
//     deliver(channelId: number, message: unknown): void, // called by the core
//   }
//
// The object is frozen and cannot be replaced. The core delivers an event by calling
// window.__VEXO__.dispatch(event, payload) and a channel message by
// window.__VEXO__.deliver(channelId, message), payloads parsed from their JSON (null when
// empty). A handler that throws does not stop the others; the error is reported as an uncaught
// page error. Emission happens through App::emit, App::emit_to and App::send_to_channel; a
// window whose page is still loading misses what is sent before its document starts.
#pragma once

#include <string_view>

namespace vexo::fw {

// Whether `event` is a valid event name: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view event);

}  // namespace vexo::fw
