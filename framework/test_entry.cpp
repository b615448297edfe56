#include "framework/test_entry.h"

#include "framework/app_internal.h"

#ifdef VEXO_TEST_HOOKS

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "framework/gobject_ref.h"
#include "framework/json_text.h"

namespace vexo::fw {

using detail::AppImpl;

namespace {

constexpr std::string_view kTarget = "vexo_fw::test_entry";
constexpr const char* kErrorName = "io.quorin.vexo.Test.Error";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="io.quorin.vexo.Test">
    <method name="Invoke">
      <arg name="label" type="s" direction="in"/>
      <arg name="command" type="s" direction="in"/>
      <arg name="argsJson" type="s" direction="in"/>
      <arg name="headers" type="a{ss}" direction="in"/>
      <arg name="body" type="ay" direction="in"/>
      <arg name="ok" type="b" direction="out"/>
      <arg name="result" type="s" direction="out"/>
    </method>
    <method name="Eval">
      <arg name="label" type="s" direction="in"/>
      <arg name="script" type="s" direction="in"/>
      <arg name="json" type="s" direction="out"/>
    </method>
    <method name="ListWindows">
      <arg name="windows" type="as" direction="out"/>
    </method>
    <method name="Events">
      <arg name="mark" type="t" direction="in"/>
      <arg name="events" type="as" direction="out"/>
      <arg name="next" type="t" direction="out"/>
    </method>
    <method name="RecordError">
      <arg name="message" type="s" direction="in"/>
    </method>
    <method name="Panic">
      <arg name="message" type="s" direction="in"/>
    </method>
    <method name="QueueDialogAnswer">
      <arg name="answerJson" type="s" direction="in"/>
    </method>
  </interface>
</node>)XML";

struct Entry {
    AppImpl* app = nullptr;
    JSCContext* syntax = nullptr;  // parses eval scripts here, never in the page
    guint owner = 0;
    guint registration = 0;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* info = nullptr;
};

void fail(GDBusMethodInvocation* invocation, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(invocation, kErrorName, message.c_str());
}

void invoke(AppImpl& app, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char *label, *command, *args;
    GVariantIter* headers_iter;
    GVariant* body_variant;
    g_variant_get(parameters, "(&s&s&sa{ss}@ay)", &label, &command, &args, &headers_iter, &body_variant);
    HttpHeaders headers;
    const char *name, *value;
    while (g_variant_iter_next(headers_iter, "{&s&s}", &name, &value)) {
        std::string lowered(name);
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers.push_back({std::move(lowered), value});
    }
    g_variant_iter_free(headers_iter);
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(body_variant, &size, 1));
    std::vector<std::uint8_t> body(bytes, bytes + size);
    g_variant_unref(body_variant);

    std::string content_type;
    if (body.empty()) {
        std::string_view json = args;
        body.assign(json.begin(), json.end());
        content_type = std::string(kJsonContentType);
    } else {
        auto type = find_header(headers, "content-type");
        content_type = type ? std::string(type->substr(0, type->find(';'))) : std::string("application/octet-stream");
    }

    auto slot = std::make_shared<detail::ReplySlot>();
    slot->deliver = [invocation](SchemeResponse answer) {
        std::string text(answer.body.begin(), answer.body.end());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(bs)", answer.status == 200, text.c_str()));
    };
    slot->unanswered.status = 500;
    slot->unanswered.body.assign(kDroppedCallError.begin(), kDroppedCallError.end());
    Invocation call{label, command, std::move(body), std::move(content_type), std::move(headers), Responder(SchemeResponder(slot))};
    slot.reset();
    detail::dispatch_invocation(app, std::move(call));
}

// A script's call is answered once: by its result, or, when the page it was sent to is replaced
// first, by an error at once (WebKit then never calls back, and the caller would wait for its
// bus timeout).
struct EvalState {
    GDBusMethodInvocation* invocation;  // null once answered
    GRef<WebKitWebView> view;
    gulong load_handler = 0;

