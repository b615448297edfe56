/*
 * Turns key chords into X11 key grabs and reports their presses and releases to a handler. One
 * thread owns the display connection, the grabs and the held chords; other threads queue commands
 * to it, wake it through an eventfd and block for the answer. That thread alternates between
 * draining X events, running commands and sleeping in poll. A change of the keyboard map makes it
 * find the keys anew and move the grabs. The mutex covers just the command queue, the stop flag
 * and the set of registered ids, which callers may read without waiting for the thread.
 */
#include "framework/global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "framework/runtime.h"

namespace vexo::fw {
namespace {

constexpr const char* kTarget = "vexo_fw::global_shortcuts";

// A physical key: its web `code`, its XKB key name (layout-independent position) and, for servers
// whose keycodes carry other names, a keysym to find it by.
struct Key {
    const char* code;
    const char* xkb;
    KeySym keysym;
};

// A key's place in this table becomes part of Shortcut::id(), so inserting a row changes the ids
// of the rows after it.
constexpr Key kKeys[] = {
    {"KeyA", "AC01", XK_a}, {"KeyB", "AB05", XK_b}, {"KeyC", "AB03", XK_c}, {"KeyD", "AC03", XK_d},
    {"KeyE", "AD03", XK_e}, {"KeyF", "AC04", XK_f}, {"KeyG", "AC05", XK_g}, {"KeyH", "AC06", XK_h},
    {"KeyI", "AD08", XK_i}, {"KeyJ", "AC07", XK_j}, {"KeyK", "AC08", XK_k}, {"KeyL", "AC09", XK_l},
    {"KeyM", "AB07", XK_m}, {"KeyN", "AB06", XK_n}, {"KeyO", "AD09", XK_o}, {"KeyP", "AD10", XK_p},
    {"KeyQ", "AD01", XK_q}, {"KeyR", "AD04", XK_r}, {"KeyS", "AC02", XK_s}, {"KeyT", "AD05", XK_t},
    {"KeyU", "AD07", XK_u}, {"KeyV", "AB04", XK_v}, {"KeyW", "AD02", XK_w}, {"KeyX", "AB02", XK_x},
    {"KeyY", "AD06", XK_y}, {"KeyZ", "AB01", XK_z},
    {"Digit1", "AE01", XK_1}, {"Digit2", "AE02", XK_2}, {"Digit3", "AE03", XK_3}, {"Digit4", "AE04", XK_4},
    {"Digit5", "AE05", XK_5}, {"Digit6", "AE06", XK_6}, {"Digit7", "AE07", XK_7}, {"Digit8", "AE08", XK_8},
    {"Digit9", "AE09", XK_9}, {"Digit0", "AE10", XK_0},
    {"Minus", "AE11", XK_minus}, {"Equal", "AE12", XK_equal}, {"BracketLeft", "AD11", XK_bracketleft},
    {"BracketRight", "AD12", XK_bracketright}, {"Semicolon", "AC10", XK_semicolon}, {"Quote", "AC11", XK_apostrophe},
    {"Backquote", "TLDE", XK_grave}, {"Backslash", "BKSL", XK_backslash}, {"IntlBackslash", "LSGT", XK_less},
    {"Comma", "AB08", XK_comma}, {"Period", "AB09", XK_period}, {"Slash", "AB10", XK_slash},
    {"Escape", "ESC", XK_Escape}, {"Tab", "TAB", XK_Tab}, {"Enter", "RTRN", XK_Return}, {"Space", "SPCE", XK_space},
    {"Backspace", "BKSP", XK_BackSpace}, {"CapsLock", "CAPS", XK_Caps_Lock}, {"NumLock", "NMLK", XK_Num_Lock},
    {"ScrollLock", "SCLK", XK_Scroll_Lock}, {"PrintScreen", "PRSC", XK_Print}, {"Pause", "PAUS", XK_Pause},
    {"Insert", "INS", XK_Insert}, {"Delete", "DELE", XK_Delete}, {"Home", "HOME", XK_Home}, {"End", "END", XK_End},
    {"PageUp", "PGUP", XK_Page_Up}, {"PageDown", "PGDN", XK_Page_Down}, {"ArrowUp", "UP", XK_Up},
    {"ArrowDown", "DOWN", XK_Down}, {"ArrowLeft", "LEFT", XK_Left}, {"ArrowRight", "RGHT", XK_Right},
    {"ContextMenu", "MENU", XK_Menu},
    {"F1", "FK01", XK_F1}, {"F2", "FK02", XK_F2}, {"F3", "FK03", XK_F3}, {"F4", "FK04", XK_F4},
    {"F5", "FK05", XK_F5}, {"F6", "FK06", XK_F6}, {"F7", "FK07", XK_F7}, {"F8", "FK08", XK_F8},
    {"F9", "FK09", XK_F9}, {"F10", "FK10", XK_F10}, {"F11", "FK11", XK_F11}, {"F12", "FK12", XK_F12},
    {"F13", "FK13", XK_F13}, {"F14", "FK14", XK_F14}, {"F15", "FK15", XK_F15}, {"F16", "FK16", XK_F16},
    {"F17", "FK17", XK_F17}, {"F18", "FK18", XK_F18}, {"F19", "FK19", XK_F19}, {"F20", "FK20", XK_F20},
    {"F21", "FK21", XK_F21}, {"F22", "FK22", XK_F22}, {"F23", "FK23", XK_F23}, {"F24", "FK24", XK_F24},
    {"Numpad0", "KP0", XK_KP_Insert}, {"Numpad1", "KP1", XK_KP_End}, {"Numpad2", "KP2", XK_KP_Down},
    {"Numpad3", "KP3", XK_KP_Next}, {"Numpad4", "KP4", XK_KP_Left}, {"Numpad5", "KP5", XK_KP_Begin},
    {"Numpad6", "KP6", XK_KP_Right}, {"Numpad7", "KP7", XK_KP_Home}, {"Numpad8", "KP8", XK_KP_Up},
    {"Numpad9", "KP9", XK_KP_Prior}, {"NumpadDecimal", "KPDL", XK_KP_Delete}, {"NumpadAdd", "KPAD", XK_KP_Add},
    {"NumpadSubtract", "KPSU", XK_KP_Subtract}, {"NumpadMultiply", "KPMU", XK_KP_Multiply},
    {"NumpadDivide", "KPDV", XK_KP_Divide}, {"NumpadEnter", "KPEN", XK_KP_Enter}, {"NumpadEqual", "KPEQ", XK_KP_Equal},
    {"AudioVolumeMute", "MUTE", XF86XK_AudioMute}, {"AudioVolumeDown", "VOL-", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", "VOL+", XF86XK_AudioRaiseVolume}, {"MediaPlayPause", "I172", XF86XK_AudioPlay},
    {"MediaStop", "I174", XF86XK_AudioStop}, {"MediaTrackNext", "I171", XF86XK_AudioNext},
    {"MediaTrackPrevious", "I173", XF86XK_AudioPrev},
};

bool equal_fold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char, which bytes
               // above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Exact, case-sensitive match on the web code. Callers that take user text go through
// parse_shortcut first, which stores the table's own spelling.
const Key* find_key(std::string_view code) {
    for (const auto& k : kKeys)
        if (code == k.code) return &k;
    return nullptr;
}

// Valid only for a pointer into kKeys, as find_key returns.
std::size_t key_index(const Key* k) { return static_cast<std::size_t>(k - kKeys); }

// ---- X error trap

// Xlib reports errors to one process-wide handler. While this thread traps errors of its display,
// the handler records them; every other error goes on to the handler that was installed before
// (GDK's, for the GTK display).
struct Trap {
    Display* display;
    int error = 0;
};
// Per thread, so an error that another thread's requests cause is not taken for one of ours.
thread_local Trap* t_trap = nullptr;
std::atomic<XErrorHandler> g_chained{nullptr};

int trap_handler(Display* display, XErrorEvent* event) {
    if (t_trap && t_trap->display == display) {
        // Keeps the first error only; later ones are often just its consequences.
        if (!t_trap->error) t_trap->error = event->error_code;
        return 0;
    }
    if (auto chained = g_chained.load()) return chained(display, event);
    return 0;
}

// Runs `requests` and answers the first X error they caused (0 for none).
template <class F>
int trapped(Display* display, F requests) {
    Trap trap{display};
    XErrorHandler previous = XSetErrorHandler(trap_handler);
    // Storing trap_handler as its own successor would make it call itself without end for an error
    // that is not trapped.
    if (previous != trap_handler) g_chained.store(previous);
    t_trap = &trap;
    requests();
    // Requests are buffered and errors come back later, so the round trip forces every reply in
    // while the trap is still set. Without it an error would reach the handler restored below.
    XSync(display, False);
    t_trap = nullptr;
    XSetErrorHandler(previous);
    return trap.error;
}

}  // namespace

// The low 16 bits hold the key's place plus one, the bits above them the four modifier flags. KeyC
// is at place 2, so without modifiers its id is 3. A code that is not in the table gets 0xFFFF as
// its key part.
std::uint32_t Shortcut::id() const {
    const Key* k = find_key(code);
    // Modifiers above, the key's place in the table below: distinct chords never share an id.
    std::uint32_t key = k ? static_cast<std::uint32_t>(key_index(k) + 1) : 0xFFFFu;
    return (static_cast<std::uint32_t>(modifiers & 0x0F) << 16) | key;
}

// Modifiers come out in a fixed order, whatever order they were typed in: "alt+shift+k" parses to
// a chord whose text is "shift+alt+KeyK", which parse_shortcut accepts again.
std::string Shortcut::text() const {
    std::string out;
    if (modifiers & kShift) out += "shift+";
    if (modifiers & kControl) out += "control+";
    if (modifiers & kAlt) out += "alt+";
    if (modifiers & kSuper) out += "super+";
    return out + code;
}

bool is_supported_key(std::string_view code) { return find_key(code) != nullptr; }

// Splits at every "+", reads all parts but the last as modifiers and the last as the key.
// "Ctrl+Shift+k" gives the parts "Ctrl", "Shift" and "k", hence two modifier bits and the code
// KeyK. An empty text, or one that ends in "+", yields an empty last part and fails as having no
// key.
Result<Shortcut, std::string> parse_shortcut(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut shortcut;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::uint8_t bit = 0;
        auto p = parts[i];
        if (equal_fold(p, "shift")) bit = kShift;
        else if (equal_fold(p, "control") || equal_fold(p, "ctrl")) bit = kControl;
        else if (equal_fold(p, "alt")) bit = kAlt;
        else if (equal_fold(p, "super") || equal_fold(p, "meta") || equal_fold(p, "cmd") || equal_fold(p, "command"))
            bit = kSuper;
        else return err(fmt::format("unknown modifier \"{}\" in shortcut \"{}\"", p, text));
        // Aliases share a bit, so "ctrl+control+a" is refused as a repeat too.
        if (shortcut.modifiers & bit) return err(fmt::format("modifier \"{}\" repeated in shortcut \"{}\"", p, text));
        shortcut.modifiers |= bit;
    }
    auto key = parts.back();
    if (key.empty()) return err(fmt::format("shortcut \"{}\" has no key", text));
    // A single letter or digit is short for its full code: "k" becomes KeyK and "5" becomes
    // Digit5. Other names must match a whole code, ignoring case, and take the table's spelling,
    // so "f5" is stored as F5.
    if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0])))
        shortcut.code = fmt::format("Key{}", static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
    else if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0])))
        shortcut.code = fmt::format("Digit{}", key[0]);
    else
        for (const auto& k : kKeys)
            if (equal_fold(key, k.code)) shortcut.code = k.code;
    if (shortcut.code.empty()) return err(fmt::format("unknown key \"{}\" in shortcut \"{}\"", key, text));
    return shortcut;
}

