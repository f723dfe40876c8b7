/*
 * Shows a page in a WebKitGTK view and routes what WebKit reports to the callbacks held in a
 * WebViewSpec. The constructor works from the inside out: profile folders, web context with its
 * scheme, content manager with scripts and message channel, and last the view that is built from
 * them. After that WebKit drives the code through static callbacks, which get the object back from
 * their user data pointer. Once the widget is destroyed a flag turns load, evaluate_script and uri
 * into harmless no-ops, though the object itself lives on.
 */
#include "platform/desktop/gtk/gtk_web_view.h"

#include "platform/desktop/gtk/display_capabilities.h"
#include "platform/desktop/gtk/script_reply.h"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>

namespace tsl::platform::desktop::gtk {
namespace {

// Lets a unique_ptr drop a GObject reference, also when the constructor is left by an exception.
struct GObjectUnref {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};

// Base "/data" and profile "app" give "/data/app/webview"; the profile name is joined as it
// stands.
std::string profile_folder(const char* base, const std::string& profile) {
    return std::string(base) + "/" + profile + "/webview";
}

// The caller owns the returned reference and must release it.
WebKitSettings* make_view_settings(const WebViewSpec& spec) {
    WebKitSettings* settings = webkit_settings_new();
    // Without shared GPU buffers acceleration is switched off; otherwise WebKit's own policy stays
    // in force.
    if (!display_shares_gpu_buffers()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_enable_javascript(settings, spec.scripts_enabled);
    webkit_settings_set_enable_developer_extras(settings, spec.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    return settings;
}

// Ends the request as a failed load carrying this text, not as a page with an error status. WebKit
// does not take over the error, so it is freed here.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
    // The stream owns a copy of the bytes; it frees them when WebKit is done with it.
    const gsize size = answer.body.size();
    // The copy is needed because WebKit reads the stream after this function has returned, when
    // the answer may be gone. For an empty body g_memdup2 gives null, which with length 0 makes an
    // empty stream.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(answer.body.data(), size),
                                                               static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending keeps repeated names: two entries with the same name both reach the page.
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the references made above; the request and the response hold their own for
    // as long as they need them.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

GtkWebView::GtkWebView(WebViewSpec spec) : spec_(std::move(spec)) {
    // A normal persistent profile under the per-user data and cache folders.
    const std::string data_dir = profile_folder(g_get_user_data_dir(), spec_.profile);
    const std::string cache_dir = profile_folder(g_get_user_cache_dir(), spec_.profile);
    // The profile's folders, and the program's own above them, are this user's alone; made here
    // before WebKit makes the missing ones open to everyone. Should this fail, WebKit tries again.
    for (const std::string& folder : {data_dir, cache_dir}) {
        (void)g_mkdir_with_parents(folder.c_str(), 0700);
    }
    // The context takes its own reference to the manager, so this one can end with the
    // constructor.
    std::unique_ptr<WebKitWebsiteDataManager, GObjectUnref> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data_manager.get());
    webkit_web_context_register_uri_scheme(context_, spec_.scheme.c_str(),
                                           &GtkWebView::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Pages of the scheme count as a secure origin, and the next call lets requests to it take
    // part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, spec_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, spec_.scheme.c_str());

    content_ = webkit_user_content_manager_new();
    // WebKit reads this list up to the null entry. Scripts run only in the top frame of pages
    // matching the pattern, before the document's own scripts.
    const char* const allow_list[] = {spec_.inject_on.c_str(), nullptr};
    for (const std::string& source : spec_.injected_scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_, user_script);
        webkit_user_script_unref(user_script);
    }
    // The channel is the signal's detail: a channel "ipc" gives
    // "script-message-with-reply-received::ipc". It must equal the name registered below, and the
    // handler is connected first so that no message arrives unheard.
    const std::string signal = "script-message-with-reply-received::" + spec_.message_channel;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, spec_.message_channel.c_str(), nullptr);

    std::unique_ptr<WebKitSettings, GObjectUnref> settings(make_view_settings(spec_));
    // The context and the content manager can only be given at construction, hence g_object_new
    // with properties instead of setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content_, "settings",
                                         settings.get(), nullptr));
    // Held here as well as by the window the view is put in.
    g_object_ref_sink(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);
    install_drop_and_window_guard(view_, spec_.takes_dropped_files);
}

