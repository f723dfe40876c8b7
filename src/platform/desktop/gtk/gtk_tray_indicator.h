/*
 * Declares a tray icon that is built in two steps. The private constructor leaves build_menu as
 * the way to get an object, with its menu ready, and create then takes the id, icon and title. The
 * remaining calls change or query that same object, whose data sits behind one pointer to a type
 * this header only declares.
 */
#pragma once
// The tray icon behind TrayIndicator, through libayatana-appindicator3. Event-loop thread only.
#include "platform/desktop/desktop_layer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tsl::platform::desktop::gtk {

class GtkTrayIndicator final : public TrayIndicator {
public:
    /// Builds the menu; null with the reason in `error` when it cannot.
    static std::unique_ptr<GtkTrayIndicator> build_menu(
        const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_choice,
        std::string& error);
    // Defined out of line because unique_ptr can only delete State where that type is complete.
    ~GtkTrayIndicator() override;
    GtkTrayIndicator(const GtkTrayIndicator&) = delete;
    GtkTrayIndicator& operator=(const GtkTrayIndicator&) = delete;

    std::optional<std::string> create(const std::string& id, const std::string& icon_name,
                                      const std::vector<std::uint8_t>& rgba,
                                      const std::string& title) override;
    bool created() const override;
    std::optional<std::string> set_icon(const std::string& icon_name,
                                        const std::vector<std::uint8_t>& rgba) override;
    std::optional<std::string> set_title(const std::string& title) override;
    std::optional<std::string> set_item(std::size_t index, const std::optional<std::string>& text,
                                        bool enabled) override;
    bool shown_by_host() const override;

    // Public, so that code outside the class can name the type too.
    struct State;

private:
    explicit GtkTrayIndicator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tsl::platform::desktop::gtk
