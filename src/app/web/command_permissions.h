#pragma once
// Which commands the page may call: the application's permission manifest, the host's own
// operations, the one capability bound to the window "main", and the resolved table checked for
// every call before the command dispatcher sees it. Built once at start-up, read-only afterwards;
// a built authority may be read from any thread.
#include "common/error.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::app::web {

/// The host's own operations as the bridge names them. They share the table with the
/// application's commands; the "host:" prefix keeps the two name spaces apart.
inline constexpr std::string_view kHostAppVersion = "host:app_version";
inline constexpr std::string_view kHostEventListen = "host:event_listen";
inline constexpr std::string_view kHostEventUnlisten = "host:event_unlisten";
inline constexpr std::string_view kHostEventEmit = "host:event_emit";
inline constexpr std::string_view kHostEventEmitTo = "host:event_emit_to";
inline constexpr std::string_view kHostStartDragging = "host:window_start_dragging";

/// The page's origin: the embedded scheme and its one host.
inline constexpr std::string_view kPageOrigin = "tessaline://app";

/// The 31 application commands, in the manifest's (alphabetical) order.
const std::vector<std::string_view>& application_commands();

/// One permission: allows exactly one command, denies nothing, carries no scope.
struct Permission {
    std::string identifier;
    std::string command;
};

/// A named set of permissions (the application's, or one facility of the host).
struct PermissionManifest {
    std::string name;
    std::vector<Permission> permissions;
    bool has_default_set = false;
};

/// Grants permissions (by "manifest:identifier", or a bare identifier of the application's
/// manifest) to the windows whose label matches one of the patterns, for the local page only.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
    bool local_only = true;
};

/// A window-label pattern: '*' matches any run of characters, '?' any one; everything else is
/// literal.
class WindowPattern {
public:
    /// Fails on an empty pattern or one with characters a label cannot hold.
    static Result<WindowPattern> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    explicit WindowPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

/// One entry of the resolved table.
struct ResolvedPermission {
    std::string command;
    std::vector<WindowPattern> windows;
    bool local_only = true;
};

/// "allow-" followed by the command with every "_" turned into "-".
std::string permission_identifier_for(std::string_view command);

/// The application's manifest: one permission per application command, no default set.
PermissionManifest make_application_manifest();
/// The host's operations the page may be granted (application version, events, dragging).
std::vector<PermissionManifest> make_host_manifests();
/// The one capability of the configuration, bound to "main".
Capability make_default_capability();

class PermissionAuthority {
public:
    /// Resolves `capability` against the manifests; fails when it names an unknown permission or
    /// a window pattern does not compile.
    static Result<PermissionAuthority> resolve(std::vector<PermissionManifest> manifests,
                                               const Capability& capability);

    /// Lets a call through only when the command is in the table, the calling window's label
    /// matches the entry and the call comes from the embedded page's origin. The error is what
    /// the page receives; the command's arguments are never part of it.
    Status check(std::string_view command, std::string_view window_label,
                 std::string_view origin) const;

    const std::map<std::string, ResolvedPermission, std::less<>>& resolved() const {
        return resolved_;
    }
    const std::map<std::string, PermissionManifest, std::less<>>& catalogue() const {
        return catalogue_;
    }
    bool has_application_manifest() const { return has_application_manifest_; }

private:
    std::map<std::string, PermissionManifest, std::less<>> catalogue_;
    std::map<std::string, ResolvedPermission, std::less<>> resolved_;
    bool has_application_manifest_ = false;
};

}  // namespace tsl::app::web
