// The GlobalShortcuts portal conversation: the connection (start, owner, host registry, version,
// subscriptions), requests answered by a Request object's Response, the signal watch, session
// creation and binding, the refresh, the shortcut descriptions and the stored switch
// "portal-shortcuts.txt". Every step runs inside the portal task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/src/shortcuts/portal_bus.h"
#include "vexo/src/shortcuts/portal_controller.h"

namespace vexo::portal {

inline constexpr std::string_view kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// What every portal step works with.
struct PortalContext {
    fw::App app;
    std::shared_ptr<SharedStatus> state;
    std::shared_ptr<Wakeup> wakeup;
};

// A checked destination, path and interface on one connection.
struct ObjectHandle {
    std::shared_ptr<PortalBus> bus;
    std::string destination, path, interface;
};
Result<ObjectHandle, PortalError> portal_proxy(std::shared_ptr<PortalBus> bus, std::string_view destination,
                                               std::string_view path, std::string_view interface);

struct PortalSession {
    std::string handle;
    std::unique_ptr<Subscription> closed;
};

struct PortalConnection {
    std::unique_ptr<Subscription> signals;
    std::unique_ptr<Subscription> owner_changes;
    std::optional<PortalSession> session;
    std::string portal_owner;
    std::shared_ptr<PortalBus> connection;
    ObjectHandle shortcuts;
    std::uint32_t version = 0;
};
using ConnectionSlot = std::optional<PortalConnection>;

// "/org/freedesktop/portal/desktop/<kind>/<sender>/<token>" for a unique name without its
// leading colons and with "." made "_"; InvalidResponse without a unique name.
Result<std::string, PortalError> portal_desktop_path(std::optional<std::string_view> unique_name,
                                                     std::string_view kind, std::string_view token);

// Waits for a method call's outcome until `deadline`; none when it passes first.
fw::Task<std::optional<Result<Variant, std::string>>> await_call(Wakeup& wakeup, const PendingCall& call,
                                                                  std::optional<Clock::time_point> deadline);

// Connects on an open bus; TimedOut once `deadline` passes.
fw::Task<Result<PortalConnection, PortalError>> connect_portal(Wakeup& wakeup, std::shared_ptr<PortalBus> bus,
                                                              Clock::time_point deadline);
// Session Close (at most 5 s), then the bus close (at most 5 s). Never fails.
fw::Task<void> close_portal_session(Wakeup& wakeup, PortalConnection connection);

// One request answered by Response: the results dictionary (a{sv}) or the error.
fw::Task<Result<Variant, PortalError>> portal_request(Wakeup& wakeup, PortalConnection& portal,
                                                      std::string_view member, GVariant* body,
                                                      const std::string& token, fw::CancellationToken cancel,
                                                      bool interactive);

struct PortalShortcutEvent {
    enum class Kind { Activated, Deactivated, ShortcutsChanged, Closed, Other } kind;
    std::string id;
};
// The next signal of the slot's subscriptions, looked at from a random first source; none when
// nothing is waiting (always none for an empty slot).
std::optional<Result<PortalShortcutEvent, PortalError>> poll_portal_signals(ConnectionSlot& slot);

// A status step of `status` that clears available, then closes the slot's connection.
fw::Task<void> close_portal_with_status(PortalContext& ctx, PortalSessionState status, ConnectionSlot& slot);
// Stores the switch as disabled (a failure is ignored), then closes with `status`.
fw::Task<void> close_disabled(PortalContext& ctx, PortalSessionState status, ConnectionSlot& slot);
fw::Task<std::optional<PortalConnection>> check_portal_availability(PortalContext& ctx);
fw::Task<void> create_portal_session(PortalContext& ctx, ConnectionSlot& slot, fw::CancellationToken cancel);
fw::Task<void> refresh_portal_shortcuts(PortalContext& ctx, ConnectionSlot& slot);

// The descriptions sent with BindShortcuts for an interface language (English for any other).
std::array<std::string_view, 3> portal_descriptions_for(std::string_view language);
// The same for the interface language of this moment.
std::array<std::string_view, 3> localized_portal_descriptions();
// The BindShortcuts list a(sa{sv}): each id with its "description".
GVariant* portal_shortcut_descriptions(const std::vector<PortalShortcutSpec>& specs,
                                       const std::array<std::string_view, 3>& descriptions);

struct BoundShortcut {
    std::string id;
    std::optional<std::string> trigger_description;
};
Result<std::vector<BoundShortcut>, PortalError> read_bound_shortcuts(GVariant* results);
void assign_bound_triggers(PortalShortcutStatus& status, const std::vector<BoundShortcut>& bound,
                           std::uint32_t version);
// Records the triggers ("active") after storing whether any was bound; the I/O error otherwise.
Result<void, std::string> apply_bound_shortcuts(PortalContext& ctx, const std::vector<BoundShortcut>& bound,
                                                std::uint32_t version);

Result<void, std::string> write_portal_shortcuts_file(const std::optional<std::filesystem::path>& folder, bool enabled);
bool read_portal_shortcuts_file(const std::optional<std::filesystem::path>& folder);
// The configuration folder the stored switch lives in.
std::optional<std::filesystem::path> portal_config_folder();

}  // namespace vexo::portal
