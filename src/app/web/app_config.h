#pragma once
// The compiled-in application configuration: identity, package information, the one window and
// the page's content security policy. Plain data, fixed at build time. Thread-compatible.
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::app::web {

inline constexpr std::string_view kProductName = "Tessaline";
inline constexpr std::string_view kVersionText = "0.4.2";
/// Reverse-domain identifier; the per-user configuration and data folders are named after it.
inline constexpr std::string_view kAppIdentifier = "app.tessaline.desktop";
inline constexpr std::string_view kPackageName = "tessaline-client-native";
inline constexpr std::string_view kPackageDescription =
    "Tessaline native desktop shell: microphone plus PulseAudio loopback capture and on-device "
    "whisper.cpp speech-to-text";
/// The page folder as given to the build, relative to the native project.
inline constexpr std::string_view kFrontendDist = "../client/src/ui";
inline constexpr std::string_view kPackagingIcon = "icons/icon.ico";
inline constexpr std::string_view kCapabilityIdentifier = "default";

/// The policy as configured; the served form adds the script hashes, and an external broker
/// given at start-up adds its own source to connect-src.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ws://localhost:* ws://127.0.0.1:* ws://[::1]:* "
    "http://localhost:* http://127.0.0.1:* http://[::1]:*";

struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const LogicalSize&) const = default;
};

/// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    bool create_at_start = true;
    std::string content_path;  // a page file of the embedded table
    std::string title;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    bool centered = false;
    bool maximized = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool fullscreen = false;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool incognito = false;
    bool native_drop_handling = true;
    bool https_scheme = false;
    bool scripts_enabled = true;
    bool autofill = true;
    bool developer_tools = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    std::vector<std::string> capabilities;  // identifiers of the capabilities in force
    std::string frontend_dist;
    std::vector<std::string> icons;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const SemanticVersion&) const = default;
};

/// "MAJOR.MINOR.PATCH" of plain decimal numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

/// The configuration above, as the context holds it; an external broker's `broker_source` is
/// added to the policy's connect-src.
AppConfig make_app_config(const std::optional<std::string>& broker_source = std::nullopt);

/// The window "main" of the configuration table.
WindowConfig make_main_window_config();

}  // namespace tsl::app::web
