#pragma once
// Serves the embedded page on the "tessaline" scheme: every request is answered from the page
// table in memory (decompressed on demand), with the content security policy and the hashes for
// that file as a response header. The web view registers the scheme as secure and CORS-enabled,
// so the page is a secure context with the origin "tessaline://app". Event-loop thread only.
#include "app/web/embedded_page.h"
#include "platform/desktop/desktop_layer.h"

#include <string>
#include <string_view>

namespace tsl::app::desktop {

class PageServer {
public:
    /// Keeps a copy of the descriptor (the file contents stay in the program's table).
    /// `configured_policy` is the policy as configured.
    PageServer(app::web::EmbeddedPage page, std::string configured_policy);

    /// The answer to one request for `uri`.
    platform::desktop::SchemeAnswer serve(std::string_view uri) const noexcept;

private:
    platform::desktop::SchemeAnswer answer(std::string_view uri) const;

    app::web::EmbeddedPage page_;
    std::string configured_policy_;
};

}  // namespace tsl::app::desktop