// Handlers go first: the window may still hold the view, and a later signal would reach a deleted
// object. The pointers are valid even after the widget was destroyed, because this object kept its
// own references.
GtkWebView::~GtkWebView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
}

void GtkWebView::load(const std::string& uri) {
    if (!gone_) {
        webkit_web_view_load_uri(view_, uri.c_str());
    }
}

// Fire and forget: with no callback given, the script's result and its errors are dropped.
void GtkWebView::evaluate_script(const std::string& script) {
    if (!gone_) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

// WebKit returns null while nothing has been loaded; that and a destroyed view both give an empty
// string.
std::string GtkWebView::uri() const {
    const char* uri = gone_ ? nullptr : webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

// Asks the spec's serve callback for the URI and finishes the request with its response or its
// not_found text. An exception becomes a not-found error too, so the page is not left waiting.
void GtkWebView::on_scheme_request(WebKitURISchemeRequest* request, void* self) noexcept {
    auto& view = *static_cast<GtkWebView*>(self);
    try {
        const SchemeAnswer answer = view.spec_.serve(webkit_uri_scheme_request_get_uri(request));
        if (answer.response) {
            finish_with(request, *answer.response);
        } else {
            finish_not_found(request, answer.not_found);
        }
    } catch (...) {
        finish_not_found(request, "the request could not be answered");
    }
}

// Passes a page message on with a reply object that the handler may keep and answer later.
gboolean GtkWebView::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, void* self) noexcept {
    auto& view = *static_cast<GtkWebView*>(self);
    // The reply is answered exactly once; if handling fails half-way its destructor answers the
    // fallback.
    try {
        auto pending = std::make_shared<GtkScriptReply>(reply, jsc_value_get_context(value),
                                                        view.spec_.unanswered_reply);
        // Stays empty for a message that is not a string: the number 5 arrives as no text, the
        // string "5" as text.
        std::optional<std::string> text;
        if (jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            text.emplace(raw);
            g_free(raw);
        }
        view.spec_.on_message(std::move(text), std::move(pending));
    } catch (...) {
        // The handler reports its own failures; nothing may leave a GLib callback.
    }
    // Tells WebKit that the reply is taken care of, also after an exception.
    return TRUE;
}

void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* self) noexcept {
    auto& view = *static_cast<GtkWebView*>(self);
    // Committed is the point where the new document replaces the old one; the other load stages
    // are ignored.
    if (event == WEBKIT_LOAD_COMMITTED && view.spec_.on_document_committed) {
        view.spec_.on_document_committed();
    }
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, void* self) noexcept {
    auto& view = *static_cast<GtkWebView*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Refusal is the starting point: a null URI or a throwing callback ends in ignore, and
            // only a true from allows_navigation lets the load go on.
            bool allowed = false;
            try {
                allowed = uri != nullptr && view.spec_.allows_navigation(uri);
            } catch (...) {
                allowed = false;
            }
            if (allowed) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return FALSE;  // the default: show what the scheme served
    }
    return FALSE;
}

// Keeps the latest press because a window move started later must name its button, root position
// and time to the window manager. Each press overwrites the one before.
gboolean GtkWebView::on_button_press(GtkWidget*, GdkEventButton* event, void* self) noexcept {
    auto& view = *static_cast<GtkWebView*>(self);
    view.last_press_ = {event->button, event->x_root, event->y_root, event->time, true};
    return FALSE;  // the page sees the press as usual
}

// The memory outlives this signal thanks to the reference held here, so the flag, not the pointer,
// tells whether the view is usable.
void GtkWebView::on_destroy(GtkWidget*, void* self) noexcept {
    static_cast<GtkWebView*>(self)->gone_ = true;
}

}  // namespace tsl::platform::desktop::gtk
