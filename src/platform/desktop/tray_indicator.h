#pragma once
// The tray icon through libayatana-appindicator3: an indicator with a menu of text items and
// separators. The library takes icons by name from a folder, so each picture (32 x 32 RGBA) is
// written once as a PNG file in a private folder of the runtime directory and named; it has no
// tooltip call, so the tooltip text becomes the indicator's title; and it reports no left click,
// which opens the menu. A desktop without a tray host is normal: the indicator then waits for
// one. Event-loop thread only.
#include "common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::platform::desktop {

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = false;
    bool separator_before = false;
};

class TrayIndicator {
public:
    /// Builds the menu; `on_choice` gets the chosen item's id.
    static Result<std::unique_ptr<TrayIndicator>> build_menu(
        const std::vector<TrayMenuItem>& items, std::function<void(std::string_view)> on_choice);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    /// Creates the indicator `id` with the picture `icon_name` (32 x 32 RGBA rows) and `title`.
    Status create(std::string_view id, std::string_view icon_name,
                  std::span<const std::uint8_t> rgba, std::string_view title);
    bool created() const;
    /// Shows the picture `icon_name`, writing its file the first time.
    Status set_icon(std::string_view icon_name, std::span<const std::uint8_t> rgba);
    Status set_title(std::string_view title);
    /// Sets item `index`'s enabled flag and, when given, its text.
    Status set_item(std::size_t index, std::optional<std::string_view> text, bool enabled);
    /// A tray host shows the indicator: one connected to it, or an X11 tray manager that
    /// embeds it.
    bool shown_by_host() const;

    struct State;

private:
    explicit TrayIndicator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tsl::platform::desktop
