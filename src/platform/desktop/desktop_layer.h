#pragma once
// The desktop layer: the window system and the web view under the application's window, as one
// small interface. Its GTK 3 / WebKitGTK 4.1 body (src/platform/desktop/gtk) is a shared object of
// ours, libtessaline-desktop.so beside the executable, that only the desktop mode loads
// (load_desktop_layer); the executable itself links no desktop library, so the command-line modes
// start without them.
//
// Everything here runs on the event-loop thread (the thread that opened the display and runs
// run_loop), except DesktopLayer::post and DesktopLayer::quit_loop, which any thread may call.
// Handlers given to the layer run on the event-loop thread and must not throw.
//
// Adding an operation (a window operation, a dialog, the tray indicator, a key grab):
//   1. declare it here as one pure virtual member of the class it acts on — Window for what one
//      window does (move, resize, keep above, decorations, geometry, the monitor's work area,
//      present, iconify, hide), DesktopLayer for what belongs to the display (a folder chooser
//      dialog, a tray indicator, a key grab), with plain records or std:: types as parameters and
//      results (no GTK type crosses this header, and no type of src/common: the shared object
//      links none of our libraries);
//   2. give it its GTK body in the matching file under src/platform/desktop/gtk (gtk_window.cpp,
//      gtk_desktop_layer.cpp, or a new file of that folder added to its CMakeLists.txt);
//   3. call it from the application side (src/app/desktop) and turn its plain result into the
//      command's answer or error there, where the messages live.
// Both sides are built from this one header: the layer refuses to load when the shared object
// was built from another version of it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsl::platform::desktop {

struct PixelSize {
    int width = 0;
    int height = 0;
};

/// A place on the screen in physical pixels.
struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

/// A size in physical pixels.
struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenSize&) const = default;
};

/// A monitor: its whole rectangle (not its work area) in physical pixels and its scale factor
/// (physical pixels per logical pixel).
struct MonitorInfo {
    double scale_factor = 1.0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MonitorInfo&) const = default;
};

/// How a top-level window looks and behaves when it is created. Sizes are logical pixels.
struct WindowSpec {
    std::string title;
    PixelSize size;
    std::optional<PixelSize> min_size;
    std::optional<PixelSize> max_size;
    std::optional<int> x;
    std::optional<int> y;
    bool centered = false;
    bool resizable = true;
    bool closable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool focus = true;
    bool visible_on_all_workspaces = false;
    bool maximized = false;
    bool fullscreen = false;
    /// The window icon as RGBA rows, `icon_size` pixels square; empty for none.
    std::vector<std::uint8_t> icon_rgba;
    int icon_size = 0;
};

struct WindowEvents {
    /// The user asked to close the window; returns true to keep it open.
    std::function<bool()> close_requested;
    /// The window and its web view are gone.
    std::function<void()> destroyed;
    /// The window's frame moved (the user, the window manager or the program moved it).
    std::function<void()> moved;
    /// The window's inner size changed, or it was minimised or unminimised.
    std::function<void()> resized;
};

/// A response to a request on the web view's own scheme.
struct SchemeResponse {
    std::string body;
    std::string content_type;
    /// Extra response headers, in order.
    std::vector<std::pair<std::string, std::string>> headers;
};

/// What one request on the scheme gets: a response, or the text of a not-found error.
struct SchemeAnswer {
    std::optional<SchemeResponse> response;
    std::string not_found;
};

/// The pending answer to one script message. answer() runs on the event-loop thread and only the
/// first answer counts. Dropped unanswered (on any thread), it answers the WebViewSpec's
/// `unanswered_reply` on the event-loop thread.
class ScriptReply {
public:
    virtual ~ScriptReply() = default;
    virtual void answer(const std::string& text) = 0;
};
using ScriptReplyPtr = std::shared_ptr<ScriptReply>;

