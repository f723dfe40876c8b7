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

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tsl::app::desktop {

using platform::desktop::kPageHost;
using platform::desktop::kPageScheme;
using platform::desktop::origin_of;
namespace {

constexpr const char* kChannelName = "tessaline";

using platform::desktop::ScriptReplyPtr;

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer_later(DesktopHost::Impl& impl, const ScriptReplyPtr& pending, std::string envelope) {
    // Through the queue, so an event emitted before this answer reaches the page first.
    const Status posted =
        impl.post([pending, envelope = std::move(envelope)] { pending->answer(envelope); });
    // The loop has ended. Only its own thread may touch the view: a command that ends on another
    // one (a call still running at the exit) lets the reply go, and the reply hands its rejection
    // to the loop's queue itself.
    if (!posted && impl.on_loop_thread()) {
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
        (void)impl.post([&impl, name = *event, text = std::move(payload_text)] {
            impl.deliver_event(name, text);
        });
        return reply_ok("null");
    }
    if (call.command == kHostStartDragging) {
        if (impl.window == nullptr || !impl.window_alive.load() ||
            !impl.window->begin_move_drag()) {
            return reply_error("no pointer press to start a window move from");
        }
        return reply_ok("null");
    }
    return reply_error(app::command_not_found(call.command));
}

void handle_call(DesktopHost::Impl& impl, const std::optional<std::string>& text,
                 const ScriptReplyPtr& pending) {
    if (!text) {
        pending->answer(reply_error("the page's call is not text"));
        return;
    }
    auto call = parse_bridge_call(*text);
    if (!call) {
        pending->answer(reply_error(call.error().message()));
        return;
    }
    const std::string origin = origin_of(impl.view != nullptr ? impl.view->uri() : "");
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
    app::CommandCall command{
        call->command, std::move(call->args), {}, host, std::move(call->written_args)};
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

void on_message(DesktopHost::Impl& impl, std::optional<std::string> text,
                ScriptReplyPtr pending) noexcept {
    // The pending reply is answered exactly once; if handling fails half-way the layer rejects
    // the call when the last holder lets go of it.
    try {
        handle_call(impl, text, pending);
    } catch (const std::exception& e) {
        log::error("[app] a page call failed inside the host: {}", e.what());
    } catch (...) {
        log::error("[app] a page call failed inside the host");
    }
}

}  // namespace

void add_bridge_to(platform::desktop::WebViewSpec& spec, DesktopHost::Impl& impl,
                   const app::web::EmbeddedPage& page) {
    for (const app::web::InjectedScript& script : page.injected_scripts) {
        spec.injected_scripts.emplace_back(script.source);
    }
    spec.inject_on = fmt::format("{}://{}/*", kPageScheme, kPageHost);
    spec.message_channel = kChannelName;
    spec.on_message = [&impl](std::optional<std::string> text, ScriptReplyPtr pending) {
        on_message(impl, std::move(text), std::move(pending));
    };
    spec.unanswered_reply = reply_error("the command ended without an answer");
    // A new document: its listeners start from nothing.
    spec.on_document_committed = [&impl] { impl.subscriptions.reset(); };
}

}  // namespace tsl::app::desktop
