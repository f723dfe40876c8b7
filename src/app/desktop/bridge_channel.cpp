// The page bridge on the native side: the injected scripts, and the "tessaline" script message
// handler that answers each call. A call passes the permission table first (command, window
// label, page origin); only then does a host operation run or the call reach the command
// dispatcher. Nothing here logs a call's arguments.
#include "app/web/command_permissions.h"
#include "common/log.h"
#include "app/desktop/bridge_message.h"
#include "app/desktop/desktop_host_impl.h"
#include "platform/desktop/page_request.h"

#include <fmt/format.h>

#include <memory>

namespace tsl::app::desktop {

using platform::desktop::kPageHost;
using platform::desktop::kPageScheme;
using platform::desktop::origin_of;
namespace {

constexpr const char* kChannelName = "tessaline";

/// One call's reply handle. Answered once on the event-loop thread; a call whose responder is
/// dropped unanswered is rejected there too.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (reply_ == nullptr) {
            return;
        }
        // May run on any thread: hand the unanswered reply to the event loop.
        struct Dropped {
            WebKitScriptMessageReply* reply;
            JSCContext* js;
        };
        g_idle_add(
            [](void* data) -> gboolean {
                auto* dropped = static_cast<Dropped*>(data);
                answer_now(dropped->reply, dropped->js,
                           reply_error("the command ended without an answer"));
                delete dropped;
                return G_SOURCE_REMOVE;
            },
            new Dropped{std::exchange(reply_, nullptr), std::exchange(js_, nullptr)});
    }

    /// Event-loop thread only.
    void answer(const std::string& envelope) {
        if (reply_ != nullptr) {
            answer_now(std::exchange(reply_, nullptr), std::exchange(js_, nullptr), envelope);
        }
    }

private:
    static void answer_now(WebKitScriptMessageReply* reply, JSCContext* js,
                           const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(js, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
};

using PendingReplyPtr = std::shared_ptr<PendingReply>;

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer_later(DesktopHost::Impl& impl, const PendingReplyPtr& pending, std::string envelope) {
    // Through the queue, so an event emitted before this answer reaches the page first.
    const Status posted =
        impl.queue.post([pending, envelope = std::move(envelope)] { pending->answer(envelope); });
    if (!posted) {
        pending->answer(reply_error(posted.error().message()));
    }
}

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

/// The host's own operations. Returns the reply envelope.
std::string run_host_operation(DesktopHost::Impl& impl, const BridgeCall& call) {
    using namespace app::web;
    if (call.command == kHostAppVersion) {
        return reply_ok(json_string_literal(impl.context.config.version));
    }
    if (call.command == kHostEventListen || call.command == kHostEventUnlisten) {
        const auto event = string_arg(call.args, "event");
        if (!event || !app::is_valid_event_name(*event)) {
            return reply_error(app::invalid_event_name(event.value_or("")).message());
        }
        if (call.command == kHostEventListen) {
            return reply_ok(std::to_string(impl.subscriptions.listen(*event)));
        }
        const auto id = call.args.find("id");
        if (id != call.args.end() && id->is_number_unsigned()) {
            impl.subscriptions.unlisten(*event, id->get<std::uint64_t>());
        }
        return reply_ok("null");
    }
    if (call.command == kHostEventEmit || call.command == kHostEventEmitTo) {
        const auto event = string_arg(call.args, "event");
        if (!event || !app::is_valid_event_name(*event)) {
            return reply_error(app::invalid_event_name(event.value_or("")).message());
        }
        const auto target = string_arg(call.args, "target");
        if (call.command == kHostEventEmitTo && target != impl.window_label) {
            return reply_ok("null");  // no such target: nobody hears it
        }
        const auto payload = call.args.find("payload");
        std::string payload_text =
            payload == call.args.end() ? std::string("null") : json_text(*payload);
        impl.queue.post([&impl, name = *event, text = std::move(payload_text)] {
            impl.deliver_event(name, text);
        });
        return reply_ok("null");
    }
    if (call.command == kHostStartDragging) {
        if (impl.window == nullptr || !impl.last_press.valid) {
            return reply_error("no pointer press to start a window move from");
        }
        const PointerPress& press = impl.last_press;
        gtk_window_begin_move_drag(GTK_WINDOW(impl.window), static_cast<gint>(press.button),
                                   static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                                   press.time);
        return reply_ok("null");
    }
    return reply_error(app::command_not_found(call.command));
}

void handle_call(DesktopHost::Impl& impl, JSCValue* value, const PendingReplyPtr& pending) {
    if (!jsc_value_is_string(value)) {
        pending->answer(reply_error("the page's call is not text"));
        return;
    }
    char* raw = jsc_value_to_string(value);
    auto call = parse_bridge_call(raw);
    g_free(raw);
    if (!call) {
        pending->answer(reply_error(call.error().message()));
        return;
    }
    const char* uri = impl.view != nullptr ? webkit_web_view_get_uri(impl.view) : nullptr;
    const std::string origin = origin_of(uri != nullptr ? uri : "");
    const Status allowed = impl.context.permissions.check(call->command, impl.window_label, origin);
    if (!allowed) {
        pending->answer(reply_error(allowed.error().message()));
        return;
    }
    if (call->command.starts_with("host:")) {
        pending->answer(run_host_operation(impl, *call));
        return;
    }

    auto host = impl.self.lock();
    if (!host) {
        pending->answer(reply_error("the application is shutting down"));
        return;
    }
    app::CommandCall command{call->command, std::move(call->args), {}, host};
    // `impl` lives as long as its host; the responder reaches it only while the host is alive.
    command.respond = [weak = impl.self, impl_ptr = &impl, pending](app::CommandResult result) {
        const auto alive = weak.lock();
        if (!alive) {
            return;  // the host is gone; the dropped reply is rejected by its destructor
        }
        std::string envelope = result ? reply_ok(*result) : reply_error(result.error());
        answer_later(*impl_ptr, pending, std::move(envelope));
    };
    if (!impl.options.commands(command)) {
        pending->answer(reply_error(app::command_not_found(call->command)));
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    void* data) noexcept {
    auto& impl = *static_cast<DesktopHost::Impl*>(data);
    // The pending reply is answered exactly once; if handling fails half-way its destructor
    // rejects the call.
    try {
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        handle_call(impl, value, pending);
    } catch (const std::exception& e) {
        log::error("[app] a page call failed inside the host: {}", e.what());
    } catch (...) {
        log::error("[app] a page call failed inside the host");
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* data) noexcept {
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: its listeners start from nothing.
        static_cast<DesktopHost::Impl*>(data)->subscriptions.reset();
    }
}

}  // namespace

void install_bridge(DesktopHost::Impl& impl, const app::web::EmbeddedPage& page) {
    const std::string allow = fmt::format("{}://{}/*", kPageScheme, kPageHost);
    const char* const allow_list[] = {allow.c_str(), nullptr};
    for (const app::web::InjectedScript& script : page.injected_scripts) {
        const std::string source(script.source);
        WebKitUserScript* user_script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(impl.content, user_script);
        webkit_user_script_unref(user_script);
    }
    const std::string signal = fmt::format("script-message-with-reply-received::{}", kChannelName);
    g_signal_connect(impl.content, signal.c_str(), G_CALLBACK(on_message), &impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(impl.content,
                                                                           kChannelName, nullptr);
}

void install_load_tracking(DesktopHost::Impl& impl) {
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);
}

}  // namespace tsl::app::desktop
