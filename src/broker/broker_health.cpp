/*
 * Asks the broker on this machine for its health over HTTP and turns the outcome into a Status.
 * The page address supplies both the port to connect to and the query to send, so both public
 * functions parse it.
 */
#include "broker/broker_health.h"

#include "common/url.h"
#include "platform/process/loopback_http_probe.h"

#include <fmt/format.h>

namespace tsl::broker {
namespace {

/// The page address's query ("token=..."), without the fragment that holds the proof key.
std::string_view query_of(std::string_view rest) {
    // The fragment goes first, so a '?' inside it is never taken for the start of the query.
    // Without a '#', find gives npos and the whole text stays.
    rest = rest.substr(0, rest.find('#'));
    const auto mark = rest.find('?');
    return mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
}

}  // namespace

std::string health_request(std::string_view page_url) {
    const auto parsed = parse_url(page_url);
    const std::string_view query = parsed ? query_of(parsed->rest) : std::string_view();
    return fmt::format(
        "GET /health{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
        query.empty() ? "" : "?", query, parsed && parsed->port ? *parsed->port : 0);
}

Status check_broker_answers(std::string_view page_url, std::chrono::milliseconds within) {
    const auto parsed = parse_url(page_url);
    // Refused before any connection is made, so the token goes to no other host, and the port can
    // be dereferenced from here on. The host is compared as text: "localhost" does not pass.
    if (!parsed || !parsed->port || parsed->host != "127.0.0.1") {
        return fail("the broker's address is not one of 127.0.0.1 with a port");
    }
    const auto status =
        platform::process::loopback_http_status(*parsed->port, health_request(page_url), within);
    const auto unanswered = [&](std::string_view reason) {
        return fail(fmt::format("the broker at 127.0.0.1:{} did not answer its health check: {}",
                                *parsed->port, reason));
    };
    if (!status) {
        return unanswered(status.error().message());
    }
    if (*status != 200) {
        return unanswered(fmt::format("it answered {}", *status));
    }
    return {};
}

}  // namespace tsl::broker
