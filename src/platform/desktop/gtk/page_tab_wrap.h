#pragma once
// Keeps Tab and Shift+Tab inside the page of a window that holds nothing but its web view.
//
// When Tab runs past the page's last control (or Shift+Tab past its first), WebKit clears the
// page's focused element and hands the focus to the window. With no other widget to take it,
// GTK takes the focus off the web view and gives it straight back, and the page is left with no
// focused element: a stop outside the page, after which the next Tab starts again at the top.
// Instead the web view keeps the focus and the key is given to the page once more, which, with
// nothing focused, moves to its first (or last) control. Event-loop thread only.
#include <gtk/gtk.h>

#include <optional>

namespace tsl::platform::desktop::gtk {

class PageTabWrap {
public:
    /// Watches `window`'s focus moves out of `web_view`, its only child. Both outlive this object
    /// or are destroyed after `detach`.
    PageTabWrap(GtkWidget* window, GtkWidget* web_view);
    ~PageTabWrap();
    PageTabWrap(const PageTabWrap&) = delete;
    PageTabWrap& operator=(const PageTabWrap&) = delete;

    /// Stops watching (before the window is destroyed) and drops a key not yet given again.
    void detach();

private:
    static gboolean on_window_focus(GtkWidget* window, GtkDirectionType direction,
                                    void* self) noexcept;
    static gboolean on_key_press(GtkWidget* view, GdkEventKey* event, void* self) noexcept;
    static gboolean give_key_again(void* self) noexcept;

    GtkWidget* window_ = nullptr;
    GtkWidget* web_view_ = nullptr;
    /// A key press the user made, told apart from the copy WebKit passes on to the window when the
    /// page did not take the key.
    struct KeyPress {
        guint32 time = 0;
        guint16 keycode = 0;
        bool operator==(const KeyPress&) const = default;
    };

    /// The direction of the key to give the page again, from the idle source `resend_source_`.
    bool resend_backward_ = false;
    guint resend_source_ = 0;
    /// The user's last key press, and the one whose Tab was last given again: each press moves the
    /// focus round once, though its copy passed on to the window and a page with no control at
    /// all (which hands the repeated key back too) ask again.
    std::optional<KeyPress> last_press_;
    std::optional<KeyPress> wrapped_press_;
};

}  // namespace tsl::platform::desktop::gtk
