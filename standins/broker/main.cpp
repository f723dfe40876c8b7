// The stand-in suggestion broker: reads its environment, listens on a loopback port, announces
// "TESSALINE_BROKER_READY <address>" on standard output and serves the page's socket until its
// parent is gone or it is stopped. Diagnostics go to standard error.
#include "broker_config.h"
#include "http_stream.h"
#include "parent_watch.h"
#include "socket_server.h"

#include "common/log.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

int main() {
    using namespace tsl;
    std::signal(SIGPIPE, SIG_IGN);
    auto config = standin::load_broker_config([](std::string_view name) {
        const char* value = std::getenv(std::string(name).c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!config) {
        log::error("[broker] cannot start: {:#}", config.error());
        return 2;
    }
    if (config->parent_pid) {
        standin::start_parent_watch(*config->parent_pid);
    }
    standin::init_http();
    boost::asio::io_context io(1);
    std::unique_ptr<standin::SocketServer> server;
    std::shared_ptr<standin::Provider> provider = standin::make_provider(*config);
    try {
        server = std::make_unique<standin::SocketServer>(io, config->listen_port, provider,
                                                         config->token, config->proof_key);
        server->start();
    } catch (const boost::system::system_error& e) {
        log::error("[broker] cannot listen on 127.0.0.1:{}: {}", config->listen_port,
                   e.code().message());
        return 1;
    }
    // The credential is never printed: only whether there is one.
    log::error("[broker] provider {}{}{}, {}", provider->id(),
               config->provider.model.empty() ? "" : " model ", config->provider.model,
               config->provider.credential ? "credential present" : "no credential");
    if (!config->token) {
        log::error(
            "[broker] no TESSALINE_BROKER_TOKEN: sockets are accepted without a token (any "
            "local process may use this broker)");
    }
    std::printf("TESSALINE_BROKER_READY http://127.0.0.1:%u\n",
                static_cast<unsigned>(server->port()));
    std::fflush(stdout);
    // A failure inside one connection's work (memory running out, say) ends that piece of work,
    // never the broker.
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            log::error("[broker] an operation failed: {}", e.what());
        }
    }
    return 0;
}
