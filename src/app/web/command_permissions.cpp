/*
 * Decides which commands a page may call, from which window and from which origin. The manifests
 * map permission identifiers to commands, and a capability lists the identifiers it grants
 * together with window patterns. PermissionAuthority::resolve joins the two once into a table
 * keyed by command, and check() then consults only that table, so a command that no granted
 * permission names is refused. The application's own permissions and their grants both come from
 * application_commands().
 */
#include "app/web/command_permissions.h"

#include "app/app_handle.h"
#include "app/web/app_config.h"
#include "common/text_prefix.h"

#include <fmt/format.h>

#include <algorithm>

namespace tsl::app::web {
namespace {

// References without a manifest prefix are looked up under this name, so the application's
// manifest has to carry it.
constexpr std::string_view kApplicationManifest = "application";

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

// For text made of label characters, '?' takes exactly one character and '*' takes a run of them,
// possibly empty. The whole text has to match, not just a part of it.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point for the last '*'.
    std::size_t p = 0;
    std::size_t t = 0;
    // npos means no '*' has been met yet, so a mismatch is final.
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The '*' first tries to match nothing; its position and the text position are kept
            // for a retry.
            star = p++;
            star_text = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching resumes after it.
            // With "ma*n" and "main", the '*' first takes nothing, 'i' differs from 'n', so it
            // takes 'i' and the final 'n' matches.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be '*', each matching nothing.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

// Adding a name here both defines its permission and grants it to the main window, since
// make_application_manifest and make_default_capability walk this same list. The vector is built
// on the first call and lives until the program ends, so the returned reference can be kept.
const std::vector<std::string_view>& application_commands() {
    static const std::vector<std::string_view> commands = {
        "activate_provider",
        "broker_url",
        "capture_state",
        "check_microphone_level",
        "cloud_stt_available",
        "complete_provider_handoff",
        "list_audio_devices",
        "load_hotkey_settings",
        "load_kb_sources",
        "load_stt_settings",
        "log_from_webview",
        "native_clock_sample",
        "open_kb_document",
        "pause_capture",
        "pick_kb_folder",
        "provider_status",
        "read_kb_source",
        "remove_provider_credential",
        "resume_capture",
        "save_audio_preferences",
        "save_hotkey_preferences",
        "save_kb_sources",
        "save_provider_credential",
        "save_stt_preferences",
        "selected_playbook",
        "set_cloud_stt_consent",
        "set_window_mode",
        "start_capture",
        "stop_capture",
        "validate_kb_sources",
        "window_mode",
    };
    return commands;
}

// An empty pattern or one with a character outside labels and wildcards, such as a space, is an
// error here, so a wrong capability shows up in resolve() and not as a window that never matches.
Result<WindowPattern> WindowPattern::compile(std::string_view pattern) {
    const bool valid = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char c) {
        return is_label_char(c) || c == '*' || c == '?';
    });
    if (!valid) {
        return fail(fmt::format("\"{}\" is not a window label pattern", pattern));
    }
    return WindowPattern(std::string(pattern));
}

bool WindowPattern::matches(std::string_view label) const {
    return glob_matches(text_, label);
}

// "broker_url" becomes "allow-broker-url". Names that differ only in '_' and '-' would get the
// same identifier, so they must not both be in the command list.
std::string permission_identifier_for(std::string_view command) {
    std::string id = "allow-";
    for (const char c : command) {
        id.push_back(c == '_' ? '-' : c);
    }
    return id;
}

PermissionManifest make_application_manifest() {
    PermissionManifest manifest{std::string(kApplicationManifest), {}, false};
    for (const std::string_view command : application_commands()) {
        manifest.permissions.push_back({permission_identifier_for(command), std::string(command)});
    }
    return manifest;
}

// The manifest names here are the prefixes before the colon in the capability's references.
std::vector<PermissionManifest> make_host_manifests() {
    return {
        {"app", {{"allow-version", std::string(kHostAppVersion)}}, false},
        {"event",
         {{"allow-listen", std::string(kHostEventListen)},
          {"allow-unlisten", std::string(kHostEventUnlisten)},
          {"allow-emit", std::string(kHostEventEmit)},
          {"allow-emit-to", std::string(kHostEventEmitTo)}},
         false},
        {"window", {{"allow-start-dragging", std::string(kHostStartDragging)}}, false},
    };
}

