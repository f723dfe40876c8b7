#include "app/desktop/page_server.h"

#include "app/web/content_security_policy.h"
#include "common/log.h"
#include "platform/desktop/page_request.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace tsl::app::desktop {

using platform::desktop::content_type_for;
using platform::desktop::kPageScheme;
using platform::desktop::served_path_for;
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

PageServer::PageServer(app::web::EmbeddedPage page, std::string configured_policy)
    : page_(std::move(page)), configured_policy_(std::move(configured_policy)) {}

void PageServer::register_on(WebKitWebContext* context) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &PageServer::on_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageServer::on_request(WebKitURISchemeRequest* request, void* self) noexcept {
    try {
        static_cast<PageServer*>(self)->serve(request);
    } catch (...) {
        finish_not_found(request, "the page file could not be served");
    }
}

void PageServer::serve(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    auto path = served_path_for(uri);
    if (!path) {
        finish_not_found(request, path.error().message());
        return;
    }
    const app::web::EmbeddedFile* file = app::web::find_embedded_file(page_, *path);
    if (file == nullptr) {
        finish_not_found(request, *path + " is not a page file");
        return;
    }
    auto content = app::web::decompress_embedded_file(*file);
    if (!content) {
        log::error("[app] {}", content.error());
        finish_not_found(request, content.error().message());
        return;
    }

    // The stream owns a copy of the bytes; it frees them when WebKit is done with it.
    const gsize size = content->size();
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(content->data(), size),
                                                               static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    const std::string type(content_type_for(*path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy = app::web::served_content_security_policy(
        configured_policy_, app::web::script_hashes_for(page_, *path));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace tsl::app::desktop