/// How a web view is set up: its profile, its scheme, the scripts injected into its top frame, its
/// script-message channel and the navigation it allows.
struct WebViewSpec {
    /// The profile's folders: "<user data folder>/<profile>/webview" and the same under the user
    /// cache folder.
    std::string profile;
    /// The custom scheme the page is served on (registered as secure and CORS-enabled), and the
    /// handler that answers each of its requests.
    std::string scheme;
    std::function<SchemeAnswer(std::string_view uri)> serve;
    /// Sources injected at document start into top frames whose address matches `inject_on`.
    std::vector<std::string> injected_scripts;
    std::string inject_on;
    /// The message handler with replies that the page reaches as
    /// window.webkit.messageHandlers[channel]. `text` is empty when the message is not a string.
    std::string message_channel;
    std::function<void(std::optional<std::string> text, ScriptReplyPtr reply)> on_message;
    std::string unanswered_reply;
    /// A new document was committed into the view.
    std::function<void()> on_document_committed;
    /// Whether the view may navigate to `uri`; refused navigation and new windows never happen.
    std::function<bool(std::string_view uri)> allows_navigation;
    bool scripts_enabled = true;
    bool developer_tools = false;
    /// Files dropped on the view are taken by the view, so a drop never replaces the page.
    bool takes_dropped_files = true;
};

class WebView {
public:
    virtual ~WebView() = default;
    /// Starts loading `uri`.
    virtual void load(const std::string& uri) = 0;
    /// Runs `script` in the page's main world; the result is not awaited. Nothing once the view
    /// is gone.
    virtual void evaluate_script(const std::string& script) = 0;
    /// The address of the current document, empty when there is none or the view is gone.
    virtual std::string uri() const = 0;
};

class Window {
public:
    /// Destroys the window if it is still there (without its destroyed event).
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void set_title(const std::string& title) = 0;
    /// Destroys the window; its destroyed event follows.
    virtual void destroy() = 0;
    /// Starts moving the window from the last pointer press on its web view; false when there
    /// was none.
    virtual bool begin_move_drag() = 0;

    /// Whether the window is shown (mapped by the program).
    virtual bool is_visible() = 0;
    /// Whether the window is minimised; none while it has no native window yet.
    virtual std::optional<bool> is_minimised() = 0;
    /// Shows the window and raises it.
    virtual void present() = 0;
    /// Shows the window without taking the keyboard focus (the window manager is told not to
    /// focus it when it maps it).
    virtual void show_without_focus() = 0;
    virtual void hide() = 0;
    virtual void minimise() = 0;
    virtual void unminimise() = 0;
    /// The window's X11 id; none before it is realised or off X11.
    virtual std::optional<std::uint64_t> native_id() = 0;
    /// Shows the RGBA rows (`size` pixels square) as the window's icon; empty rows bring back the
    /// icon of its spec.
    virtual void set_icon(const std::vector<std::uint8_t>& rgba, int size) = 0;

    // The window operations of the window modes and the second start. Positions are the frame's
    // top-left corner, sizes the area inside the frame, both in physical pixels. On a destroyed
    // window the queries answer false, zero or nothing and the operations do nothing.
    virtual void set_skip_taskbar(bool skip) = 0;
    virtual bool is_maximised() const = 0;
    virtual bool is_decorated() const = 0;
    virtual void maximise() = 0;
    virtual void unmaximise() = 0;
    virtual void set_decorations(bool decorated) = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual void set_outer_position(ScreenPoint position) = 0;
    virtual void set_inner_size(ScreenSize size) = 0;
    virtual ScreenPoint outer_position() const = 0;
    virtual ScreenSize inner_size() const = 0;
    /// Physical pixels per logical pixel of the window.
    virtual double scale_factor() const = 0;
    /// The primary monitor; none when the display names none.
    virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    /// The monitor that holds the window; none when no monitor does.
    virtual std::optional<MonitorInfo> current_monitor() const = 0;
    /// Every monitor, in the display's order.
    virtual std::vector<MonitorInfo> monitors() const = 0;
    /// Raises the window and gives it the keyboard focus.
    virtual void focus() = 0;
};

/// A key combination grabbed on the whole desktop; `keysym` is the X keysym of the key.
struct KeyCombination {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    /// The Super (Windows) key.
    bool super = false;
    std::uint32_t keysym = 0;
    bool operator==(const KeyCombination&) const = default;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = false;
    bool separator_before = false;
};

