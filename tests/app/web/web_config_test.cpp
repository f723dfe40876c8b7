// The compiled-in configuration against its tables: identity, the window "main", the content
// security policy and how the served policy adds hashes, the permission table and its check.
#include "app/web/app_config.h"
#include "app/web/command_permissions.h"
#include "app/web/content_security_policy.h"
#include "app/web/external_broker_source.h"
#include "app/web/generated_context.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tsl::app::web {
namespace {

TEST(AppConfig, ContentSecurityPolicyIsExactlyAsConfigured) {
    const std::string expected =
        "default-src 'self'; connect-src 'self' ws://localhost:* ws://127.0.0.1:* ws://[::1]:* "
        "http://localhost:* http://127.0.0.1:* http://[::1]:*";
    EXPECT_EQ(make_app_config().content_security_policy, expected);
    EXPECT_EQ(expected.size(), 138u);
}

TEST(AppConfig, AnExternalBrokerIsAdmittedOnlyOverTls) {
    const std::string configured(kContentSecurityPolicy);
    const auto with = [&](std::string_view source) {
        return "default-src 'self'; connect-src 'self' ws://localhost:* ws://127.0.0.1:* "
               "ws://[::1]:* http://localhost:* http://127.0.0.1:* http://[::1]:* " +
               std::string(source);
    };
    const std::string left = "[app] page policy left as configured: TESSALINE_BROKER_URL ";
    const std::string malformed = left + "is not a well-formed wss:// or https:// URL";
    const std::string plain = left +
                              "is plain ws:// or http:// to a host that is not loopback; an "
                              "external broker needs wss:// or https://";
    const std::string loopback = left + "names a loopback broker, which the policy admits already";
    struct Case {
        std::optional<std::string> value;
        std::string policy;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {std::nullopt, configured, std::nullopt},
        {" \t", configured, std::nullopt},
        {"wss://broker.example/ws", with("wss://broker.example"),
         "[app] page policy: connect-src also admits the external broker at wss://broker.example"},
        {" https://Broker.Example:8443/ ", with("wss://broker.example:8443"),
         "[app] page policy: connect-src also admits the external broker at "
         "wss://broker.example:8443"},
        {"wss://[2001:db8::1]:9443/socket?token=abc", with("wss://[2001:db8::1]:9443"),
         "[app] page policy: connect-src also admits the external broker at "
         "wss://[2001:db8::1]:9443"},
        {"wss://10.0.0.5/ws", with("wss://10.0.0.5"),
         "[app] page policy: connect-src also admits the external broker at wss://10.0.0.5"},
        {"ws://broker.example/ws", configured, plain},
        {"http://192.168.1.20:5099", configured, plain},
        {"ws://127.0.0.1:5099/ws", configured, loopback},
        {"http://localhost:5099", configured, loopback},
        {"wss://user:secret@broker.example/ws", configured, malformed},
        {"wss://broker.example;script-src *", configured, malformed},
        {"wss://broker.example /ws", configured, malformed},
        {"wss://broker.example:99999/ws", configured, malformed},
        {"wss://broker.example:0/ws", configured, malformed},
        {"wss:///ws", configured, malformed},
        {"wss://-bad-.example", configured, malformed},
        {"wss://[::1 evil]/ws", configured, malformed},
        {"WSS://broker.example", configured, malformed},
        {"ftp://broker.example", configured, malformed},
        {"broker.example:7000", configured, malformed},
        {"wss://br\xC3\xB6ker.example", configured, malformed},
        {"wss://broker\xFF.example", configured, malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const ExternalBrokerSource decided = external_broker_source(c.value);
        EXPECT_EQ(make_app_config(decided.source).content_security_policy, c.policy);
        EXPECT_EQ(decided.note, c.note);
        if (decided.note && c.value) {
            // The note names an origin at most: never a path, a query or user information.
            EXPECT_EQ(decided.note->find("/ws"), std::string::npos);
            EXPECT_EQ(decided.note->find("secret"), std::string::npos);
            EXPECT_EQ(decided.note->find("token"), std::string::npos);
        }
    }
    // Other policies: the source goes at the end of connect-src, or into a new one made from
    // default-src.
    EXPECT_EQ(policy_with_connect_source("connect-src 'self'; img-src 'self'", "wss://b.example"),
              "connect-src 'self' wss://b.example; img-src 'self'");
    EXPECT_EQ(policy_with_connect_source("default-src 'self' data:", "wss://b.example"),
              "default-src 'self' data:; connect-src 'self' data: wss://b.example");
}

TEST(AppConfig, MainWindowMatchesItsTable) {
    const AppConfig config = make_app_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& w = config.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.content_path, "index.html");
    EXPECT_EQ(w.title, "Tessaline");
    EXPECT_EQ(w.size, (LogicalSize{1280, 800}));
    EXPECT_EQ(w.min_size, (LogicalSize{520, 160}));
    EXPECT_FALSE(w.max_size.has_value());
    EXPECT_FALSE(w.x.has_value() || w.y.has_value() || w.centered);
    struct Flag {
        const char* name;
        bool value;
        bool expected;
    };
    const Flag flags[] = {
        {"created at start", w.create_at_start, true},
        {"maximized", w.maximized, true},
        {"resizable", w.resizable, true},
        {"maximizable", w.maximizable, true},
        {"minimizable", w.minimizable, true},
        {"closable", w.closable, true},
        {"decorations", w.decorations, true},
        {"visible", w.visible, true},
        {"focus", w.focus, true},
        {"focusable", w.focusable, true},
        {"fullscreen", w.fullscreen, false},
        {"transparent", w.transparent, false},
        {"shadow", w.shadow, true},
        {"always on top", w.always_on_top, false},
        {"always on bottom", w.always_on_bottom, false},
        {"all workspaces", w.visible_on_all_workspaces, false},
        {"content protected", w.content_protected, false},
        {"skip taskbar", w.skip_taskbar, false},
        {"zoom keys", w.zoom_hotkeys, false},
        {"browser extensions", w.browser_extensions, false},
        {"incognito", w.incognito, false},
        {"native drop handling", w.native_drop_handling, true},
        {"https scheme", w.https_scheme, false},
        {"scripts", w.scripts_enabled, true},
        {"autofill", w.autofill, true},
        {"developer tools", w.developer_tools, false},
    };
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.value, f.expected);
    }
}

