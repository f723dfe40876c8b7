/*
 * Turns a request address into a page file's decompressed body and headers, or into a not-found
 * text. serve is the entry and wraps answer, which stops at the first step that fails: the
 * address, the table lookup or the decompression. No result is kept, so a repeated request
 * decompresses its file again.
 */
#include "app/desktop/page_server.h"

#include "app/web/content_security_policy.h"
#include "common/log.h"
#include "platform/desktop/page_request.h"

namespace tsl::app::desktop {

using platform::desktop::content_type_for;
using platform::desktop::SchemeAnswer;
using platform::desktop::served_path_for;
namespace {

SchemeAnswer not_found(std::string text) {
    SchemeAnswer answer;
    answer.not_found = std::move(text);
    return answer;
}

}  // namespace

PageServer::PageServer(app::web::EmbeddedPage page, std::string configured_policy)
    : page_(std::move(page)), configured_policy_(std::move(configured_policy)) {}

SchemeAnswer PageServer::serve(std::string_view uri) const noexcept {
    try {
        // An exception leaving a noexcept function would end the process, so what answer throws
        // becomes a not-found answer.
        return answer(uri);
    } catch (...) {
        return not_found("the page file could not be served");
    }
}

SchemeAnswer PageServer::answer(std::string_view uri) const {
    auto path = served_path_for(uri);
    if (!path) {
        return not_found(path.error().message());
    }
    const app::web::EmbeddedFile* file = app::web::find_embedded_file(page_, *path);
    if (file == nullptr) {
        return not_found(*path + " is not a page file");
    }
    auto content = app::web::decompress_embedded_file(*file);
    if (!content) {
        // The file is in the table but its content is unusable, so this failure is also logged;
        // the two refusals above only answer the request.
        log::error("[app] {}", content.error());
        return not_found(content.error().message());
    }
    platform::desktop::SchemeResponse response;
    response.body = std::move(*content);
    response.content_type = std::string(content_type_for(*path));
    // The policy is put together per path because the script hashes differ by file. content_type
    // must be set before this list copies it.
    response.headers = {
        {"Content-Security-Policy",
         app::web::served_content_security_policy(configured_policy_,
                                                  app::web::script_hashes_for(page_, *path))},
        {"Content-Type", response.content_type},
    };
    SchemeAnswer answer;
    answer.response = std::move(response);
    return answer;
}

}  // namespace tsl::app::desktop
