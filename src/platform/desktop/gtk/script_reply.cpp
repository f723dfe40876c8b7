/*
 * Holds a WebKit reply and its script context until one answer is sent, either by a direct call or
 * by the destructor through an idle callback. Whichever comes first takes both pointers, leaving
 * null for the other.
 */
#include "platform/desktop/gtk/script_reply.h"

#include <utility>

namespace tsl::platform::desktop::gtk {
namespace {

// Uses up the caller's references to the reply and the context, so neither may be touched
// afterwards.
void answer_now(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
}

struct Dropped {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string text;
};

}  // namespace

GtkScriptReply::GtkScriptReply(WebKitScriptMessageReply* reply, JSCContext* js,
                               std::string unanswered)
    : reply_(webkit_script_message_reply_ref(reply)),
      js_(JSC_CONTEXT(g_object_ref(js))),
      unanswered_(std::move(unanswered)) {}

GtkScriptReply::~GtkScriptReply() {
    if (reply_ == nullptr) {
        return;
    }
    // May run on any thread: hand the unanswered reply to the event loop.
    g_idle_add(
        [](void* data) -> gboolean {
            // The callback works only from the heap copy, as the reply object is gone by the time
            // it runs.
            auto* dropped = static_cast<Dropped*>(data);
            answer_now(dropped->reply, dropped->js, dropped->text);
            delete dropped;
            return G_SOURCE_REMOVE;
        },
        new Dropped{std::exchange(reply_, nullptr), std::exchange(js_, nullptr),
                    std::move(unanswered_)});
}

void GtkScriptReply::answer(const std::string& text) {
    if (reply_ != nullptr) {
        // Emptying the members first makes a second answer, and the destructor, do nothing.
        answer_now(std::exchange(reply_, nullptr), std::exchange(js_, nullptr), text);
    }
}

}  // namespace tsl::platform::desktop::gtk