// ---- the facility's thread

struct GlobalShortcuts::Loop {
    ShortcutHandler handler;
    // Set only while starting and non-null exactly when the thread was started. It keeps its value
    // after the thread has closed the connection, so from then on it tells that there was a
    // thread, not that the display can be used.
    Display* display = nullptr;
    std::string unavailable;  // why there is no display
    int wake_fd = -1;
    ThreadHandle thread;
    // Empty until run() sets it; an empty id equals no running thread, so early callers queue
    // their commands.
    std::atomic<std::thread::id> thread_id{};

    std::mutex mutex;  // guards commands, stopping and registered_ids; never held across X traffic
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    std::set<std::uint32_t> registered_ids;

    // Owned by the facility's thread.
    struct Grab {
        // A chord as granted by the server. The keycode and mask are kept as they were grabbed,
        // since the keyboard map may have changed by the time the grab is released.
        Shortcut shortcut;
        KeyCode keycode;
        unsigned mask;
    };
    std::vector<Grab> grabs;
    std::map<KeyCode, Shortcut> held;  // pressed chords by keycode, until their key's release
    unsigned alt_mask = Mod1Mask, super_mask = Mod4Mask, num_lock_mask = Mod2Mask;
    std::map<std::string, KeyCode> keycodes_by_name;
    bool detectable_repeat = false;

