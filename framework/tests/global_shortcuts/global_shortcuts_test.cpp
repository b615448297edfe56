#include <gtest/gtest.h>

#include "framework/global_shortcuts.h"
#include "framework/runtime.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/thread_name.h"

namespace {

using namespace std::chrono_literals;
using vexo::fw::GlobalShortcuts;
using vexo::fw::parse_shortcut;
using vexo::fw::Shortcut;
using vexo::fw::ShortcutError;
using vexo::fw::ShortcutState;

struct Event {
    std::string chord;
    ShortcutState state;
    std::string thread;
    bool operator==(const Event& o) const { return chord == o.chord && state == o.state; }
};

void PrintTo(const Event& e, std::ostream* os) {
    *os << e.chord << (e.state == ShortcutState::pressed ? " pressed" : " released");
}

Shortcut chord(const char* text) {
    auto s = parse_shortcut(text);
    EXPECT_TRUE(s.ok()) << text;
    return s.ok() ? s.value() : Shortcut{};
}

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

TEST(ShortcutText, ParsesChordsInThePageAndStoredForms) {
    using namespace vexo::fw;
    struct Case {
        const char* text;
        std::uint8_t modifiers;
        const char* code;
    };
    const Case accepted[] = {
        {"Control+Alt+KeyA", kControl | kAlt, "KeyA"},
        {"Control+Alt+Shift+Super+F5", kControl | kAlt | kShift | kSuper, "F5"},
        {"shift+control+KeyA", kShift | kControl, "KeyA"},
        {"Shift+Ctrl+A", kShift | kControl, "KeyA"},
        {"Meta+7", kSuper, "Digit7"},
        {"PrintScreen", 0, "PrintScreen"},
        {"Control+numpadadd", kControl, "NumpadAdd"},
        {"Escape", 0, "Escape"},
    };
    for (const auto& c : accepted) {
        auto s = parse_shortcut(c.text);
        ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
        EXPECT_EQ(s->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(s->code, c.code) << c.text;
        // The text form reads back as the same chord.
        EXPECT_EQ(*parse_shortcut(s->text()), *s) << s->text();
    }
    EXPECT_EQ(chord("Control+Shift+KeyA").text(), "shift+control+KeyA");
    for (const char* bad : {"", "Control+", "Control+Control+KeyA", "Hyper+KeyA", "Control+Shift", "KeyA+Control",
                            "Control+Unidentified", "Control++KeyA"}) {
        auto s = parse_shortcut(bad);
        EXPECT_FALSE(s.ok()) << '"' << bad << "\" parsed as " << (s.ok() ? s->text() : "");
    }
    // Ids tell chords apart and survive the round trip.
    EXPECT_EQ(chord("Control+KeyA").id(), chord("ctrl+a").id());
    EXPECT_NE(chord("Control+KeyA").id(), chord("Control+KeyB").id());
    EXPECT_NE(chord("Control+KeyA").id(), chord("Alt+KeyA").id());
    EXPECT_NE(chord("Control+Alt+Shift+Super+MediaTrackPrevious").id() + 1, 0u);
}

class GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto [tx, rx] = vexo::fw::channel<Event>(64);
        rx_ = std::move(rx);
        facility_ = GlobalShortcuts::start([tx = tx](const Shortcut& s, ShortcutState state) mutable {
            (void)tx.try_send(Event{s.text(), state, vexo::current_thread_name()});
        });
        ASSERT_TRUE(facility_->available());
        other_ = XOpenDisplay(nullptr);
        ASSERT_NE(other_, nullptr);
    }
    void TearDown() override {
        if (other_) XCloseDisplay(other_);
    }

    std::vector<Event> drain(std::chrono::milliseconds quiet = 300ms) {
        std::vector<Event> got;
        while (auto e = rx_.recv_for(quiet)) got.push_back(*e);
        return got;
    }

    std::unique_ptr<GlobalShortcuts> facility_;
    vexo::fw::Receiver<Event> rx_;
    Display* other_ = nullptr;
};