    // A view destroyed meanwhile (the script closed its window) has dropped its handlers already.
    void stop_watching() {
        gulong handler = std::exchange(load_handler, 0);
        if (handler && g_signal_handler_is_connected(view.get(), handler)) g_signal_handler_disconnect(view.get(), handler);
    }
};
using EvalHold = std::shared_ptr<EvalState>;

void eval_page_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    EvalHold state = *static_cast<EvalHold*>(data);
    if (state->invocation) fail(std::exchange(state->invocation, nullptr), "the page changed before the script answered");
    state->stop_watching();
}

void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalHold> hold(static_cast<EvalHold*>(data));
    EvalState& state = **hold;
    state.stop_watching();
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    GDBusMethodInvocation* invocation = std::exchange(state.invocation, nullptr);
    if (!invocation) {
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        return;
    }
    if (!value) {
        fail(invocation, error ? error->message : "the script failed");
        if (error) g_error_free(error);
        return;
    }
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
    }
    g_object_unref(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json.c_str()));
}

// The error of a function body that does not parse, as the page would report it; none when it
// parses. The body runs as an async function, as the page runs it.
std::optional<std::string> syntax_error(JSCContext* context, const std::string& body) {
    std::string function = fmt::format("(async function () {{\n{}\n}})", body);
    JSCException* exception = nullptr;
    JSCCheckSyntaxResult result =
        jsc_context_check_syntax(context, function.c_str(), gssize(function.size()), JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1, &exception);
    if (result == JSC_CHECK_SYNTAX_RESULT_SUCCESS) {
        if (exception) g_object_unref(exception);
        return std::nullopt;
    }
    std::string message = "SyntaxError";
    if (exception) {
        const char* name = jsc_exception_get_name(exception);
        const char* text = jsc_exception_get_message(exception);
        message = fmt::format("{}: {}", name ? name : "SyntaxError", text ? text : "");
        g_object_unref(exception);
    }
    return message;
}

// A script is an expression when it parses as one, else statements with their own `return`.
// Both are tried here: a script that reached the page and failed to parse there would reach
// the page's own error handler, and through it the program's log.
void start_eval(Entry& entry, GDBusMethodInvocation* invocation, const std::string& script, WebKitWebView* view) {
    std::string body = fmt::format("return (\n{}\n);", script);
    if (syntax_error(entry.syntax, body)) {
        body = script;
        if (auto error = syntax_error(entry.syntax, body)) return fail(invocation, *error);
    }
    auto state = std::make_shared<EvalState>(EvalState{invocation, GRef<WebKitWebView>::retain(view)});
    state->load_handler = g_signal_connect_data(
        view, "load-changed", G_CALLBACK(eval_page_changed), new EvalHold(state),
        [](gpointer data, GClosure*) { delete static_cast<EvalHold*>(data); }, GConnectFlags(0));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
                                                   eval_done, new EvalHold(state));
}

std::string list_window(const detail::WindowRecord& record) {
    GtkWindow* window = record.window;
    int x = 0, y = 0, width = 0, height = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x, y = frame.y;
    }
    gtk_window_get_size(window, &width, &height);
    const char* uri = webkit_web_view_get_uri(record.view);
    return fmt::format("{{\"label\":{},\"url\":{},\"visible\":{},\"x\":{},\"y\":{},\"width\":{},\"height\":{}}}",
                       json::quote(record.label), json::quote(uri ? uri : ""),
                       gtk_widget_get_visible(GTK_WIDGET(window)) ? "true" : "false", x, y, width, height);
}