    // Stops the thread before anything it uses goes away. The flag is set under the mutex and then
    // announced, so the thread sees it in its next round; the eventfd is closed last because the
    // thread polls it until the end.
    ~Loop() {
        if (display) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            wake();
            (void)thread.join();
        }
        if (wake_fd >= 0) close(wake_fd);
    }

    // The eventfd stays readable until it is read, so a wake that comes just before the thread
    // enters poll is not lost.
    void wake() const {
        std::uint64_t one = 1;
        (void)!write(wake_fd, &one, sizeof one);
    }

    // Runs `fn` on the facility's thread and answers its result; inline when already there.
    template <class F>
    auto on_thread(F fn) -> decltype(fn()) {
        // Lets a handler, which runs on this thread, register or unregister shortcuts: waiting for
        // a queued command there would block the thread that has to run it.
        if (std::this_thread::get_id() == thread_id) return fn();
        auto [tx, rx] = oneshot<decltype(fn())>();
        {
            std::lock_guard lock(mutex);
            if (stopping) return err(ShortcutError{ShortcutError::Kind::unavailable, "global shortcuts have stopped"});
            // The command owns the sending end, so dropping the command unrun ends the wait below
            // with no answer. The shared_ptr makes the closure copyable, as std::function
            // requires.
            commands.push_back([fn = std::move(fn), tx = std::make_shared<decltype(tx)>(std::move(tx))]() mutable {
                (void)tx->send(fn());
            });
        }
        wake();
        auto answer = rx.recv();
        if (!answer) return err(ShortcutError{ShortcutError::Kind::unavailable, "global shortcuts have stopped"});
        return std::move(answer).value();
    }

    // Rebuilds the key names and modifier masks from the server's current map. Runs before the
    // first command and again from regrab_all, and everything that turns a chord into a keycode
    // and mask relies on it.
    void read_keyboard() {
        keycodes_by_name.clear();
        if (XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd)) {
            if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names) {
                for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
                    // XKB names have a fixed width of four bytes and no terminator when full:
                    // "AC01" fills all four, while "UP" is padded.
                    std::string name(desc->names->keys[kc].name, strnlen(desc->names->keys[kc].name, XkbKeyNameLength));
                    if (!name.empty()) keycodes_by_name.emplace(name, static_cast<KeyCode>(kc));
                }
                for (int i = 0; i < desc->names->num_key_aliases; ++i) {
                    const auto& a = desc->names->key_aliases[i];
                    std::string alias(a.alias, strnlen(a.alias, XkbKeyNameLength));
                    std::string real(a.real, strnlen(a.real, XkbKeyNameLength));
                    // Aliases are added after the real names, and emplace leaves an existing entry
                    // alone, so an alias never displaces a real key.
                    if (auto it = keycodes_by_name.find(real); it != keycodes_by_name.end())
                        keycodes_by_name.emplace(alias, it->second);
                }
            }
            XkbFreeKeyboard(desc, 0, True);
        }
        // Back to the usual places first, so a modifier missing from the map gets its default
        // rather than a mask from the previous map.
        alt_mask = Mod1Mask, super_mask = Mod4Mask, num_lock_mask = Mod2Mask;
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            for (int mod = 0; mod < 8; ++mod) {
                for (int i = 0; i < map->max_keypermod; ++i) {
                    // The map is a flat table with max_keypermod slots for each of the eight
                    // modifiers, and a zero keycode marks an empty slot. A Super key found in row
                    // 6 gives the mask 1 << 6, or 0x40, which is Mod4.
                    KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
                    if (!kc) continue;
                    KeySym sym = XkbKeycodeToKeysym(display, kc, 0, 0);
                    unsigned mask = 1u << mod;
                    if (sym == XK_Alt_L || sym == XK_Alt_R) alt_mask = mask;
                    else if (sym == XK_Super_L || sym == XK_Super_R) super_mask = mask;
                    else if (sym == XK_Num_Lock) num_lock_mask = mask;
                }
            }
            XFreeModifiermap(map);
        }
    }

    // Position first, so a chord stays on the same physical key under any layout; the keysym is
    // the fallback for servers that name their keys differently. Zero means that the keyboard has
    // no such key.
    KeyCode keycode_of(const Key& key) const {
        if (auto it = keycodes_by_name.find(key.xkb); it != keycodes_by_name.end()) return it->second;
        return XKeysymToKeycode(display, key.keysym);
    }

    unsigned mask_of(std::uint8_t modifiers) const {
        unsigned mask = 0;
        if (modifiers & kShift) mask |= ShiftMask;
        if (modifiers & kControl) mask |= ControlMask;
        if (modifiers & kAlt) mask |= alt_mask;
        if (modifiers & kSuper) mask |= super_mask;
        return mask;
    }

    // X matches a grab's modifiers exactly, so a chord needs one grab for each state of Caps Lock
    // and Num Lock. With Control at 0x04, Caps Lock at 0x02 and Num Lock at 0x10, control+KeyA is
    // grabbed with 0x04, 0x06, 0x14 and 0x16.
    std::array<unsigned, 4> lock_variants() const { return {0u, LockMask, num_lock_mask, LockMask | num_lock_mask}; }

    // Grabs all four lock variants or none, and adds the chord to grabs only after the last one is
    // granted. It does not look for duplicates, and registered_ids is left to the caller.
    Result<void, ShortcutError> grab(const Shortcut& shortcut) {
        const Key* key = find_key(shortcut.code);
        if (!key)
            return err(ShortcutError{ShortcutError::Kind::unsupported_key,
                                     fmt::format("the key {} is not supported", shortcut.code)});
        KeyCode keycode = keycode_of(*key);
        if (!keycode)
            return err(ShortcutError{ShortcutError::Kind::unsupported_key,
                                     fmt::format("the keyboard has no key {}", shortcut.code)});
        unsigned mask = mask_of(shortcut.modifiers);
        Window root = DefaultRootWindow(display);
        std::vector<unsigned> taken;
        for (unsigned variant : lock_variants()) {
            int error = trapped(display, [&] { XGrabKey(display, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync); });
            if (error) {
                // Gives back the variants already granted, or the chord would work with some lock
                // states and stay blocked for other programs.
                trapped(display, [&] {
                    for (unsigned t : taken) XUngrabKey(display, keycode, mask | t, root);
                });
                // BadAccess is the server's answer when another client holds the same key and
                // modifiers.
                if (error == BadAccess)
                    return err(ShortcutError{ShortcutError::Kind::taken,
                                             fmt::format("{} is grabbed by another program", shortcut.text())});
                return err(ShortcutError{ShortcutError::Kind::failed,
                                         fmt::format("the X server refused {} (error {})", shortcut.text(), error)});
            }
            taken.push_back(variant);
        }
        grabs.push_back({shortcut, keycode, mask});
        return {};
    }

    // The caller removes the entry from grabs first and passes a copy or an entry of a detached
    // list. Any release still owed to the handler is delivered from here.
    void ungrab(const Grab& g) {
        Window root = DefaultRootWindow(display);
        trapped(display, [&] {
            for (unsigned variant : lock_variants()) XUngrabKey(display, g.keycode, g.mask | variant, root);
        });
        release_held(g.shortcut);
    }

    // A chord still held when its grab ends gets no release from the server: released here,
    // or the handler would take the next press for the key's auto-repeat.
    void release_held(const Shortcut& chord) {
        for (auto it = held.begin(); it != held.end();) {
            if (!(it->second == chord)) {
                ++it;
                continue;
            }
            Shortcut shortcut = std::move(it->second);
            it = held.erase(it);
            deliver(shortcut, ShortcutState::released);
        }
    }

    // The keyboard map changed: find every chord's key again. The server also says so, with the
    // whole map, on the first key from another keyboard, just before that key's press: a chord
    // whose key and modifiers stay keeps its grab, and a moved one is grabbed anew before its old
    // grab goes, so a press that comes with the notice always finds a grab.
    void regrab_all() {
        // Taken before read_keyboard, which may move Num Lock to another mask; the old
        // combinations are needed below to release the old grabs.
        const auto old_variants = lock_variants();
        auto previous = std::exchange(grabs, {});
        read_keyboard();
        const auto new_variants = lock_variants();
        Window root = DefaultRootWindow(display);
        for (const auto& g : previous) {
            const Key* key = find_key(g.shortcut.code);
            if (key && keycode_of(*key) == g.keycode && mask_of(g.shortcut.modifiers) == g.mask &&
                new_variants == old_variants) {
                grabs.push_back(g);
                continue;
            }
            auto r = grab(g.shortcut);
            // Points into grabs, so it holds only until the next chord is added.
            const Grab* now = r ? &grabs.back() : nullptr;
            trapped(display, [&] {
                for (unsigned variant : old_variants) {
                    unsigned combo = g.mask | variant;
                    // A combination that the new grab also covers must stay. If Num Lock moves
                    // from 0x10 to 0x20, a chord with mask 0x04 on the same key goes from 0x04,
                    // 0x06, 0x14, 0x16 to 0x04, 0x06, 0x24, 0x26, and only 0x14 and 0x16 are
                    // released.
                    bool kept = now && now->keycode == g.keycode &&
                                std::any_of(new_variants.begin(), new_variants.end(),
                                            [&](unsigned v) { return (now->mask | v) == combo; });
                    if (!kept) XUngrabKey(display, g.keycode, combo, root);
                }
            });
            // held is keyed by keycode: on the same key the coming release still finds the chord,
            // but after a move or a loss it would not, so the release is given now.
            if (!now || now->keycode != g.keycode) release_held(g.shortcut);
            if (!r) {
                log::warn(kTarget, "[shortcut] lost {} after a keyboard change: {}", g.shortcut.text(), r.error().message);
                std::lock_guard lock(mutex);
                // The chord is then in neither grabs nor registered_ids, so a later keyboard
                // change does not bring it back; it has to be registered again.
                registered_ids.erase(g.shortcut.id());
            }
        }
    }

    // Runs the handler on the facility's thread, without the mutex, so it may call back into the
    // shortcuts. A slow handler delays key events and commands alike, and a throwing one does not
    // end the thread.
    void deliver(const Shortcut& shortcut, ShortcutState state) {
        (void)catch_panic([&] { handler(shortcut, state); });
    }

    void on_key(XKeyEvent& event, bool press) {
        auto keycode = static_cast<KeyCode>(event.keycode);
        if (!press) {
            // Without detectable auto-repeat a held key sends release+press pairs with one time stamp.
            if (!detectable_repeat && XEventsQueued(display, QueuedAfterReading)) {
                // Only peeked at: the press stays queued, and as its chord is still in held it is
                // then dropped as auto-repeat.
                XEvent next;
                XPeekEvent(display, &next);
                if (next.type == KeyPress && next.xkey.keycode == event.keycode && next.xkey.time == event.time) return;
            }
            // Matched by key alone: the modifiers may have been let go first.
            if (auto it = held.find(keycode); it != held.end()) {
                Shortcut shortcut = std::move(it->second);
                held.erase(it);
                deliver(shortcut, ShortcutState::released);
            }
            return;
        }
        if (auto it = held.find(keycode); it != held.end()) {
            log::trace(kTarget, "[shortcut] auto-repeat of {} ignored", it->second.text());
            return;
        }
        unsigned relevant = ShiftMask | ControlMask | alt_mask | super_mask;
        // Lock keys and mouse buttons are masked out: a press with Control and Num Lock arrives as
        // 0x14 and compares as 0x04, the mask stored with the grab.
        unsigned state = event.state & relevant;
        for (const auto& g : grabs) {
            if (g.keycode == keycode && g.mask == state) {
                // Marked as held before the handler runs, so repeats and the final release find
                // it.
                held.emplace(keycode, g.shortcut);
                deliver(g.shortcut, ShortcutState::pressed);
                return;
            }
        }
        // Only grabbed keys reach this connection: a press that matches no chord is worth a line.
        log::debug(kTarget, "[shortcut] key {} with modifiers {:#x} matches no chord", unsigned(keycode), event.state);
    }

    void run() {
        // Set before any handler or command can run, since on_thread compares against it.
        thread_id = std::this_thread::get_id();
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        Bool supported = False;
        // Asked back rather than assumed: on_key filters release and press pairs itself when the
        // server lacks the feature.
        XkbGetDetectableAutoRepeat(display, &supported);
        detectable_repeat = supported;
        read_keyboard();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        for (;;) {
            // Events must be drained before poll: Xlib may have read them from the socket into its
            // own queue during an earlier request, and poll would then sleep over them.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey, event.type == KeyPress);
                else if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
                    // Xlib caches the keyboard map, so the cache is refreshed before regrab_all
                    // looks up keys in it.
                    XRefreshKeyboardMapping(&event.xmapping);
                    regrab_all();
                }
            }
            std::deque<std::function<void()>> work;
            bool stop;
            {
                std::lock_guard lock(mutex);
                // Taken out in one swap so that commands run without the mutex, which they lock
                // themselves to update registered_ids. Commands taken together with a stop request
                // are still run.
                work.swap(commands);
                stop = stopping;
            }
            for (auto& command : work) (void)catch_panic(command);
            if (stop) break;
            if (!work.empty()) continue;  // commands may have queued events
            // Sends buffered requests before sleeping, as poll does not flush Xlib's output.
            XFlush(display);
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                log::error(kTarget, "[shortcut] waiting for key events failed: {}", std::strerror(errno));
                break;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                (void)!read(wake_fd, &count, sizeof count);
            }
        }
        // Closing the connection releases every grab.
        XCloseDisplay(display);
        std::lock_guard lock(mutex);
        // Also reached when poll fails without a stop request: setting the flag makes later calls
        // fail at once instead of queueing for a thread that has ended.
        stopping = true;
        registered_ids.clear();
        // Commands that came after the last round are dropped, which answers them unavailable.
        commands.clear();
    }
};

