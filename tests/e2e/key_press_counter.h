#pragma once
// Test-side X11 helpers: counts the key presses the server delivers for one key (through the
// RECORD extension, which sees them whatever client holds a grab), grabs a combination as
// another client would, and turns the server's key auto-repeat on for a while.
#include <atomic>
#include <memory>
#include <string>

namespace tsl::test {

class KeyPressCounter {
public:
    /// Counts presses of the key that types `keysym_name` ("g") on $DISPLAY; false from ok()
    /// when the display or the extension is missing.
    explicit KeyPressCounter(const std::string& keysym_name);
    ~KeyPressCounter();
    KeyPressCounter(const KeyPressCounter&) = delete;
    KeyPressCounter& operator=(const KeyPressCounter&) = delete;

    bool ok() const;
    int presses() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

/// Holds a passive grab of Ctrl+Alt+`keysym_name` on the root window, as another application.
class ForeignGrab {
public:
    explicit ForeignGrab(const std::string& keysym_name);
    ~ForeignGrab();
    ForeignGrab(const ForeignGrab&) = delete;
    ForeignGrab& operator=(const ForeignGrab&) = delete;
    bool ok() const { return ok_; }

private:
    void* display_ = nullptr;
    unsigned int keycode_ = 0;
    bool ok_ = false;
};

/// While it lives, the server on $DISPLAY repeats a held key; the test display starts without
/// auto-repeat, and is left that way again at destruction.
class HeldKeyRepeat {
public:
    HeldKeyRepeat();
    ~HeldKeyRepeat();
    HeldKeyRepeat(const HeldKeyRepeat&) = delete;
    HeldKeyRepeat& operator=(const HeldKeyRepeat&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace tsl::test
