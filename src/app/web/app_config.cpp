/*
 * Fills the configuration records from the header's constants and parses version texts.
 * make_app_config builds on make_main_window_config and changes the content policy only when an
 * external broker source is given. The version goes into the configuration as text;
 * parse_semantic_version is the separate, strict way to turn such text into numbers.
 */
#include "app/web/app_config.h"

#include "app/app_handle.h"
#include "app/web/external_broker_source.h"

#include <charconv>

namespace tsl::app::web {
namespace {

// Rejects empty text and leading zeros before converting: "0" passes, "07" does not.
std::optional<std::uint64_t> parse_version_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so "3-beta" would give 3; requiring the end
    // to be reached rejects it. A value beyond 64 bits fails through ec.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    std::optional<std::uint64_t> parts[3];
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) {
            break;
        }
        parts[i] = parse_version_number(rest.substr(0, dot));
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    if (!parts[0] || !parts[1] || !parts[2]) {
        return fail(fmt::format("\"{}\" is not a semantic version (MAJOR.MINOR.PATCH)", text));
    }
    return SemanticVersion{*parts[0], *parts[1], *parts[2]};
}

// Fields not set here keep the defaults of WindowConfig.
WindowConfig make_main_window_config() {
    WindowConfig window;
    window.label = std::string(kMainWindowLabel);
    window.create_at_start = true;
    window.content_path = "index.html";
    window.title = std::string(kProductName);
    window.size = {1280, 800};
    // Equal to the default size of the compact window mode.
    window.min_size = LogicalSize{520, 160};
    window.maximized = true;
    return window;
}

AppConfig make_app_config(const std::optional<std::string>& broker_source) {
    AppConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersionText);
    config.identifier = std::string(kAppIdentifier);
    config.windows.push_back(make_main_window_config());
    config.content_security_policy =
        broker_source ? policy_with_connect_source(kContentSecurityPolicy, *broker_source)
                      : std::string(kContentSecurityPolicy);
    config.capabilities.emplace_back(kCapabilityIdentifier);
    config.frontend_dist = std::string(kFrontendDist);
    config.icons.emplace_back(kPackagingIcon);
    return config;
}

}  // namespace tsl::app::web