// Returns an object even when there is no display or thread; available() is then false and calls
// that would need the thread answer with the stored reason. A null display_name falls back to the
// DISPLAY variable. The connection is opened here and belongs to the new thread once that has
// started.
std::unique_ptr<GlobalShortcuts> GlobalShortcuts::start(ShortcutHandler handler, const char* display_name) {
    std::unique_ptr<GlobalShortcuts> self(new GlobalShortcuts());
    auto loop = std::make_unique<Loop>();
    loop->handler = std::move(handler);
    const char* name = display_name ? display_name : std::getenv("DISPLAY");
    if (!name || !*name) {
        loop->unavailable = "global shortcuts need an X11 display";
    } else if (!(loop->display = XOpenDisplay(name))) {
        loop->unavailable = fmt::format("global shortcuts could not open the X11 display {}", name);
    } else if ((loop->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        XCloseDisplay(std::exchange(loop->display, nullptr));
        loop->unavailable = fmt::format("global shortcuts could not start: {}", std::strerror(errno));
    } else {
        Loop* l = loop.get();
        auto thread = spawn_thread("vexo-global-shortcuts", [l] { l->run(); });
        if (!thread) {
            // Back to null, so that available() answers false and the destructor does not join a
            // thread that never started.
            XCloseDisplay(std::exchange(loop->display, nullptr));
            loop->unavailable = fmt::format("global shortcuts could not start: {}", thread.error());
        } else {
            loop->thread = std::move(thread).value();
        }
    }
    if (!loop->unavailable.empty()) log::info(kTarget, "[shortcut] {}", loop->unavailable);
    self->loop_ = std::move(loop);
    return self;
}

// Defaulted here because Loop is a complete type only in this file; destroying it stops and joins
// the thread.
GlobalShortcuts::~GlobalShortcuts() = default;

bool GlobalShortcuts::available() const { return loop_->display != nullptr; }

Result<void, ShortcutError> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    if (!available()) return err(ShortcutError{ShortcutError::Kind::unavailable, loop_->unavailable});
    Loop* l = loop_.get();
    // Duplicates are caught in grabs, as the server lets the same client repeat a grab without an
    // error. The id is added only once the grab has succeeded, with the mutex taken after the X
    // traffic.
    return l->on_thread([l, shortcut]() -> Result<void, ShortcutError> {
        for (const auto& g : l->grabs)
            if (g.shortcut == shortcut)
                return err(ShortcutError{ShortcutError::Kind::already_registered,
                                         fmt::format("{} is already registered", shortcut.text())});
        TRY(l->grab(shortcut));
        std::lock_guard lock(l->mutex);
        l->registered_ids.insert(shortcut.id());
        return {};
    });
}

