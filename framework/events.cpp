/*
 * Carries events and channel messages from native code into the pages. An emit checks the name,
 * logs the event in test builds and posts a closure to the main thread, which picks the matching
 * windows and calls the script object installed by the bootstrap. Channel messages take the same
 * route without the name check or the log. Delivery is fire and forget: a label that matches no
 * window, or a script call that fails, is not reported to the sender.
 */
#include "framework/events.h"

#include <fmt/format.h>

#include "framework/app_internal.h"
#include "framework/json_text.h"

namespace vexo::fw {

using detail::AppImpl;

namespace {

// The page's side of delivery. Each listen call adds its own entry object, so one handler
// subscribed twice runs twice and each unsubscribe removes just its own entry. dispatch walks a
// copy of the set, so handlers may subscribe or unsubscribe meanwhile, and errors are rethrown
// from a timer so that the loop goes on. holdFirstFrame turns success and failure alike into a
// plain completion, so a rejected promise does not hold the frame for good.
constexpr std::string_view kBootstrap = R"JS((() => {
  if (window.__VEXO__) return;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  // What the window's first frame waits for beyond the page's first render (holdFirstFrame).
  let firstFrame = null;
  const report = (error) => setTimeout(() => { throw error; });
  const api = {
    label: __LABEL__,
    listen(event, handler) {
      const key = String(event);
      let set = listeners.get(key);
      if (!set) { set = new Set(); listeners.set(key, set); }
      const entry = { handler };
      set.add(entry);
      return () => { set.delete(entry); };
    },
    channel(handler) {
      const id = nextChannel++;
      channels.set(id, handler);
      return id;
    },
    closeChannel(id) { channels.delete(id); },
    holdFirstFrame(promise) { firstFrame = Promise.resolve(promise).then(() => undefined, () => undefined); },
    firstFrame() { return firstFrame; },
    dispatch(event, payload) {
      const set = listeners.get(String(event));
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry.handler(payload); } catch (error) { report(error); }
      }
    },
    deliver(id, message) {
      const handler = channels.get(id);
      if (!handler) return;
      try { handler(message); } catch (error) { report(error); }
    },
  };
  Object.defineProperty(window, "__VEXO__", { value: Object.freeze(api), writable: false, configurable: false });
})();)JS";

void evaluate_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // emission errors are dropped
}

// Posts a page call for every window whose label matches (all windows when `label` is null).
void post_to_pages(AppImpl& app, std::optional<std::string> label, std::string body,
                   std::vector<std::pair<std::string, std::string>> args) {
    // Held weakly, so a queued delivery does not keep the app alive; if the app has gone by then,
    // the message is dropped.
    std::weak_ptr<AppImpl> weak = app.self;
    app.handle().post_to_main([weak, label = std::move(label), body = std::move(body), args = std::move(args)] {
        auto app = weak.lock();
        if (!app) return;
        std::vector<std::shared_ptr<detail::WindowRecord>> targets;
        {
            // Windows are looked up when the closure runs, not when the event was sent. The shared
            // pointers are copied under the lock and the pages called after it is released, so no
            // script call is made with windows_mutex held.
            std::lock_guard lock(app->windows_mutex);
            for (auto& [name, record] : app->windows)
                if (!label || name == *label) targets.push_back(record);
        }
        for (auto& record : targets)
            if (record->view) detail::call_in_page(record->view, body, args);
    });
}

}  // namespace

// For example "pin:moved/1" passes, while "pin.moved" and "pin moved" do not.
bool is_valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    for (unsigned char c : event)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

namespace detail {

std::string page_bootstrap_script(std::string_view label) {
    std::string script(kBootstrap);
    // The label goes in as a quoted JSON string, so quotes or backslashes in it stay data. The 9
    // is the length of the placeholder and must change with it.
    script.replace(script.find("__LABEL__"), 9, json::quote(label));
    return script;
}

void call_in_page(WebKitWebView* view, const std::string& body, const std::vector<std::pair<std::string, std::string>>& args) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Each argument becomes a string variable of that name in the script body, so the names here
    // must match those the body uses.
    for (const auto& [name, value] : args) g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), gssize(body.size()), g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, evaluate_done, nullptr);
}

void record_event(AppImpl& app, std::string_view event, std::string_view target, std::string_view payload) {
#ifdef VEXO_TEST_HOOKS
    // The payload is spliced in as it is, being JSON text already; an empty target means every
    // window and is logged as null.
    std::string line = fmt::format("{{\"event\":{},\"target\":{},\"payload\":{}}}", json::quote(event),
                                   target.empty() ? std::string("null") : json::quote(target), payload);
    std::lock_guard lock(app.events_mutex);
    app.event_log.push_back(std::move(line));
#else
    (void)app, (void)event, (void)target, (void)payload;
#endif
}

}  // namespace detail

namespace {

Result<void, std::string> emit_event(AppImpl& app, std::optional<std::string> label, std::string_view event, std::string payload) {
    if (!is_valid_event_name(event))
        return err(fmt::format("Event name \"{}\" is invalid: use letters, digits, '-', '/', ':' and '_' only.", event));
    // JSON.parse throws on an empty string, so no payload is sent as null.
    if (payload.empty()) payload = "null";
    detail::record_event(app, event, label.value_or(""), payload);
    // The payload travels as a string argument and is parsed in the page, so no payload text can
    // ever become script.
    post_to_pages(app, std::move(label), "window.__VEXO__.dispatch(event, JSON.parse(payload)); return null;",
                  {{"event", std::string(event)}, {"payload", std::move(payload)}});
    return {};
}

}  // namespace

Result<void, std::string> App::emit(std::string_view event, std::string payload_json) const {
    return emit_event(*impl_, std::nullopt, event, std::move(payload_json));
}

Result<void, std::string> App::emit_to(std::string_view label, std::string_view event, std::string payload_json) const {
    return emit_event(*impl_, std::string(label), event, std::move(payload_json));
}

// Arguments reach the page as strings, hence Number(id) in the script: the page's channel map is
// keyed by numbers, and "7" would not find channel 7.
void App::send_to_channel(std::string_view label, std::uint64_t channel_id, std::string message_json) const {
    if (message_json.empty()) message_json = "null";
    post_to_pages(*impl_, std::string(label), "window.__VEXO__.deliver(Number(id), JSON.parse(message)); return null;",
                  {{"id", std::to_string(channel_id)}, {"message", std::move(message_json)}});
}

}  // namespace vexo::fw