void call_hook(AppImpl& app, bool panic_hook, const char* message, GDBusMethodInvocation* invocation) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(app.hooks_mutex);
        hook = panic_hook ? app.panic_hook : app.record_error_hook;
    }
    if (!hook) return fail(invocation, "the program set no hook for this call");
    std::string text = message;
    catch_panic([&] { hook(text); });
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void queue_answer(AppImpl& app, const char* text, GDBusMethodInvocation* invocation) {
    auto members = json::object_members(text);
    if (!members) return fail(invocation, members.error());
    DialogAnswer answer;
    for (const auto& [key, value] : members.value()) {
        if (key == "paths") {
            answer.paths = json::as_string_array(value);
            if (!answer.paths) return fail(invocation, "\"paths\" must be an array of texts");
        } else if (key == "confirmed") {
            answer.confirmed = json::as_bool(value).value_or(false);
        }
    }
    queue_dialog_answer(app.handle(), std::move(answer));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
    Entry& entry = *static_cast<Entry*>(data);
    AppImpl& app = *entry.app;
    std::string_view name = method;
    if (name == "Invoke") return invoke(app, parameters, invocation);
    if (name == "Eval") {
        const char *label, *script;
        g_variant_get(parameters, "(&s&s)", &label, &script);
        auto record = app.find_window(label);
        if (!record || !record->view) return fail(invocation, fmt::format("the window \"{}\" does not exist", label));
        return start_eval(entry, invocation, script, record->view);
    }
    if (name == "ListWindows") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::vector<std::shared_ptr<detail::WindowRecord>> all;
        {
            std::lock_guard lock(app.windows_mutex);
            for (auto& [label, record] : app.windows) all.push_back(record);
        }
        for (auto& record : all)
            if (record->window) g_variant_builder_add(&builder, "s", list_window(*record).c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
        return;
    }
    if (name == "Events") {
        guint64 mark = 0;
        g_variant_get(parameters, "(t)", &mark);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        guint64 next;
        {
            std::lock_guard lock(app.events_mutex);
            next = app.event_log.size();
            for (guint64 i = mark; i < next; ++i) g_variant_builder_add(&builder, "s", app.event_log[i].c_str());
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ast)", &builder, next));
        return;
    }
    const char* text = "";
    if (name == "RecordError" || name == "Panic" || name == "QueueDialogAnswer") g_variant_get(parameters, "(&s)", &text);
    if (name == "RecordError") return call_hook(app, false, text, invocation);
    if (name == "Panic") return call_hook(app, true, text, invocation);
    if (name == "QueueDialogAnswer") return queue_answer(app, text, invocation);
    fail(invocation, fmt::format("unknown method {}", name));
}

const GDBusInterfaceVTable kVTable = {on_method, nullptr, nullptr, {}};

}  // namespace

namespace detail {

void start_test_entry(AppImpl& app) {
    auto* entry = new Entry{&app};
    entry->syntax = jsc_context_new();
    entry->info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    app.test_entry = entry;
    entry->owner = g_bus_own_name(
        G_BUS_TYPE_SESSION, std::string(kTestBusName).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection* connection, const char*, gpointer data) {
            auto* entry = static_cast<Entry*>(data);
            GError* error = nullptr;
            entry->connection = G_DBUS_CONNECTION(g_object_ref(connection));
            entry->registration = g_dbus_connection_register_object(connection, std::string(kTestObjectPath).c_str(),
                                                                    entry->info->interfaces[0], &kVTable, entry, nullptr, &error);
            if (error) {
                log::warn(kTarget, "[test-entry] could not register the object: {}", error->message);
                g_error_free(error);
            }
        },
        +[](GDBusConnection*, const char* name, gpointer) { log::debug(kTarget, "[test-entry] owns {}", name); },
        +[](GDBusConnection*, const char* name, gpointer) { log::warn(kTarget, "[test-entry] lost or could not own {}", name); },
        entry, nullptr);
}

void stop_test_entry(AppImpl& app) {
    auto* entry = static_cast<Entry*>(app.test_entry);
    if (!entry) return;
    app.test_entry = nullptr;
    if (entry->registration && entry->connection) g_dbus_connection_unregister_object(entry->connection, entry->registration);
    if (entry->owner) g_bus_unown_name(entry->owner);
    if (entry->connection) g_object_unref(entry->connection);
    g_dbus_node_info_unref(entry->info);
    g_object_unref(entry->syntax);
    delete entry;
}

}  // namespace detail
}  // namespace vexo::fw

#else

namespace vexo::fw::detail {
void start_test_entry(AppImpl&) {}
void stop_test_entry(AppImpl&) {}
}  // namespace vexo::fw::detail

#endif
