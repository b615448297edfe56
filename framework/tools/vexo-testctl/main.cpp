// vexo-testctl: drives a running program through its test entry on the session bus.
//
//   vexo-testctl invoke LABEL COMMAND [ARGS_JSON] [--header NAME=VALUE]... [--body FILE]
//       prints the JSON result and exits 0, or prints the error text and exits 1
//   vexo-testctl eval LABEL SCRIPT      prints the JSON value of the script in that window
//   vexo-testctl windows                one JSON line per window
//   vexo-testctl events                 the events emitted so far, one JSON line each
//   vexo-testctl record-error MESSAGE | panic MESSAGE | dialog-answer ANSWER_JSON
//
// It waits up to VEXO_TESTCTL_WAIT seconds (default 20: a loaded machine starts the program slowly) for
// the program's bus name to appear.
// Exit status 2: usage or bus errors.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "io.quorin.vexo.Test";
constexpr const char* kPath = "/io/quorin/vexo/Test";
constexpr const char* kInterface = "io.quorin.vexo.Test";

// Returns the exit status, so that a caller can print the usage and leave main with one return.
int usage() {
    std::fprintf(stderr,
                 "usage: vexo-testctl invoke LABEL COMMAND [ARGS_JSON] [--header NAME=VALUE]... [--body FILE]\n"
                 "       vexo-testctl eval LABEL SCRIPT\n"
                 "       vexo-testctl windows | events\n"
                 "       vexo-testctl record-error MESSAGE | panic MESSAGE | dialog-answer ANSWER_JSON\n");
    return 2;
}

// Asks the bus daemon every 50 ms whether kName has an owner. The question comes before the
// deadline check, so it is asked at least once: with VEXO_TESTCTL_WAIT=0, or a text that atof
// turns into 0, there is one attempt and no sleep.
bool wait_for_name(GDBusConnection* bus) {
    double seconds = 20;
    if (const char* wait = std::getenv("VEXO_TESTCTL_WAIT")) seconds = std::atof(wait);
    // The monotonic clock keeps the wait's length right when the system time is changed meanwhile.
    // It counts microseconds, so 0.5 seconds adds 500000.
    gint64 deadline = g_get_monotonic_time() + gint64(seconds * G_USEC_PER_SEC);
    for (;;) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean owned = FALSE;
        // A failed query leaves the reply null and counts as "no owner yet", so the loop tries
        // again until the deadline.
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        if (owned) return true;
        if (g_get_monotonic_time() >= deadline) return false;
        g_usleep(50 * 1000);
    }
}

// Takes over args when they are floating, as a fresh g_variant_new result is, and gives the caller
// a reply to unref. Null means the call failed, timed out after 60 seconds or answered with a type
// other than reply_type; the reason is then already on stderr, so callers only choose the exit
// status.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kInterface, method, args, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, 60 * 1000, nullptr, &error);
    if (!reply) {
        // Drops the "GDBus.Error:name:" prefix, leaving the message the program sent.
        if (error) g_dbus_error_strip_remote_error(error);
        std::fprintf(stderr, "vexo-testctl: %s\n", error ? error->message : "the call failed");
        if (error) g_error_free(error);
    }
    return reply;
}

// Needs an array of strings. "&s" lends pointers into the array, so nothing is freed here and the
// caller must keep the array until this returns.
void print_lines(GVariant* array) {
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* line;
    while (g_variant_iter_next(&iter, "&s", &line)) std::printf("%s\n", line);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string verb = argv[1];
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "vexo-testctl: no session bus: %s\n", error ? error->message : "");
        return 2;
    }
    // Comes before the verb is examined, so the calls below can assume that the name had an owner
    // a moment ago.
    if (!wait_for_name(bus)) {
        std::fprintf(stderr, "vexo-testctl: %s did not appear on the session bus\n", kName);
        return 2;
    }

    if (verb == "invoke") {
        if (argc < 4) return usage();
        std::string args = "{}";
        GVariantBuilder headers;
        g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
        std::vector<unsigned char> body;
        bool have_args = false;
        // Options may stand before or after ARGS_JSON. The first argument that is not an option
        // with its value becomes the JSON, and a second one is a usage error.
        for (int i = 4; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--header" && i + 1 < argc) {
                std::string pair = argv[++i];
                // Splits at the first '=' only: "X-Key=a=b" gives the name "X-Key" and the value
                // "a=b", and "X-Key=" gives an empty value.
                auto eq = pair.find('=');
                if (eq == std::string::npos) return usage();
                g_variant_builder_add(&headers, "{ss}", pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
            } else if (arg == "--body" && i + 1 < argc) {
                std::ifstream file(argv[++i], std::ios::binary);
                if (!file) {
                    std::fprintf(stderr, "vexo-testctl: cannot read %s\n", argv[i]);
                    return 2;
                }
                // assign replaces the bytes, so of several --body options the last one counts.
                body.assign(std::istreambuf_iterator<char>(file), {});
            } else if (!have_args) {
                args = arg;
                have_args = true;
            } else {
                return usage();
            }
        }
        // Copies the body into a floating variant, which "@ay" below passes on as it stands.
        // Without --body it is an empty array. The "a{ss}" in the same format ends the headers
        // builder.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1);
        GVariant* reply = call(bus, "Invoke", g_variant_new("(sssa{ss}@ay)", argv[2], argv[3], args.c_str(), &headers, bytes), "(bs)");
        if (!reply) return 2;
        gboolean ok = FALSE;
        const char* result = "";
        // "&s" points into the reply, so the result has to be printed before the unref.
        g_variant_get(reply, "(b&s)", &ok, &result);
        std::printf("%s\n", result);
        g_variant_unref(reply);
        return ok ? 0 : 1;
    }
    if (verb == "eval") {
        if (argc != 4) return usage();
        GVariant* reply = call(bus, "Eval", g_variant_new("(ss)", argv[2], argv[3]), "(s)");
        // Eval's reply carries no success flag, unlike Invoke's, so a null reply is the one sign
        // of failure here.
        if (!reply) return 1;
        const char* json = "";
        g_variant_get(reply, "(&s)", &json);
        std::printf("%s\n", json);
        g_variant_unref(reply);
        return 0;
    }
    if (verb == "windows" || verb == "events") {
        // Both replies hold the lines as child 0; the number that follows them in Events' reply is
        // not read. The guint64 cast matters because "(t)" fetches a 64-bit value from the
        // variable arguments, where a plain 0 would be an int.
        GVariant* reply = verb == "windows" ? call(bus, "ListWindows", nullptr, "(as)")
                                            : call(bus, "Events", g_variant_new("(t)", guint64(0)), "(ast)");
        if (!reply) return 2;
        GVariant* lines = g_variant_get_child_value(reply, 0);
        print_lines(lines);
        g_variant_unref(lines);
        g_variant_unref(reply);
        return 0;
    }
    // A verb that matches nothing leaves method null and ends in the usage text, as does a known
    // verb without exactly one argument.
    const char* method = verb == "record-error" ? "RecordError" : verb == "panic" ? "Panic" : verb == "dialog-answer" ? "QueueDialogAnswer" : nullptr;
    if (method && argc == 3) {
        GVariant* reply = call(bus, method, g_variant_new("(s)", argv[2]), "()");
        if (!reply) return 1;
        g_variant_unref(reply);
        return 0;
    }
    return usage();
}
