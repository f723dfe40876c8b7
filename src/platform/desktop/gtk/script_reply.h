#pragma once
// One script message's reply handle. Answered once on the event-loop thread; dropped unanswered
// on any thread, it hands its fallback answer to the event loop.
#include "platform/desktop/desktop_layer.h"

#include <webkit2/webkit2.h>

#include <string>

namespace tsl::platform::desktop::gtk {

class GtkScriptReply final : public ScriptReply {
public:
    GtkScriptReply(WebKitScriptMessageReply* reply, JSCContext* js, std::string unanswered);
    ~GtkScriptReply() override;
    GtkScriptReply(const GtkScriptReply&) = delete;
    GtkScriptReply& operator=(const GtkScriptReply&) = delete;

    void answer(const std::string& text) override;

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::string unanswered_;
};

}  // namespace tsl::platform::desktop::gtk
