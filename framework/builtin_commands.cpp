// The framework's own operations that pages call as "plugin:<area>|<operation>" commands: window
// queries and changes of the calling window, the application's identity, and page-to-page events.
// Each is allowed only where Context::grants grants it to the caller's label; everything else is
// refused.
#include <fmt/format.h>

#include <map>

#include "framework/app_internal.h"
#include "framework/events.h"
#include "framework/json_text.h"
#include "framework/screen.h"

namespace vexo::fw {

using detail::AppImpl;

namespace {

constexpr std::string_view kPrefix = "plugin:";

using Members = std::map<std::string, std::string, std::less<>>;

// The input of one operation. name refers to the invocation's command, so a Call must not outlive
// that invocation.
struct Call {
    App app;
    Window window;   // the caller's own window: operations never act on another window
    // Each value is still JSON text; the *_arg helpers convert it when an operation asks for it.
    Members args;
    const std::string& name;
};

using Answer = Result<std::string, std::string>;  // JSON text or error text
using Operation = Answer (*)(Call&);

// Doubled braces are fmt's escape for a literal brace.
std::string size_json(Size s) {
    return fmt::format("{{\"width\":{},\"height\":{}}}", json::number(s.width), json::number(s.height));
}
std::string position_json(Position p) {
    return fmt::format("{{\"x\":{},\"y\":{}}}", json::number(p.x), json::number(p.y));
}
std::string bool_json(bool b) { return b ? "true" : "false"; }
std::string monitor_json(const Monitor& m) {
    const Rect& g = m.geometry;
    const Rect& w = m.work_area;
    return fmt::format("{{\"name\":{},\"position\":{},\"size\":{},\"workArea\":{{\"position\":{},\"size\":{}}},"
                       "\"scaleFactor\":{}}}",
                       json::quote(m.name), position_json({g.x, g.y}), size_json({g.width, g.height}),
                       position_json({w.x, w.y}), size_json({w.width, w.height}), json::number(m.scale_factor));
}

// Turns a window query into an Answer: an error passes on as its text, a value goes through
// to_json, which must return valid JSON.
template <class T, class F>
Answer query(Result<T, std::string> r, F to_json) {
    if (!r) return err(std::move(r).error());
    return to_json(r.value());
}
// For operations with nothing to return: success is the JSON value null, not an empty text.
Answer done(Outcome s) {
    if (!s) return err(std::move(s).error());
    return std::string("null");
}

// An absent key gives nullopt, just like a value that does not convert, so operations treat both
// as a missing argument.
std::optional<double> number_arg(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    return it == call.args.end() ? std::nullopt : json::as_number(it->second);
}
std::optional<bool> bool_arg(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    return it == call.args.end() ? std::nullopt : json::as_bool(it->second);
}
std::optional<std::string> string_arg(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    return it == call.args.end() ? std::nullopt : json::as_string(it->second);
}
// Hands on the JSON text unconverted. An absent key reads as "null", so leaving an argument out
// and sending null mean the same.
std::string raw_arg(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    return it == call.args.end() ? std::string("null") : it->second;
}
// The name includes the prefix, so the page reads "plugin:window|set_position needs the numbers
// ...".
Answer missing(const Call& call, std::string_view what) {
    return err(fmt::format("{} needs {}.", call.name, what));
}

// Maps names without the "plugin:" prefix to captureless lambdas, which convert to plain function
// pointers. The same name is looked up in the grants, so a new entry stays refused until a grant
// names it. The table is built once, on the first call, and its keys view string literals, which
// never expire.
const std::map<std::string_view, Operation>& operations() {
    static const std::map<std::string_view, Operation> table = {
        {"app|version", [](Call& c) -> Answer { return json::quote(c.app.context().version); }},
        {"app|name", [](Call& c) -> Answer { return json::quote(c.app.context().product_name); }},
        {"app|identifier", [](Call& c) -> Answer { return json::quote(c.app.context().identifier); }},
        {"app|supports_multiple_windows", [](Call&) -> Answer { return std::string("true"); }},
        {"event|emit",
         [](Call& c) -> Answer {
             auto event = string_arg(c, "event");
             if (!event) return missing(c, "the text \"event\"");
             // The payload is passed on as JSON text; when the page sends none, the event carries
             // null.
             if (auto r = c.app.emit(*event, raw_arg(c, "payload")); !r) return err(std::move(r).error());
             return std::string("null");
         }},
        {"event|emit_to",
         [](Call& c) -> Answer {
             auto event = string_arg(c, "event");
             auto target = string_arg(c, "target");
             if (!event || !target) return missing(c, "the texts \"target\" and \"event\"");
             if (auto r = c.app.emit_to(*target, *event, raw_arg(c, "payload")); !r) return err(std::move(r).error());
             return std::string("null");
         }},
        // Listening happens inside the page (window.__VEXO__.listen); these only acknowledge.
        {"event|listen", [](Call&) -> Answer { return std::string("null"); }},
        {"event|unlisten", [](Call&) -> Answer { return std::string("null"); }},
        {"window|get_all_windows",
         [](Call& c) -> Answer {
             std::string out = "[";
             // A size above 1 means that a label already follows the bracket, so the comma is left
             // out before the first label. No labels give "[]".
             for (const auto& label : c.app.window_labels()) out += (out.size() > 1 ? "," : "") + json::quote(label);
             return out + "]";
         }},
        {"window|scale_factor", [](Call& c) { return query(c.window.scale_factor(), json::number); }},
        {"window|inner_size", [](Call& c) { return query(c.window.inner_size(), size_json); }},
        {"window|outer_size", [](Call& c) { return query(c.window.outer_size(), size_json); }},
        {"window|inner_position", [](Call& c) { return query(c.window.inner_position(), position_json); }},
        {"window|outer_position", [](Call& c) { return query(c.window.outer_position(), position_json); }},
        {"window|is_fullscreen", [](Call& c) { return query(c.window.is_fullscreen(), bool_json); }},
        {"window|current_monitor", [](Call& c) { return query(c.window.monitor(), monitor_json); }},
        {"window|is_minimized", [](Call& c) { return query(c.window.is_minimized(), bool_json); }},
        {"window|is_maximized", [](Call& c) { return query(c.window.is_maximized(), bool_json); }},
        {"window|is_focused", [](Call& c) { return query(c.window.is_focused(), bool_json); }},
        {"window|is_decorated", [](Call& c) { return query(c.window.is_decorated(), bool_json); }},
        {"window|is_resizable", [](Call& c) { return query(c.window.is_resizable(), bool_json); }},
        {"window|is_visible", [](Call& c) { return query(c.window.is_visible(), bool_json); }},
        {"window|is_always_on_top", [](Call& c) { return query(c.window.is_always_on_top(), bool_json); }},
        {"window|title", [](Call& c) { return query(c.window.title(), [](const std::string& t) { return json::quote(t); }); }},
        {"window|close", [](Call& c) { return done(c.window.close()); }},
        {"window|destroy", [](Call& c) { return done(c.window.destroy()); }},
        {"window|hide", [](Call& c) { return done(c.window.hide()); }},
        {"window|start_dragging", [](Call& c) { return done(c.window.start_dragging()); }},
        {"window|internal_toggle_maximize", [](Call& c) { return done(c.window.toggle_maximize()); }},
        {"window|set_size",
         [](Call& c) -> Answer {
             auto w = number_arg(c, "width"), h = number_arg(c, "height");
             // Zero is refused along with negative numbers, and both get the same message as an
             // absent value.
             if (!w || !h || *w <= 0 || *h <= 0) return missing(c, "positive numbers \"width\" and \"height\"");
             return done(c.window.set_size({*w, *h}));
         }},
        {"window|set_position",
         [](Call& c) -> Answer {
             auto x = number_arg(c, "x"), y = number_arg(c, "y");
             // Only presence is checked: negative coordinates are passed on.
             if (!x || !y) return missing(c, "the numbers \"x\" and \"y\"");
             return done(c.window.set_position({*x, *y}));
         }},
        {"window|set_always_on_top",
         [](Call& c) -> Answer {
             auto on = bool_arg(c, "alwaysOnTop");
             if (!on) return missing(c, "the boolean \"alwaysOnTop\"");
             return done(c.window.set_always_on_top(*on));
         }},
        // "rects": x, y, width, height and corner radius of each drawn part, one after another
        // (CSS pixels of the window, which the page zoom turns into the window's units), or null
        // when the page draws its whole window.
        {"window|set_drawn_region",
         [](Call& c) -> Answer {
             std::string raw = raw_arg(c, "rects");
             // Covers an absent "rects" too, since raw_arg() reads that as null.
             if (raw == "null") return done(c.window.set_drawn_region(std::nullopt));
             auto numbers = json::as_number_array(raw);
             // An empty array passes, as 0 is a multiple of 5, and is handed on as an empty
             // region, which is not the same argument as the nullopt above.
             if (!numbers || numbers->size() % 5 != 0) return missing(c, "\"rects\": null or five numbers per rectangle");
             // Without a known zoom the numbers are used unscaled.
             const double z = page_zoom(c.app).value_or(1.0);
             std::vector<RoundedRect> region;
             for (std::size_t i = 0; i < numbers->size(); i += 5) {
                 const double* v = numbers->data() + i;
                 // x and y may be negative. One bad rectangle refuses the whole call, and the
                 // window keeps its region because set_drawn_region() runs only after the loop.
                 if (v[2] < 0 || v[3] < 0 || v[4] < 0) return missing(c, "sizes and radii that are not negative");
                 // The radius scales with the rest: at zoom 1.5 the numbers 10, 20, 100, 40, 8
                 // become 15, 30, 150, 60, 12.
                 region.push_back({{v[0] * z, v[1] * z, v[2] * z, v[3] * z}, v[4] * z});
             }
             return done(c.window.set_drawn_region(std::move(region)));
         }},
        {"window|set_ignore_cursor_events",
         [](Call& c) -> Answer {
             auto ignore = bool_arg(c, "ignore");
             if (!ignore) return missing(c, "the boolean \"ignore\"");
             return done(c.window.set_ignore_cursor_events(*ignore));
         }},
    };
    return table;
}

// Grants add up: one matching pattern in one grant for the operation is enough, and no entry can
// take a permission away. With no grants the answer is false. The operation must match exactly and
// comes without the prefix, as "window|close".
bool granted(const Context& context, std::string_view operation, std::string_view label) {
    for (const auto& grant : context.grants) {
        if (grant.operation != operation) continue;
        for (const auto& pattern : grant.window_patterns)
            if (glob_match(pattern, label)) return true;
    }
    return false;
}

}  // namespace

namespace detail {

// Answers whether the command belongs to the framework, not whether it succeeded. False leaves the
// invocation unanswered for the caller to deal with; on each path that returns true the responder
// has been used exactly once, so a new early return must answer first.
bool run_builtin(AppImpl& app, Invocation& invocation) {
    const std::string& name = invocation.command;
    // A name shorter than the prefix simply compares unequal, so the substr below stays within the
    // text.
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    // A view into invocation.command, valid only as long as that string is left unchanged.
    std::string_view operation = std::string_view(name).substr(kPrefix.size());
    const auto& table = operations();
    auto it = table.find(operation);
    if (it == table.end()) {
        invocation.responder.error(fmt::format("{} is not an operation of the framework.", name));
        return true;
    }
    // Comes before the arguments are read, so a refused window gets this message whatever it sent,
    // and no operation has run.
    if (!granted(app.context, operation, invocation.label)) {
        invocation.responder.error(fmt::format("{} is not allowed from the window \"{}\".", name, invocation.label));
        return true;
    }
    Members args;
    if (!invocation.is_json()) {
        invocation.responder.error(fmt::format("{} takes JSON arguments, not a raw body.", name));
        return true;
    }
    // A body of null means no arguments: args stays empty, and an operation that needs one answers
    // through missing().
    if (std::string_view body = invocation.json(); body != "null") {
        auto members = json::object_members(body);
        if (!members) {
            invocation.responder.error(fmt::format("{} got invalid arguments: {}.", name, members.error()));
            return true;
        }
        // If a key comes up twice, the later value replaces the earlier one.
        for (auto& [key, value] : members.value()) args.insert_or_assign(std::move(key), std::move(value));
    }
    // The window is chosen by the invocation's label and never by an argument, which keeps each
    // operation on the window that the grant was checked for.
    Call call{app.handle(), Window(app.self.lock(), invocation.label), std::move(args), name};
    // Runs the operation on the current thread and waits for its Answer, which is then moved into
    // the responder as JSON or as error text.
    Answer answer = it->second(call);
    if (answer) invocation.responder.ok(std::move(answer).value());
    else invocation.responder.error(std::move(answer).error());
    return true;
}

}  // namespace detail
}  // namespace vexo::fw
