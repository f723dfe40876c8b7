// The host's pure pieces: which page file an address names, content types and origins, the call
// and reply texts of the bridge, the event script, and the page's listener book-keeping.
#include "app/desktop/bridge_message.h"
#include "app/desktop/event_subscriptions.h"
#include "platform/desktop/page_request.h"

#include <gtest/gtest.h>

namespace tsl::app::desktop {

using platform::desktop::content_type_for;
using platform::desktop::origin_of;
using platform::desktop::served_path_for;
namespace {

TEST(PageRequest, AddressToServedPath) {
    struct Case {
        const char* uri;
        const char* path;  // empty: refused
    };
    const Case cases[] = {
        {"tessaline://app/", "/index.html"},
        {"tessaline://app", "/index.html"},
        {"tessaline://app/index.html", "/index.html"},
        {"tessaline://app/index.html?playbook=manager#top", "/index.html"},
        {"tessaline://app/?playbook=hud", "/index.html"},
        {"tessaline://app/licenses/phosphor-icons-2.1.1-MIT.txt",
         "/licenses/phosphor-icons-2.1.1-MIT.txt"},
        {"tessaline://app/../etc/passwd", ""},
        {"tessaline://app/licenses/../index.html", ""},
        {"tessaline://app/./index.html", ""},
        {"tessaline://app//index.html", ""},
        {"tessaline://app/%2e%2e/secret", ""},
        {"tessaline://app/a\\b", ""},
        {"tessaline://app.example/index.html", ""},
        {"tessaline://app:8080/index.html", ""},
        {"tessaline://other/index.html", ""},
        {"https://app/index.html", ""},
        {"file:///etc/hostname", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto path = served_path_for(c.uri);
        if (std::string(c.path).empty()) {
            EXPECT_FALSE(path) << *path;
        } else {
            ASSERT_TRUE(path) << path.error().message();
            EXPECT_EQ(*path, c.path);
        }
    }
}

TEST(PageRequest, ContentTypesAndOrigins) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/main.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/tokens.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
    // Sources and declarations are text, never something a browser would run.
    EXPECT_EQ(content_type_for("/main.ts"), "text/plain; charset=utf-8");
    EXPECT_EQ(content_type_for("/render.d.ts"), "text/plain; charset=utf-8");

    EXPECT_EQ(origin_of("tessaline://app/index.html?x=1"), "tessaline://app");
    EXPECT_EQ(origin_of("tessaline://app"), "tessaline://app");
    EXPECT_EQ(origin_of("http://127.0.0.1:5099/x"), "http://127.0.0.1:5099");
    EXPECT_EQ(origin_of("about:blank"), "null");
    EXPECT_EQ(origin_of(""), "null");
}

TEST(BridgeMessage, ParsesCallsAndRefusesMalformedOnesWithoutQuotingThem) {
    const auto call =
        parse_bridge_call(R"({"cmd":"set_cloud_stt_consent","args":{"enabled":true}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "set_cloud_stt_consent");
    EXPECT_EQ(call->args, nlohmann::json({{"enabled", true}}));
    EXPECT_EQ(parse_bridge_call(R"({"cmd":"capture_state"})")->args, nlohmann::json::object());
    // The written form keeps a key given twice, which the parsed form has already dropped.
    const auto repeated =
        parse_bridge_call(R"({"cmd":"read_kb_source","args":{"spec":{"id":"a","id":"b"}}})");
    ASSERT_TRUE(repeated);
    ASSERT_NE(repeated->written_args, nullptr);
    ASSERT_EQ(repeated->written_args->members.size(), 1u);
    EXPECT_EQ(repeated->written_args->members[0].value.members.size(), 2u);
    EXPECT_EQ(repeated->args["spec"].size(), 1u);
    EXPECT_EQ(parse_bridge_call(R"({"cmd":"capture_state","args":null})")->args,
              nlohmann::json::object());
    // A folder name that is not UTF-8 comes as byte escapes and reaches the command as its bytes.
    const auto bytes =
        parse_bridge_call(R"({"cmd":"open_kb_document","args":{"path":"/n/caf\udce9.md","n":2}})");
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(bytes->args["path"].get<std::string>(), "/n/caf\xE9.md");
    EXPECT_EQ(bytes->args["n"], 2);
    ASSERT_NE(bytes->written_args, nullptr);
    EXPECT_EQ(bytes->written_args->members[0].value.text, "/n/caf\xE9.md");

    struct Case {
        const char* message;
        const char* error;
    };
    const Case cases[] = {
        {R"({"cmd":"save_provider_credential","args":{"apiKey":"sk-secret"})",
         "the page's call is not JSON"},
        {R"({"cmd":"native_clock_sample","args":{"n":1e999}})", "the page's call is not JSON"},
        {R"({"cmd":"open_kb_document","args":{"path":"\udc7f"}})", "the page's call is not JSON"},
        {R"({"args":{"apiKey":"sk-secret"}})", "the page's call names no command"},
        {R"({"cmd":7})", "the page's call names no command"},
        {R"(["cmd"])", "the page's call names no command"},
        {R"({"cmd":"save_provider_credential","args":["sk-secret"]})",
         "the arguments of save_provider_credential are not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto parsed = parse_bridge_call(c.message);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), c.error);
    }

    // Arguments nested past the bound never reach the host's operations, which print them.
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    const auto nested = parse_bridge_call(R"({"cmd":"emit","args":{"payload":)" + deep + "}}");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message(), "the arguments of emit nest deeper than 128 levels");
}

TEST(BridgeMessage, RepliesAndEventScripts) {
    EXPECT_EQ(reply_ok(R"({"monotonicNs":42})"), R"({"ok":{"monotonicNs":42}})");
    EXPECT_EQ(reply_ok("null"), R"({"ok":null})");
    EXPECT_EQ(reply_error("say \"no\"\n"), R"({"err":"say \"no\"\n"})");
    // Invalid UTF-8 is replaced, so the reply stays valid JSON.
    EXPECT_EQ(reply_error("bad \xff byte"), "{\"err\":\"bad \xef\xbf\xbd byte\"}");

    // The payload travels as a string literal: quotes and line separators cannot end it.
    const std::string script =
        event_delivery_script("capture-state", "{\"text\":\"\\\"); alert(1); (\\\"\"}");
    EXPECT_EQ(script,
              "(() => { const b = globalThis.__tessaline; const d = b && "
              "b[Symbol.for(\"tessaline.deliver\")]; if (d) d(\"capture-state\", "
              "\"{\\\"text\\\":\\\"\\\\\\\"); alert(1); (\\\\\\\"\\\"}\"); })();");
}

TEST(EventSubscriptions, ListenUnlistenAndReset) {
    EventSubscriptions subscriptions;
    EXPECT_FALSE(subscriptions.has_listeners("capture-state"));
    const auto first = subscriptions.listen("capture-state");
    const auto second = subscriptions.listen("capture-state");
    EXPECT_NE(first, second);
    EXPECT_FALSE(subscriptions.unlisten("capture-state", 999));
    EXPECT_FALSE(subscriptions.unlisten("hotkey", first));  // an id of another event
    EXPECT_TRUE(subscriptions.unlisten("capture-state", first));
    EXPECT_FALSE(subscriptions.unlisten("capture-state", first));
    EXPECT_TRUE(subscriptions.has_listeners("capture-state"));
    EXPECT_TRUE(subscriptions.unlisten("capture-state", second));
    EXPECT_FALSE(subscriptions.has_listeners("capture-state"));

    subscriptions.listen("hotkey");
    subscriptions.reset();
    EXPECT_FALSE(subscriptions.has_listeners("hotkey"));
    // Ids of the replaced page are never handed out again.
    EXPECT_GT(subscriptions.listen("hotkey"), second);
}

}  // namespace
}  // namespace tsl::app::desktop
