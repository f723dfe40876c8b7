/*
 * Assembles the application context from compiled-in data, the moved-in page and an optional
 * broker source. Configuration, version, permissions and icon are built in turn, and a version or
 * permission error is thrown as GeneratedContextFailure, so no partly filled context gets out.
 */
#include "app/web/generated_context.h"

namespace tsl::app::web {

AppContext build_generated_context(EmbeddedPage page,
                                   const std::optional<std::string>& broker_source) {
    AppContext context;
    context.config = make_app_config(broker_source);
    // Held on the heap, so the page keeps its address when the context is moved.
    context.page = std::make_unique<EmbeddedPage>(std::move(page));

    auto version = parse_semantic_version(kVersionText);
    if (!version) {
        throw GeneratedContextFailure(render_joined(version.error()));
    }
    context.package = PackageInfo{std::string(kProductName), *version, "",
                                  std::string(kPackageDescription), std::string(kPackageName)};

    std::vector<PermissionManifest> manifests;
    manifests.push_back(make_application_manifest());
    for (PermissionManifest& host : make_host_manifests()) {
        manifests.push_back(std::move(host));
    }
    auto authority = PermissionAuthority::resolve(std::move(manifests), make_default_capability());
    if (!authority) {
        throw GeneratedContextFailure(render_joined(authority.error()));
    }
    context.permissions = std::move(*authority);
    context.default_window_icon = make_default_window_icon();
    return context;
}

// Exceptions pass through here; one that escapes the entry function of a std::thread ends the
// process, so the caller must catch or carry it over.
AppContext generated_context_thread_body(EmbeddedPage page,
                                         const std::optional<std::string>& broker_source) {
    return build_generated_context(std::move(page), broker_source);
}

}  // namespace tsl::app::web
