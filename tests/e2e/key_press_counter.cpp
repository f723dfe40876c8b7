#include "e2e/key_press_counter.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <thread>

namespace tsl::test {

struct KeyPressCounter::State {
    Display* control = nullptr;
    Display* data = nullptr;
    XRecordContext context = 0;
    KeyCode keycode = 0;
    std::atomic<int> presses{0};
    std::thread reader;
    bool ok = false;
};

namespace {

void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* state = reinterpret_cast<KeyPressCounter::State*>(closure);
    if (data->category == XRecordFromServer && data->data != nullptr) {
        const auto* bytes = data->data;
        if ((bytes[0] & 0x7f) == KeyPress && bytes[1] == state->keycode) {
            ++state->presses;
        }
    }
    XRecordFreeData(data);
}

}  // namespace

KeyPressCounter::KeyPressCounter(const std::string& keysym_name)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.control = XOpenDisplay(nullptr);
    s.data = XOpenDisplay(nullptr);
    int major = 0;
    int minor = 0;
    if (s.control == nullptr || s.data == nullptr ||
        !XRecordQueryVersion(s.control, &major, &minor)) {
        return;
    }
    s.keycode = XKeysymToKeycode(s.control, XStringToKeysym(keysym_name.c_str()));
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    XRecordClientSpec clients = XRecordAllClients;
    s.context = XRecordCreateContext(s.control, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(s.control, False);
    if (s.context == 0) {
        return;
    }
    s.ok = true;
    s.reader = std::thread([&s] {
        XRecordEnableContext(s.data, s.context, on_record, reinterpret_cast<XPointer>(&s));
    });
}

KeyPressCounter::~KeyPressCounter() {
    State& s = *state_;
    if (s.ok) {
        XRecordDisableContext(s.control, s.context);
        XSync(s.control, False);
        s.reader.join();
        XRecordFreeContext(s.control, s.context);
    }
    if (s.data != nullptr) {
        XCloseDisplay(s.data);
    }
    if (s.control != nullptr) {
        XCloseDisplay(s.control);
    }
}

bool KeyPressCounter::ok() const {
    return state_->ok;
}

int KeyPressCounter::presses() const {
    return state_->presses.load();
}

ForeignGrab::ForeignGrab(const std::string& keysym_name) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    display_ = display;
    keycode_ = XKeysymToKeycode(display, XStringToKeysym(keysym_name.c_str()));
    for (const unsigned int locks :
         {0U, static_cast<unsigned int>(LockMask), static_cast<unsigned int>(Mod2Mask),
          static_cast<unsigned int>(LockMask | Mod2Mask)}) {
        XGrabKey(display, static_cast<int>(keycode_), ControlMask | Mod1Mask | locks,
                 DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    ok_ = keycode_ != 0;
}

ForeignGrab::~ForeignGrab() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

namespace {

// The server's setting outlives the connection that changed it.
bool set_key_repeat(int mode) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XKeyboardControl control{};
    control.auto_repeat_mode = mode;
    XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace

HeldKeyRepeat::HeldKeyRepeat() : ok_(set_key_repeat(AutoRepeatModeOn)) {}

HeldKeyRepeat::~HeldKeyRepeat() {
    if (ok_) {
        set_key_repeat(AutoRepeatModeOff);
    }
}

}  // namespace tsl::test
