/*
 * Keeps the table of page commands and carries each call from its name to an answer. Registration
 * fills the table; the invoke handler looks a name up and runs the command at once or, for the
 * async kind, hands it to a task. The call object owns the invocation, parses its JSON arguments
 * on first use and offers typed access to them. Errors from a command body become rejections.
 */
#include "vexo/src/page/commands.h"

#include <fmt/format.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "vexo/records/secret.h"

namespace vexo::commands {
namespace {

// Command names are 7 to 29 bytes long; anything else is unknown without a compare.
constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 29;

struct Registry {
    // Filled at start-up before any page can call, read-only afterwards: lookups take no lock.
    std::unordered_map<std::string_view, Command> by_name;
    TaskSpawner spawner;
    std::mutex spawner_mutex;  // guards `spawner` only
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The spawner is copied under the lock and called after it is released, so a spawner that runs the
// task at once or replaces itself cannot deadlock. With none set, a new thread is started; if that
// fails, the task is not retried.
void spawn_task(std::function<void()> task) {
    TaskSpawner spawner;
    {
        std::lock_guard lock(registry().spawner_mutex);
        spawner = registry().spawner;
    }
    if (spawner) {
        spawner(std::move(task));
        return;
    }
    auto thread = spawn_thread("vexo-command", std::move(task));
    if (!thread.ok()) log::error("vexo_lib::commands", "[commands] could not start a command task: {}", thread.error());
}

// Accepts tab and the bytes 0x20 to 0x7E. Line breaks, other control characters and every byte of
// a non-ASCII character are refused; an empty value passes.
bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

void set_task_spawner(TaskSpawner spawner) {
    std::lock_guard lock(registry().spawner_mutex);
    registry().spawner = std::move(spawner);
}

void register_commands(std::span<const Command> commands) {
    auto& table = registry().by_name;
    for (const Command& command : commands) {
        if (command.name.size() < kShortestName || command.name.size() > kLongestName)
            panic(fmt::format("command name `{}` is outside 7 to 29 bytes", command.name));
        // emplace does not replace an existing entry, so a duplicate name is detected here and
        // stops the program's start instead of silently hiding a command.
        if (!table.emplace(command.name, command).second)
            panic(fmt::format("command `{}` is registered twice", command.name));
    }
}

namespace {
// A command without a body gets the call through run and handles the answer itself; with a body,
// only an error is answered here, so success must be answered by the body.
void run_command(const Command& command, Call& call) {
    if (!command.body) return command.run(call);
    auto answered = command.body(call);
    if (!answered.ok()) call.reject(std::move(answered).error());
}
}  // namespace

// False means the name is unknown and the call was not taken; true means it was accepted, which
// for an async command says nothing about its outcome yet.
bool invoke_handler(const fw::App& app, fw::Invocation invocation) {
    std::string_view name = invocation.command;
    if (name.size() < kShortestName || name.size() > kLongestName) return false;
    auto found = registry().by_name.find(name);
    if (found == registry().by_name.end()) return false;
    // Copied so that the task can keep its own command. The name is a view into the invocation and
    // must not be used once that has been moved below.
    const Command command = found->second;

    if (command.kind != CommandKind::async) {
        Call call(app, std::move(invocation));
        run_command(command, call);
        return true;
    }
    // The task decodes its own arguments when it first runs; nothing waits for it.
    auto call = std::make_shared<Call>(app, std::move(invocation));
    spawn_task([command, call]() mutable {
        // A panic in the command stays inside the task, so the reset after it still runs.
        catch_panic([&] { run_command(command, *call); });
        // Dropping the last reference answers a call the body left unanswered.
        call.reset();
    });
    return true;
}

Call::Call(const fw::App& app, fw::Invocation invocation) : app_(app), invocation_(std::move(invocation)) {}

// The returned pointer refers into the stored payload and is valid only until wipe_arguments
// replaces it. An absent optional key gives a null pointer, not an error.
Result<const json::Node*, std::string> Call::lookup(std::string_view key, bool required) {
    if (!invocation_.is_json()) {
        return err(argument_error(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             invocation_.command, key)));
    }
    // Parsing happens once, and a failure is stored as well, so later lookups report the same
    // error without parsing again.
    if (!parsed_) {
        parsed_ = true;
        auto value = json::parse_value(invocation_.json());
        if (value.ok()) payload_ = std::move(value).value();
        else payload_ = err(value.error().message());
    }
    if (!payload_.ok()) return err(argument_error(key, payload_.error()));
    const json::Node& payload = payload_.value();
    // A payload that is not an object (an array, null) has no arguments at all.
    const json::Node* node = payload.kind == json::Kind::Object ? payload.find(key) : nullptr;
    if (!node && required) {
        return err(argument_error(
            key, fmt::format("command {} missing required key {}", invocation_.command, key)));
    }
    return node;
}

namespace {
// Keys and texts are wiped at every depth, because nested values can hold secrets too.
void wipe_tree(json::Node& node) {
    records::wipe(node.key);
    records::wipe(node.text);
    for (json::Node& item : node.items) wipe_tree(item);
}
}  // namespace

// The bytes are overwritten before clear, which only resets the size, and explicit_bzero is not
// optimised away. Marking the payload as parsed keeps a later lookup from parsing the emptied
// body. Views and nodes obtained earlier must not be used afterwards.
void Call::wipe_arguments() {
    if (!invocation_.body.empty()) ::explicit_bzero(invocation_.body.data(), invocation_.body.size());
    invocation_.body.clear();
    if (payload_.ok()) wipe_tree(payload_.value());
    parsed_ = true;
    payload_ = json::Node{};
}

// For example, a missing key "id" in a command "delete_item" reads: invalid args `id` for command
// `delete_item`: command delete_item missing required key id.
std::string Call::argument_error(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, invocation_.command, reason);
}

Result<std::string, std::string> Call::string_arg(std::string_view key) {
    return arg<std::string>(key, [](const json::Reader& r, const json::Node& n) { return r.string(n); });
}

Result<bool, std::string> Call::bool_arg(std::string_view key) {
    return arg<bool>(key, [](const json::Reader& r, const json::Node& n) { return r.boolean(n); });
}

// A view into the call's own body, so it must not outlive the call; a JSON call gives an empty
// span.
std::span<const std::uint8_t> Call::raw_body() const {
    if (invocation_.is_json()) return {};
    return invocation_.body;
}

// A header with other than visible ASCII looks the same as a missing one; raw_header returns the
// value without that check.
std::optional<std::string_view> Call::header(std::string_view name) const {
    auto value = fw::find_header(invocation_.headers, name);
    if (!value || !visible_ascii(*value)) return std::nullopt;
    return value;
}

std::optional<std::string_view> Call::raw_header(std::string_view name) const {
    return fw::find_header(invocation_.headers, name);
}

void Call::answer(Result<std::string, std::string> result) const {
    if (result.ok()) resolve_json(std::move(result).value());
    else reject(std::move(result).error());
}

void Call::answer(Result<void, std::string> result) const {
    if (result.ok()) resolve_null();
    else reject(std::move(result).error());
}

}  // namespace vexo::commands