TEST(AppConfig, IdentityAndPackage) {
    const AppContext context = build_generated_context(EmbeddedPage{});
    EXPECT_EQ(context.config.product_name, "Tessaline");
    EXPECT_EQ(context.config.version, "0.4.2");
    EXPECT_EQ(context.config.identifier, "app.tessaline.desktop");
    EXPECT_EQ(context.config.frontend_dist, "../client/src/ui");
    EXPECT_EQ(context.config.icons, std::vector<std::string>{"icons/icon.ico"});
    EXPECT_EQ(context.config.capabilities, std::vector<std::string>{"default"});
    EXPECT_EQ(context.package.name, "Tessaline");
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 4, 2}));
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.package_name, "tessaline-client-native");
}

TEST(AppConfig, SemanticVersionParsing) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {{"0.4.2", true},  {"10.20.30", true}, {"01.2.3", false},
                          {"1.2", false},   {"1.2.3.4", false}, {"1.2.x", false},
                          {"", false},      {"1..3", false},    {"-1.2.3", false},
                          {"1.2.3 ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok);
    }
}

TEST(AppConfig, DefaultWindowIconIsTheMark) {
    const WindowIcon icon = make_default_window_icon();
    ASSERT_EQ(icon.size(), 4096u);
    auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>(y * 32 + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "the rounded corner is transparent";
    const std::uint8_t* background = pixel(4, 16);
    EXPECT_EQ(background[3], 255);
    EXPECT_EQ(background[0], 0x0b);
    const std::uint8_t* arc = pixel(16, 10);  // top of the arc
    EXPECT_GT(arc[2], 0xc0);
    const std::uint8_t* line = pixel(16, 22);  // the horizontal line
    EXPECT_GT(line[0], 0xc0);
    EXPECT_GT(line[1], 0xc0);
}

TEST(ServedPolicy, AddsHashesToScriptSources) {
    struct Case {
        const char* name;
        std::string configured;
        std::vector<std::string> hashes;
        std::string served;
    };
    const Case cases[] = {
        {"configured policy",
         std::string(kContentSecurityPolicy),
         {"'sha256-A'", "'sha256-B'"},
         std::string(kContentSecurityPolicy) + "; script-src 'self' 'sha256-A' 'sha256-B'"},
        {"existing script-src keeps its place",
         "script-src 'self'; img-src data:",
         {"'sha256-A'"},
         "script-src 'self' 'sha256-A'; img-src data:"},
        {"no default-src",
         "connect-src 'self'",
         {"'sha256-A'"},
         "connect-src 'self'; script-src 'self' 'sha256-A'"},
        {"default-src sources are copied",
         "default-src 'self' data:",
         {"'sha256-A'"},
         "default-src 'self' data:; script-src 'self' data: 'sha256-A'"},
        {"no hashes leaves it alone", "default-src 'self' ;  ", {}, "default-src 'self' ;  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(served_content_security_policy(c.configured, c.hashes), c.served);
    }
}

// The application's 31 permissions, as the permission table lists them.
const std::vector<std::pair<std::string, std::string>> kApplicationPermissions = {
    {"allow-activate-provider", "activate_provider"},
    {"allow-broker-url", "broker_url"},
    {"allow-capture-state", "capture_state"},
    {"allow-check-microphone-level", "check_microphone_level"},
    {"allow-cloud-stt-available", "cloud_stt_available"},
    {"allow-complete-provider-handoff", "complete_provider_handoff"},
    {"allow-list-audio-devices", "list_audio_devices"},
    {"allow-load-hotkey-settings", "load_hotkey_settings"},
    {"allow-load-kb-sources", "load_kb_sources"},
    {"allow-load-stt-settings", "load_stt_settings"},
    {"allow-log-from-webview", "log_from_webview"},
    {"allow-native-clock-sample", "native_clock_sample"},
    {"allow-open-kb-document", "open_kb_document"},
    {"allow-pause-capture", "pause_capture"},
    {"allow-pick-kb-folder", "pick_kb_folder"},
    {"allow-provider-status", "provider_status"},
    {"allow-read-kb-source", "read_kb_source"},
    {"allow-remove-provider-credential", "remove_provider_credential"},
    {"allow-resume-capture", "resume_capture"},
    {"allow-save-audio-preferences", "save_audio_preferences"},
    {"allow-save-hotkey-preferences", "save_hotkey_preferences"},
    {"allow-save-kb-sources", "save_kb_sources"},
    {"allow-save-provider-credential", "save_provider_credential"},
    {"allow-save-stt-preferences", "save_stt_preferences"},
    {"allow-selected-playbook", "selected_playbook"},
    {"allow-set-cloud-stt-consent", "set_cloud_stt_consent"},
    {"allow-set-window-mode", "set_window_mode"},
    {"allow-start-capture", "start_capture"},
    {"allow-stop-capture", "stop_capture"},
    {"allow-validate-kb-sources", "validate_kb_sources"},
    {"allow-window-mode", "window_mode"},
};

TEST(Permissions, ApplicationManifestHasOnePermissionPerCommand) {
    const PermissionManifest manifest = make_application_manifest();
    EXPECT_FALSE(manifest.has_default_set);
    ASSERT_EQ(manifest.permissions.size(), kApplicationPermissions.size());
    for (std::size_t i = 0; i < kApplicationPermissions.size(); ++i) {
        SCOPED_TRACE(kApplicationPermissions[i].second);
        EXPECT_EQ(manifest.permissions[i].identifier, kApplicationPermissions[i].first);
        EXPECT_EQ(manifest.permissions[i].command, kApplicationPermissions[i].second);
    }
}

TEST(Permissions, ResolvedTableHas37EntriesForMainAndTheLocalPageOnly) {
    const AppContext context = build_generated_context(EmbeddedPage{});
    EXPECT_TRUE(context.permissions.has_application_manifest());
    std::set<std::string> expected;
    for (const auto& [permission, command] : kApplicationPermissions) {
        expected.insert(command);
    }
    for (const std::string_view host : {kHostAppVersion, kHostEventListen, kHostEventUnlisten,
                                        kHostEventEmit, kHostEventEmitTo, kHostStartDragging}) {
        expected.emplace(host);
    }
    std::set<std::string> resolved;
    for (const auto& [command, entry] : context.permissions.resolved()) {
        SCOPED_TRACE(command);
        resolved.insert(command);
        EXPECT_EQ(entry.command, command);
        ASSERT_EQ(entry.windows.size(), 1u);
        EXPECT_EQ(entry.windows.front().text(), "main");
        EXPECT_TRUE(entry.local_only);
    }
    EXPECT_EQ(resolved.size(), 37u);
    EXPECT_EQ(resolved, expected);
}

TEST(Permissions, CheckRefusesOtherCommandsWindowsAndOrigins) {
    const AppContext context = build_generated_context(EmbeddedPage{});
    struct Case {
        const char* command;
        const char* window;
        const char* origin;
        const char* refusal;  // empty: allowed
    };
    const Case cases[] = {
        {"start_capture", "main", "tessaline://app", ""},
        {"host:window_start_dragging", "main", "tessaline://app", ""},
        {"start_capture", "hud", "tessaline://app",
         "command \"start_capture\" is not allowed in the window \"hud\""},
        {"start_capture", "mainx", "tessaline://app",
         "command \"start_capture\" is not allowed in the window \"mainx\""},
        {"start_capture", "main", "https://example.com",
         "command \"start_capture\" is not allowed from the origin \"https://example.com\""},
        {"start_capture", "main", "tessaline://app.example",
         "command \"start_capture\" is not allowed from the origin \"tessaline://app.example\""},
        {"start_capture", "main", "null",
         "command \"start_capture\" is not allowed from the origin \"null\""},
        {"set_always_on_top", "main", "tessaline://app",
         "command \"set_always_on_top\" is not allowed"},
        {"Start_Capture", "main", "tessaline://app", "command \"Start_Capture\" is not allowed"},
        {"", "main", "tessaline://app", "command \"\" is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.command, c.window, c.origin));
        const Status status = context.permissions.check(c.command, c.window, c.origin);
        if (std::string(c.refusal).empty()) {
            EXPECT_TRUE(status) << status.error().message();
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().message(), c.refusal);
        }
    }
    // A name as long as the page cares to send comes back as its first characters only.
    const Status refused =
        context.permissions.check(std::string(1024 * 1024, 'x'), "main", "tessaline://app");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "command \"" + std::string(64, 'x') + "…\" is not allowed");
}

TEST(Permissions, CapabilityNamingAnUnknownPermissionDoesNotResolve) {
    Capability capability = make_default_capability();
    capability.permissions.push_back("window:allow-set-always-on-top");
    std::vector<PermissionManifest> manifests = {make_application_manifest()};
    for (auto& host : make_host_manifests()) {
        manifests.push_back(host);
    }
    const auto authority = PermissionAuthority::resolve(manifests, capability);
    ASSERT_FALSE(authority);
    EXPECT_EQ(authority.error().message(),
              "capability \"default\" names the unknown permission "
              "\"window:allow-set-always-on-top\"");
}

TEST(Permissions, WindowPatterns) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true}, {"main", "Main", false},     {"main", "main2", false},
        {"main", "mai", false}, {"main*", "main-hud", true}, {"m?in", "main", true},
        {"*", "", true},        {"*a*n", "main", true},      {"a*b*c", "abxc", true},
        {"a*b*c", "acb", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ~ {}", c.pattern, c.label));
        auto pattern = WindowPattern::compile(c.pattern);
        ASSERT_TRUE(pattern);
        EXPECT_EQ(pattern->matches(c.label), c.matches);
    }
    EXPECT_FALSE(WindowPattern::compile(""));
    EXPECT_FALSE(WindowPattern::compile("ma in"));
}

}  // namespace
}  // namespace tsl::app::web