Capability make_default_capability() {
    Capability capability;
    capability.identifier = std::string(kCapabilityIdentifier);
    capability.windows.emplace_back(kMainWindowLabel);
    for (const std::string_view command : application_commands()) {
        capability.permissions.push_back(permission_identifier_for(command));
    }
    // Each entry must name a permission from make_host_manifests, or resolve() fails for the whole
    // capability. A host permission defined there but not listed here stays refused.
    for (const char* host :
         {"app:allow-version", "event:allow-listen", "event:allow-unlisten", "event:allow-emit",
          "event:allow-emit-to", "window:allow-start-dragging"}) {
        capability.permissions.emplace_back(host);
    }
    capability.local_only = true;
    return capability;
}

// All or nothing: the first bad window pattern or unknown permission returns an error, with no
// partly filled authority.
Result<PermissionAuthority> PermissionAuthority::resolve(std::vector<PermissionManifest> manifests,
                                                         const Capability& capability) {
    PermissionAuthority authority;
    for (PermissionManifest& manifest : manifests) {
        if (manifest.name == kApplicationManifest) {
            authority.has_application_manifest_ = true;
        }
        // The key is a copy, so the manifest moved in beside it keeps its own name.
        std::string name = manifest.name;
        authority.catalogue_.emplace(std::move(name), std::move(manifest));
    }

    std::vector<WindowPattern> windows;
    for (const std::string& window : capability.windows) {
        auto pattern = WindowPattern::compile(window);
        if (!pattern) {
            return fail(std::move(pattern).error().context(
                fmt::format("capability \"{}\" cannot be resolved", capability.identifier)));
        }
        windows.push_back(std::move(*pattern));
    }

    // "event:allow-listen" is looked up as "allow-listen" in the manifest "event";
    // "allow-broker-url" has no colon and is looked up in the application's manifest.
    for (const std::string& reference : capability.permissions) {
        const std::size_t colon = reference.find(':');
        const std::string_view manifest_name = colon == std::string::npos
                                                   ? kApplicationManifest
                                                   : std::string_view(reference).substr(0, colon);
        const std::string_view identifier = colon == std::string::npos
                                                ? std::string_view(reference)
                                                : std::string_view(reference).substr(colon + 1);
        const auto manifest = authority.catalogue_.find(manifest_name);
        // Stays null both for an unknown manifest and for an unknown identifier, which end in the
        // same error. Otherwise it points into the catalogue, which must not change while it is in
        // use.
        const Permission* permission = nullptr;
        if (manifest != authority.catalogue_.end()) {
            for (const Permission& candidate : manifest->second.permissions) {
                if (candidate.identifier == identifier) {
                    permission = &candidate;
                }
            }
        }
        if (permission == nullptr) {
            return fail(fmt::format("capability \"{}\" names the unknown permission \"{}\"",
                                    capability.identifier, reference));
        }
        // A command granted twice keeps one entry; nothing is lost, as every entry gets the same
        // windows and origin rule from this one capability.
        authority.resolved_.insert_or_assign(
            permission->command,
            ResolvedPermission{permission->command, windows, capability.local_only});
    }
    return authority;
}

// Tests command, window and origin in that order, and the first that fails determines the error.
Status PermissionAuthority::check(std::string_view command, std::string_view window_label,
                                  std::string_view origin) const {
    const auto entry = resolved_.find(command);
    if (entry == resolved_.end()) {
        return fail(fmt::format("command \"{}\" is not allowed", short_prefix(command)));
    }
    const auto& windows = entry->second.windows;
    // With no window patterns this is false, so a capability without windows grants nothing.
    const bool window_allowed = std::any_of(windows.begin(), windows.end(),
                                            [&](const auto& w) { return w.matches(window_label); });
    if (!window_allowed) {
        return fail(fmt::format("command \"{}\" is not allowed in the window \"{}\"",
                                short_prefix(command), short_prefix(window_label)));
    }
    // The origin must equal kPageOrigin exactly; it is not consulted when the capability is not
    // local-only.
    if (entry->second.local_only && origin != kPageOrigin) {
        return fail(fmt::format("command \"{}\" is not allowed from the origin \"{}\"",
                                short_prefix(command), short_prefix(origin)));
    }
    return {};
}

}  // namespace tsl::app::web
