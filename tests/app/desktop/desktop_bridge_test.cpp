// The host's pure pieces: which page file an address names, content types and origins, the call
// and reply texts of the bridge, the event script, and the page's listener book-keeping.
#include "app/desktop/bridge_message.h"
#include "app/desktop/event_subscriptions.h"
#include "common/text.h"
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
        // Bytes outside UTF-8 travel only in the arguments of the commands that carry paths.
        {R"({"cmd":"save_audio_preferences","args":{"preferences":{"inputDevice":"Mic \udce9"}}})",
         "the page's call is not JSON"},
        {R"({"cmd":"save_hotkey_preferences","args":{"preferences":{"\udce9":"x"}}})",
         "the page's call is not JSON"},
        {R"({"cmd":"log_\udce9","args":{}})", "the page's call is not JSON"},
        {R"({"cmd":"capture_state","args":{},"note":"\udcff"})", "the page's call is not JSON"},
        // Half of a surrogate pair, as a text cut between its two halves leaves it.
        {R"({"cmd":"log_from_webview","args":{"msg":"\ud83d"}})", "the page's call is not JSON"},
        {"{\"cmd\":\"log_from_webview\",\"args\":{\"msg\":\"\xE9\"}}",
         "the page's call is not JSON"},
        {R"({"cmd":7,"args":{"n":1e999}})", "the page's call is not JSON"},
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
    // A huge command name comes back as its start only.
    const std::string long_name(100'000, 'x');
    const auto long_call = parse_bridge_call(R"({"cmd":")" + long_name + R"(","args":[]})");
    ASSERT_FALSE(long_call);
    EXPECT_EQ(long_call.error().message(),
              "the arguments of " + long_name.substr(0, 64) + "… are not an object");

    // Arguments nested past the bound never reach the host's operations, which print them; the
    // argument object is level 1, so 127 arrays inside it are the deepest call read.
    const auto arrays = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_TRUE(parse_bridge_call(R"({"cmd":"emit","args":{"payload":)" + arrays(127) + "}}"));
    for (const std::string& message :
         {R"({"cmd":"emit","args":{"payload":)" + arrays(128) + "}}",
          R"({"cmd":"emit","args":{"payload":)" + arrays(30'000) + "}}",
          R"({"args":{"payload":)" + arrays(30'000) + R"(},"cmd":"emit"})"}) {
        const auto nested = parse_bridge_call(message);
        ASSERT_FALSE(nested);
        EXPECT_EQ(nested.error().message(), "the arguments of emit nest deeper than 128 levels");
    }
    // Read to the end at any depth: what follows still decides.
    const std::string deep_then_broken =
        R"({"cmd":"emit","args":{"payload":)" + arrays(30'000) + "}";
    EXPECT_EQ(parse_bridge_call(deep_then_broken).error().message(), "the page's call is not JSON");
    EXPECT_EQ(parse_bridge_call(arrays(30'000)).error().message(),
              "the page's call names no command");
}

// The first string in `node` that is not UTF-8, or nothing.
std::string text_outside_utf8(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::String && !is_valid_utf8(node.text)) {
        return node.text;
    }
    for (const JsonNode& item : node.items) {
        if (auto text = text_outside_utf8(item); !text.empty()) {
            return text;
        }
    }
    for (const JsonMember& member : node.members) {
        if (auto text = text_outside_utf8(member.value); !text.empty()) {
            return text;
        }
    }
    return {};
}

// The commands that carry file and folder paths take them with the bytes of names that are not
// UTF-8, written as byte escapes, wherever their records hold a path.
TEST(BridgeMessage, PathsThatAreNotUtf8ReachTheCommandsThatTakePaths) {
    struct Case {
        const char* message;
        const char* path;
    };
    const Case cases[] = {
        {R"({"cmd":"read_kb_source","args":{"spec":{"id":"a","label":"A","type":"folder",)"
         R"("path":"/n/caf\udce9"}}})",
         "/n/caf\xE9"},
        {R"({"cmd":"validate_kb_sources","args":{"specs":[["a","A","folder","/n/\udcff"]]}})",
         "/n/\xFF"},
        {R"({"cmd":"save_kb_sources","args":{"sources":[],"released":["/n/\udc80x"]}})",
         "/n/\x80x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto call = parse_bridge_call(c.message);
        ASSERT_TRUE(call) << call.error().message();
        ASSERT_NE(call->written_args, nullptr);
        EXPECT_EQ(text_outside_utf8(*call->written_args), c.path);
        EXPECT_EQ(json_node_from(call->args).map(text_outside_utf8).value_or(""), c.path);
    }
    // A byte-order mark before the call is passed over.
    const auto marked = parse_bridge_call("\xEF\xBB\xBF{\"cmd\":\"capture_state\"}");
    ASSERT_TRUE(marked) << marked.error().message();
    EXPECT_EQ(marked->command, "capture_state");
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