/// The tray icon and its menu. The indicator library behind it takes pictures by name from a
/// folder (each RGBA picture is written once as a PNG file in a private runtime folder), has no
/// tooltip (the title carries the text) and reports no left click (which opens the menu). A
/// desktop without a tray host is normal: the icon then waits for one.
class TrayIndicator {
public:
    virtual ~TrayIndicator() = default;
    /// Creates the icon `id` showing the picture `icon_name` (32 x 32 RGBA rows) with `title`;
    /// the reason when it cannot.
    virtual std::optional<std::string> create(const std::string& id, const std::string& icon_name,
                                              const std::vector<std::uint8_t>& rgba,
                                              const std::string& title) = 0;
    virtual bool created() const = 0;
    /// Shows the picture `icon_name`, writing its file the first time.
    virtual std::optional<std::string> set_icon(const std::string& icon_name,
                                                const std::vector<std::uint8_t>& rgba) = 0;
    virtual std::optional<std::string> set_title(const std::string& title) = 0;
    /// Sets item `index`'s enabled flag and, when given, its text.
    virtual std::optional<std::string> set_item(std::size_t index,
                                                const std::optional<std::string>& text,
                                                bool enabled) = 0;
    /// A tray host shows the icon: one connected to the indicator, or an X11 tray manager that
    /// embeds it.
    virtual bool shown_by_host() const = 0;
};

class DesktopLayer {
public:
    virtual ~DesktopLayer() = default;

    /// Opens the display (the calling thread becomes the event-loop thread); false when there is
    /// none.
    virtual bool open_display() = 0;

    /// A web view set up as `spec`; it starts loading nothing.
    virtual std::unique_ptr<WebView> create_web_view(WebViewSpec spec) = 0;
    /// A top-level window around `content` (which it takes: the view goes with the window),
    /// hidden until show().
    virtual std::unique_ptr<Window> create_window(const WindowSpec& spec, WebView& content,
                                                  WindowEvents events) = 0;

    /// Queues `closure` for the event loop, in posting order with every other post (any thread).
    /// False once posting is closed.
    virtual bool post(std::function<void()> closure) = 0;
    /// From now on post() fails; what is queued is dropped.
    virtual void close_posts() = 0;

    /// The tray menu of `items`; `on_choice` gets the chosen item's id. Null with the reason in
    /// `error` when the menu cannot be built.
    virtual std::unique_ptr<TrayIndicator> create_tray(
        const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_choice,
        std::string& error) = 0;
    /// Grabs the combination on the whole desktop, whatever CapsLock and NumLock are, with
    /// detectable auto-repeat (a held key repeats presses and releases once); `handler` gets true
    /// for each press and false for the release. The reason when it cannot.
    virtual std::optional<std::string> grab_key(const KeyCombination& combination,
                                                std::function<void(bool pressed)> handler) = 0;
    virtual std::optional<std::string> ungrab_key(const KeyCombination& combination) = 0;
    /// The desktop's active window (its X11 id); none when the window manager does not say.
    virtual std::optional<std::uint64_t> active_window() = 0;
    /// Asks the window manager to activate the window; false when it could not be asked.
    virtual bool activate_window(std::uint64_t window) = 0;
    /// Shows the folder chooser titled `title`, over `parent` when given, without blocking the
    /// event loop; `done` runs once, on the event-loop thread, with the chosen folder's path, or
    /// with none when the user cancelled or closed the dialog.
    virtual void choose_folder(const std::string& title, Window* parent,
                               std::function<void(std::optional<std::string>)> done) = 0;

    /// Runs the event loop until quit_loop(). SIGINT and SIGTERM run `on_quit_signal` on the
    /// loop's thread, each time one arrives; without it they end the loop.
    virtual void run_loop(std::function<void()> on_quit_signal) = 0;
    /// Ends the running event loop, or the next one to run (any thread).
    virtual void quit_loop() = 0;
};

using DesktopLayerPtr = std::shared_ptr<DesktopLayer>;

/// The shared object's entry points (C names, so the loader finds them).
inline constexpr const char* kDesktopLayerCreateSymbol = "tsl_desktop_layer_create";
inline constexpr const char* kDesktopLayerInterfaceSymbol = "tsl_desktop_layer_interface";
using DesktopLayerCreate = DesktopLayer* (*)();
using DesktopLayerInterface = const char* (*)();

}  // namespace tsl::platform::desktop
