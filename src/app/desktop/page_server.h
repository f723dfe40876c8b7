#pragma once
// Serves the embedded page on the "tessaline" scheme: every request is answered from the page
// table in memory (decompressed on demand), with the content security policy and the hashes for
// that file as a response header. Registers the scheme as secure and CORS-enabled, so the page is
// a secure context with the origin "tessaline://app". Event-loop thread only.
#include "app/web/embedded_page.h"

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace tsl::app::desktop {

class PageServer {
public:
    /// Keeps a copy of the descriptor (the file contents stay in the program's table).
    /// `configured_policy` is the policy as configured.
    PageServer(app::web::EmbeddedPage page, std::string configured_policy);

    /// Registers the scheme on `context`; the server must outlive the context.
    void register_on(WebKitWebContext* context);

private:
    static void on_request(WebKitURISchemeRequest* request, void* self) noexcept;
    void serve(WebKitURISchemeRequest* request);

    app::web::EmbeddedPage page_;
    std::string configured_policy_;
};

}  // namespace tsl::app::desktop