TEST_F(GlobalShortcutsTest, HeldChordGivesOnePressAndOneReleaseWhateverTheLockKeys) {
    auto shortcut = chord("Control+Alt+KeyA");
    ASSERT_TRUE(facility_->register_shortcut(shortcut).ok());
    EXPECT_TRUE(facility_->is_registered(shortcut));

    // Fast auto-repeat: the held key repeats many times within the hold.
    XAutoRepeatOn(other_);
    XkbSetAutoRepeatRate(other_, XkbUseCoreKbd, 50, 10);
    XSync(other_, False);

    const std::vector<Event> once = {{"control+alt+KeyA", ShortcutState::pressed, ""},
                                     {"control+alt+KeyA", ShortcutState::released, ""}};
    xdotool("keydown ctrl+alt+a sleep 0.4 keyup a keyup alt keyup ctrl");
    auto held = drain();
    EXPECT_EQ(held, once);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0].thread, "vexo-global-shortcuts");

    // With Num Lock on, then Caps Lock too, the chord still fires, once per press.
    xdotool("key Num_Lock");
    xdotool("key ctrl+alt+a");
    EXPECT_EQ(drain(), once);
    xdotool("key Caps_Lock");
    xdotool("key ctrl+alt+a");
    EXPECT_EQ(drain(), once);
    xdotool("key Caps_Lock key Num_Lock");

    // Letting the modifiers go first still releases the chord: the release is matched by key.
    xdotool("keydown ctrl+alt+a keyup ctrl keyup alt sleep 0.1 keyup a");
    EXPECT_EQ(drain(), once);

    // Other chords on the same key are not ours.
    xdotool("key ctrl+a key alt+shift+a key a");
    EXPECT_TRUE(drain().empty());

    // A chord ungrabbed while held (a press that stops what grabbed it) is released at once, and
    // the press after the next grab acts.
    xdotool("keydown ctrl+alt+a");
    ASSERT_EQ(drain(), (std::vector<Event>{{"control+alt+KeyA", ShortcutState::pressed, ""}}));
    ASSERT_TRUE(facility_->unregister(shortcut).ok());
    EXPECT_EQ(drain(), (std::vector<Event>{{"control+alt+KeyA", ShortcutState::released, ""}}));
    xdotool("keyup a keyup alt keyup ctrl");
    ASSERT_TRUE(facility_->register_shortcut(shortcut).ok());
    xdotool("key ctrl+alt+a");
    EXPECT_EQ(drain(), once);

    ASSERT_TRUE(facility_->unregister(shortcut).ok());
    EXPECT_FALSE(facility_->is_registered(shortcut));
    xdotool("key ctrl+alt+a");
    EXPECT_TRUE(drain().empty());
}

TEST_F(GlobalShortcutsTest, ChordGrabbedByAnotherClientIsRefusedAndRolledBack) {
    // The other client holds only the Caps Lock variant: our grabs of the other variants must not stay.
    Window root = DefaultRootWindow(other_);
    KeyCode b = XKeysymToKeycode(other_, XK_b);
    XGrabKey(other_, b, ControlMask | Mod1Mask | LockMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);

    auto shortcut = chord("Control+Alt+KeyB");
    auto refused = facility_->register_shortcut(shortcut);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ShortcutError::Kind::taken);
    EXPECT_FALSE(facility_->is_registered(shortcut));

    // The plain variant is free again: the other client can take it without an access error.
    static int last_error = 0;
    auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
        last_error = e->error_code;
        return 0;
    });
    XGrabKey(other_, b, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(last_error, 0);

    // Once the other client lets go, the chord registers.
    XUngrabKey(other_, b, AnyModifier, root);
    XSync(other_, False);
    EXPECT_TRUE(facility_->register_shortcut(shortcut).ok());
    auto twice = facility_->register_shortcut(shortcut);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().kind, ShortcutError::Kind::already_registered);
    EXPECT_EQ(facility_->unregister(chord("Control+KeyZ")).error().kind, ShortcutError::Kind::not_registered);
    EXPECT_EQ(facility_->register_shortcut(Shortcut{vexo::fw::kControl, "Hyper"}).error().kind,
              ShortcutError::Kind::unsupported_key);
    facility_->unregister_all();
    EXPECT_FALSE(facility_->is_registered(shortcut));
}

