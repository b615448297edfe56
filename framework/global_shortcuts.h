// Global keyboard shortcuts on X11: chords of modifiers and one physical key (named by its web
// KeyboardEvent `code`) grabbed on the root window through a display connection of the facility's
// own, with press and release delivered to one handler on the facility's thread. Outside an X11
// session every registration answers an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vexo::fw {

enum ShortcutModifier : std::uint8_t {
    kShift = 1 << 0,
    kControl = 1 << 1,
    kAlt = 1 << 2,
    kSuper = 1 << 3,  // the Meta/Windows key
};

struct Shortcut {
    std::uint8_t modifiers = 0;  // ShortcutModifier bits
    std::string code;            // "KeyA", "Digit1", "F5", "Escape", "PrintScreen", ...

    // Derived from modifiers and key; equal chords have equal ids, different chords different ids.
    // Never 0xFFFFFFFF, so id() + 1 fits the same width.
    std::uint32_t id() const;
    // The facility's text form: "shift+", "control+", "alt+", "super+" as present, then the code.
    std::string text() const;
    bool operator==(const Shortcut&) const = default;
};

// Parses a chord: modifiers and one key joined by "+", in any order of modifiers and any case.
// Modifiers: Shift, Control (Ctrl), Alt, Super (Meta, Cmd, Command). Key: a supported `code`, or a
// single letter or digit ("A" is KeyA, "1" is Digit1). Both "Control+Shift+KeyA" and the text form
// "shift+control+KeyA" parse.
Result<Shortcut, std::string> parse_shortcut(std::string_view text);
// Whether `code` names a key that shortcuts may use.
bool is_supported_key(std::string_view code);

struct ShortcutError {
    enum class Kind {
        unavailable,         // no X11 display: global shortcuts cannot work here
        unsupported_key,     // the key is unknown or absent from the keyboard map
        taken,               // another client holds a grab on this chord
        already_registered,  // this facility has it already
        not_registered,
        failed,              // any other X error
    };
    Kind kind;
    std::string message;
};

enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
public:
    // Connects to `display_name` (null: $DISPLAY) on the thread "vexo-global-shortcuts". When that
    // fails the facility still exists and answers every registration with unavailable.
    static std::unique_ptr<GlobalShortcuts> start(ShortcutHandler handler, const char* display_name = nullptr);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    bool available() const;

    // Grabs the chord with every lock-key state (Caps Lock, Num Lock, both). A grab refused for one
    // state releases those already taken for the chord. Callable from any thread, also from the
    // handler; answers once the X server has answered.
    Result<void, ShortcutError> register_shortcut(const Shortcut& shortcut);
    Result<void, ShortcutError> unregister(const Shortcut& shortcut);
    void unregister_all();
    bool is_registered(const Shortcut& shortcut) const;

private:
    struct Loop;
    GlobalShortcuts() = default;
    std::unique_ptr<Loop> loop_;
};

}  // namespace vexo::fw
