// The command dispatcher: the one door through which pages reach the core. A call names a command,
// carries camelCase JSON arguments (or a raw body with headers), and is answered once with a JSON
// value or an error text. Commands are declared in tables by the modules that own them; this module
// matches names exactly, decodes arguments by name with the fixed argument-error texts, and runs each
// command synchronously on the main thread or as a task of the asynchronous runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/ipc.h"
#include "vexo/records/json/reader.h"
#include "vexo/records/json/tree.h"
#include "vexo/records/json/writer.h"

namespace vexo::commands {

class Call;

enum class CommandKind : std::uint8_t {
    sync,    // runs on the main thread inside the dispatcher's call
    async,   // runs as a task of the asynchronous runtime; answers when done
    inline_, // handled inside the dispatcher itself; main thread, answered before it returns
};

// A body answers the call itself; one that returns a Result answers its success itself and leaves
// a failure to the dispatcher, which rejects the call with the error's text.
using CommandBody = Result<void, std::string> (*)(Call& call);

struct Command {
    constexpr Command(std::string_view name, CommandKind kind, void (*run)(Call& call))
        : name(name), kind(kind), run(run) {}
    constexpr Command(std::string_view name, CommandKind kind, CommandBody body)
        : name(name), kind(kind), body(body) {}

    std::string_view name;
    CommandKind kind;
    void (*run)(Call& call) = nullptr;
    CommandBody body = nullptr;
};

// Runs an asynchronous command's body somewhere other than the main thread. The program installs
// the runtime's spawner at start-up; until then a plain named thread serves.
using TaskSpawner = std::function<void(std::function<void()>)>;
void set_task_spawner(TaskSpawner spawner);

// Registers the commands of one module. Called at start-up, before the first window exists.
void register_commands(std::span<const Command> commands);

// The framework's command handler: false when `invocation.command` is no command of the program
// (the framework then rejects it with "Command <name> not found").
bool invoke_handler(const fw::App& app, fw::Invocation invocation);

// A JSON reader of one argument type.
template <class T>
using ArgReader = Result<T, json::Error> (*)(const json::Reader&, const json::Node&);

// One call of a command as its body sees it: the calling window, the arguments and the answer.
// Arguments decode lazily, in the order the body asks for them; the first failure is the answer.
class Call {
public:
    Call(const fw::App& app, fw::Invocation invocation);

    const fw::App& app() const { return app_; }
    const std::string& command() const { return invocation_.command; }
    // The label of the window whose page made the call (never a value from the page).
    const std::string& label() const { return invocation_.label; }

    // A required argument: missing (or the payload not an object) and ill-typed values answer
    // the framework's argument texts.
    template <class T, class F>
    Result<T, std::string> arg(std::string_view key, F&& read) {
        const json::Node* node = TRY(lookup(key, true));
        return decode<T>(key, *node, read);
    }
    // An optional argument: absent when its key is missing or null.
    template <class T, class F>
    Result<std::optional<T>, std::string> optional_arg(std::string_view key, F&& read) {
        const json::Node* node = TRY(lookup(key, false));
        if (!node || node->kind == json::Kind::Null) return std::optional<T>{};
        return std::optional<T>{TRY(decode<T>(key, *node, read))};
    }
    Result<std::string, std::string> string_arg(std::string_view key);
    Result<bool, std::string> bool_arg(std::string_view key);

    // The raw body of a raw-body command (empty when the page sent JSON).
    std::span<const std::uint8_t> raw_body() const;
    bool has_raw_body() const { return !invocation_.is_json(); }
    // A request header by name (any case), only when its value is visible ASCII or tabs.
    std::optional<std::string_view> header(std::string_view name) const;
    // The same header whatever its bytes (a command that tells an unreadable value from none).
    std::optional<std::string_view> raw_header(std::string_view name) const;

    // Overwrites the call's body and its parsed arguments with zeros, once a body holding a secret
    // has taken what it needs; later argument reads find nothing.
    void wipe_arguments();

    // Answers. The first answer wins; later ones are ignored.
    void resolve_json(std::string json) const { invocation_.responder.ok(std::move(json)); }
    void resolve_null() const { resolve_json("null"); }
    template <class W>
    void resolve_with(W&& write) const {
        std::string out;
        json::Writer writer(out);
        write(writer);
        resolve_json(std::move(out));
    }
    void reject(std::string message) const { invocation_.responder.error(std::move(message)); }

    // Answers from a body's result: its JSON on success, its text on failure.
    void answer(Result<std::string, std::string> result) const;
    void answer(Result<void, std::string> result) const;

private:
    // The argument node, or null when absent; errors: bytes payload, or missing when required.
    Result<const json::Node*, std::string> lookup(std::string_view key, bool required);
    std::string argument_error(std::string_view key, std::string_view reason) const;

    template <class T, class F>
    Result<T, std::string> decode(std::string_view key, const json::Node& node, F& read) {
        auto value = json::read_value(node, read);
        if (!value.ok()) return err(argument_error(key, value.error().message()));
        return std::move(value).value();
    }

    fw::App app_;
    fw::Invocation invocation_;
    bool parsed_ = false;
    Result<json::Node, std::string> payload_{json::Node{}};
};

// Runs a body that answers through a Result: success resolves with its JSON text, failure
// rejects with its text.
template <class F>
void run_body(Call& call, F&& body) {
    call.answer(body(call));
}

}  // namespace vexo::commands
