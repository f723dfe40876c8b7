#include "app/web/generated_context.h"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <optional>

namespace tsl::app::web {

AppContext build_generated_context(EmbeddedPage page) {
    AppContext context;
    context.config = make_app_config();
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

AppContext generated_context_thread_body(EmbeddedPage page) {
    return build_generated_context(std::move(page));
}

namespace {

struct ThreadJob {
    EmbeddedPage page;
    std::optional<AppContext> context;
    std::string failure;
};

void* run_job(void* raw) noexcept {
    auto* job = static_cast<ThreadJob*>(raw);
    try {
        job->context.emplace(generated_context_thread_body(std::move(job->page)));
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

tl::expected<AppContext, ConfigurationThreadError> build_context_on_configuration_thread(
    EmbeddedPage page) {
    ThreadJob job{std::move(page), std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigurationThreadStackBytes);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, run_job, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        return tl::unexpected(ConfigurationThreadError{
            ConfigurationThreadFailure::ThreadNotStarted, "unable to create thread with 8MiB stack"});
    }
    pthread_setname_np(thread, "tsl-config");
    pthread_join(thread, nullptr);
    if (!job.context) {
        return tl::unexpected(ConfigurationThreadError{
            ConfigurationThreadFailure::BuildFailed,
            fmt::format("the generated application context failed during creation: {}",
                        job.failure)});
    }
    return std::move(*job.context);
}

}  // namespace tsl::app::web