Result<void, ShortcutError> GlobalShortcuts::unregister(const Shortcut& shortcut) {
    if (!available()) return err(ShortcutError{ShortcutError::Kind::unavailable, loop_->unavailable});
    Loop* l = loop_.get();
    return l->on_thread([l, shortcut]() -> Result<void, ShortcutError> {
        auto it = std::find_if(l->grabs.begin(), l->grabs.end(), [&](const auto& g) { return g.shortcut == shortcut; });
        if (it == l->grabs.end())
            return err(ShortcutError{ShortcutError::Kind::not_registered,
                                     fmt::format("{} is not registered", shortcut.text())});
        // Copied because the erase below destroys the entry, while ungrab still needs its keycode
        // and mask.
        Loop::Grab g = *it;
        l->grabs.erase(it);
        l->ungrab(g);
        std::lock_guard lock(l->mutex);
        l->registered_ids.erase(shortcut.id());
        return {};
    });
}

void GlobalShortcuts::unregister_all() {
    if (!available()) return;
    Loop* l = loop_.get();
    (void)l->on_thread([l]() -> Result<void, ShortcutError> {
        // grabs is emptied before the first ungrab, so a handler told of a release sees no chord
        // as still grabbed.
        for (const auto& g : std::exchange(l->grabs, {})) l->ungrab(g);
        std::lock_guard lock(l->mutex);
        l->registered_ids.clear();
        return {};
    });
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
    // Answers from the id set under the mutex rather than asking the thread, so it neither blocks
    // on X nor on a running handler. Without a display the set stays empty and the answer is
    // false.
    std::lock_guard lock(loop_->mutex);
    return loop_->registered_ids.count(shortcut.id()) > 0;
}

}  // namespace vexo::fw