// Counts the key grabs and ungrabs every client sends, through the server's request recorder.
class KeyGrabRecorder {
public:
    KeyGrabRecorder() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = X_GrabKey;
        range->core_requests.last = X_UngrabKey;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        thread_ = std::thread([this] { XRecordEnableContext(data_, context_, on_data, reinterpret_cast<XPointer>(this)); });
    }
    ~KeyGrabRecorder() {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        thread_.join();
        XRecordFreeContext(control_, context_);
        XCloseDisplay(data_);
        XCloseDisplay(control_);
    }
    std::atomic<int> grabs{0}, ungrabs{0};

private:
    static void on_data(XPointer self, XRecordInterceptData* data) {
        auto* recorder = reinterpret_cast<KeyGrabRecorder*>(self);
        if (data->category == XRecordFromClient && data->data) {
            if (data->data[0] == X_GrabKey) ++recorder->grabs;
            if (data->data[0] == X_UngrabKey) ++recorder->ungrabs;
        }
        XRecordFreeData(data);
    }
    Display* control_;
    Display* data_;
    XRecordContext context_ = 0;
    std::thread thread_;
};

// The server tells every client the keyboard map changed (here by a client rewriting a key with
// what it had; on a desktop, also with the first key from another keyboard, just before that
// key's press). The chord keeps its grab throughout: a press that comes with the notice is not
// lost to a moment without one.
TEST_F(GlobalShortcutsTest, AKeyboardMapNoticeKeepsTheChordGrabbed) {
    auto shortcut = chord("Control+Alt+KeyA");
    ASSERT_TRUE(facility_->register_shortcut(shortcut).ok());
    const std::vector<Event> once = {{"control+alt+KeyA", ShortcutState::pressed, ""},
                                     {"control+alt+KeyA", ShortcutState::released, ""}};
    {
        KeyGrabRecorder recorder;
        KeyCode f12 = XKeysymToKeycode(other_, XK_F12);
        int per_key = 0;
        KeySym* syms = XGetKeyboardMapping(other_, f12, 1, &per_key);
        ASSERT_NE(syms, nullptr);
        XModifierKeymap* modifiers = XGetModifierMapping(other_);
        for (int i = 0; i < 3; ++i) {
            XChangeKeyboardMapping(other_, f12, per_key, syms, 1);
            XSync(other_, False);
            ASSERT_EQ(XSetModifierMapping(other_, modifiers), MappingSuccess);
        }
        XFreeModifiermap(modifiers);
        XFree(syms);
        // The press comes after the notices: once it is handled, so are they.
        xdotool("key ctrl+alt+a");
        EXPECT_EQ(drain(), once);
        EXPECT_EQ(recorder.ungrabs.load(), 0);
        EXPECT_EQ(recorder.grabs.load(), 0);
        // The recorder sees our requests: letting the chord go is one ungrab per lock variant.
        ASSERT_TRUE(facility_->unregister(shortcut).ok());
        XSync(other_, False);
        for (int i = 0; i < 100 && recorder.ungrabs.load() < 4; ++i) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(recorder.ungrabs.load(), 4);
    }
    ASSERT_TRUE(facility_->register_shortcut(shortcut).ok());
    xdotool("key ctrl+alt+a");
    EXPECT_EQ(drain(), once);
}

TEST(GlobalShortcuts, WithoutAnX11DisplayRegistrationAnswersAnError) {
    for (const char* display : {"", ":424242"}) {
        auto facility = GlobalShortcuts::start([](const Shortcut&, ShortcutState) {}, display);
        EXPECT_FALSE(facility->available());
        auto r = facility->register_shortcut(chord("Control+KeyA"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ShortcutError::Kind::unavailable);
        EXPECT_FALSE(r.error().message.empty());
    }
}

}  // namespace
