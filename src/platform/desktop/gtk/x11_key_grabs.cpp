/*
 * Takes key combinations for the whole desktop by asking the X server for passive grabs, then
 * picks the resulting events out of GDK's stream. attach() installs filter_keys, grab() and
 * ungrab() keep the list of grabs in step with the server, and the filter walks that list to find
 * the handler. The filter holds a bare pointer to the shared State, so the destructor removes it
 * before State goes.
 */
#include "platform/desktop/gtk/x11_key_grabs.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace tsl::platform::desktop::gtk {

// keycode and modifiers are the pair the server was asked for, kept so that the release names the
// same pair even if the keyboard mapping has changed.
struct Grab {
    KeyCombination combination;
    KeyCode keycode = 0;
    unsigned int modifiers = 0;
    std::function<void(bool)> handler;
};

struct X11KeyGrabs::State {
    GdkDisplay* display = nullptr;
    Display* xdisplay = nullptr;
    ::Window root = 0;
    unsigned int num_lock = 0;
    std::vector<Grab> grabs;
};

namespace {

// Key events also carry lock and pointer-button bits; masking them off lets the rest be compared
// with Grab::modifiers for equality.
constexpr unsigned int kRelevantModifiers = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// The modifier bit NumLock is mapped to (usually Mod2); 0 when it has none.
unsigned int num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int mask = 0;
    if (map != nullptr && num_lock != 0) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The map holds eight rows of max_keypermod keycodes, row n for modifier bit n.
                // NumLock in row 4 gives 1 << 4 = 0x10, which is Mod2Mask.
                if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
                    mask = 1U << modifier;
                }
            }
        }
    }
    if (map != nullptr) {
        XFreeModifiermap(map);
    }
    return mask;
}

unsigned int x_modifiers(const KeyCombination& c) {
    return (c.ctrl ? ControlMask : 0U) | (c.alt ? Mod1Mask : 0U) | (c.shift ? ShiftMask : 0U) |
           (c.super ? Mod4Mask : 0U);
}

// The server matches modifiers exactly, so a grab takes one request per lock state. With NumLock
// on 0x10 and LockMask 0x02 these are 0, 0x02, 0x10 and 0x12; without a NumLock bit the last two
// would repeat the first two.
std::vector<unsigned int> lock_variants(unsigned int num_lock) {
    std::vector<unsigned int> variants = {0, LockMask};
    if (num_lock != 0) {
        variants.push_back(num_lock);
        variants.push_back(num_lock | LockMask);
    }
    return variants;
}

GdkFilterReturn filter_keys(GdkXEvent* raw, GdkEvent* /*event*/, gpointer data) {
    auto* state = static_cast<X11KeyGrabs::State*>(data);
    const XEvent* event = static_cast<const XEvent*>(raw);
    if (event->type != KeyPress && event->type != KeyRelease) {
        return GDK_FILTER_CONTINUE;
    }
    const XKeyEvent& key = event->xkey;
    // Grabs are made with owner_events False, so their events are reported on the root window;
    // keys for other windows pass on to GTK.
    if (key.window != state->root) {
        return GDK_FILTER_CONTINUE;
    }
    const bool pressed = event->type == KeyPress;
    const unsigned int modifiers = key.state & kRelevantModifiers;
    for (const Grab& grab : state->grabs) {
        // A release is matched by its key alone: the modifiers may have been let go first.
        if (grab.keycode == key.keycode && (!pressed || grab.modifiers == modifiers)) {
            // A copy, because the handler may call grab() or ungrab(), which change the vector and
            // could destroy the function while it runs. The loop is left right after the call for
            // the same reason.
            const std::function<void(bool)> handler = grab.handler;
            handler(pressed);
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

std::unique_ptr<X11KeyGrabs> X11KeyGrabs::attach() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->display = display;
    state->xdisplay = GDK_DISPLAY_XDISPLAY(display);
    state->root = DefaultRootWindow(state->xdisplay);
    state->num_lock = num_lock_mask(state->xdisplay);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(state->xdisplay, True, &supported);
    // State lives on the heap, so this address stays right when the unique_ptr moves into the
    // object.
    gdk_window_add_filter(nullptr, filter_keys, state.get());
    return std::unique_ptr<X11KeyGrabs>(new X11KeyGrabs(std::move(state)));
}

X11KeyGrabs::X11KeyGrabs(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11KeyGrabs::~X11KeyGrabs() {
    gdk_window_remove_filter(nullptr, filter_keys, state_.get());
    for (const Grab& grab : state_->grabs) {
        for (const unsigned int variant : lock_variants(state_->num_lock)) {
            XUngrabKey(state_->xdisplay, grab.keycode, grab.modifiers | variant, state_->root);
        }
    }
    XFlush(state_->xdisplay);
}

std::optional<std::string> X11KeyGrabs::grab(const KeyCombination& combination,
                                             std::function<void(bool pressed)> handler) {
    State& s = *state_;
    const KeyCode keycode = XKeysymToKeycode(s.xdisplay, combination.keysym);
    if (keycode == 0) {
        return std::string("the keyboard has no key for that keysym");
    }
    const unsigned int modifiers = x_modifiers(combination);
    // Compared by keycode, since two keysyms can share a key and the server accepts a repeated
    // grab from the same client without an error.
    const bool held = std::any_of(s.grabs.begin(), s.grabs.end(), [&](const Grab& g) {
        return g.keycode == keycode && g.modifiers == modifiers;
    });
    if (held) {
        return std::string("that combination is already grabbed by this program");
    }
    gdk_x11_display_error_trap_push(s.display);
    for (const unsigned int variant : lock_variants(s.num_lock)) {
        XGrabKey(s.xdisplay, keycode, modifiers | variant, s.root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    // Grab errors arrive asynchronously; the round trip brings them in while the trap is set.
    XSync(s.xdisplay, False);
    if (gdk_x11_display_error_trap_pop(s.display) != 0) {
        // Some variants may have been granted before one was refused. Ungrabbing a variant that
        // was not granted does nothing, so all are released.
        gdk_x11_display_error_trap_push(s.display);
        for (const unsigned int variant : lock_variants(s.num_lock)) {
            XUngrabKey(s.xdisplay, keycode, modifiers | variant, s.root);
        }
        XSync(s.xdisplay, False);
        gdk_x11_display_error_trap_pop_ignored(s.display);
        return std::string("another client has grabbed that combination");
    }
    s.grabs.push_back(Grab{combination, keycode, modifiers, std::move(handler)});
    return std::nullopt;
}

std::optional<std::string> X11KeyGrabs::ungrab(const KeyCombination& combination) {
    State& s = *state_;
    const auto it = std::find_if(s.grabs.begin(), s.grabs.end(),
                                 [&](const Grab& g) { return g.combination == combination; });
    if (it == s.grabs.end()) {
        return std::string("that combination is not grabbed");
    }
    gdk_x11_display_error_trap_push(s.display);
    for (const unsigned int variant : lock_variants(s.num_lock)) {
        XUngrabKey(s.xdisplay, it->keycode, it->modifiers | variant, s.root);
    }
    XSync(s.xdisplay, False);
    const int error = gdk_x11_display_error_trap_pop(s.display);
    // Dropped even after an error, so the handler is no longer called and the combination can be
    // grabbed anew.
    s.grabs.erase(it);
    if (error != 0) {
        return std::string("the server refused to release the combination");
    }
    return std::nullopt;
}

}  // namespace tsl::platform::desktop::gtk
