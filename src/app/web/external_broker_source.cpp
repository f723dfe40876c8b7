/*
 * Decides from one optional text whether the page policy gains an external broker, and splices
 * that source into a policy string. external_broker_source trims, parses and checks the URL, then
 * returns the source with a note, a note alone when it refuses, or neither for blank input.
 * policy_with_connect_source takes such a source and edits the policy in place of rebuilding it.
 */
#include "app/web/external_broker_source.h"

#include "common/text.h"
#include "common/url.h"

#include <fmt/format.h>

namespace tsl::app::web {
namespace {

constexpr std::string_view kVariable = "TESSALINE_BROKER_URL";

// ASCII letters, digits, '-' and '.' alone pass, so a space or ';' in the host can never reach the
// policy text, where it would start a new source or directive.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' ||
        host.back() == '-' || host.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// A filter on characters rather than a full address check: at least one ':' and otherwise hex
// digits, ':' or '.'. That is enough to keep policy separators out.
bool is_ipv6_literal(std::string_view host) {
    if (host.find(':') == std::string_view::npos) {
        return false;
    }
    for (const char c : host) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') {
            return false;
        }
    }
    return true;
}

ExternalBrokerSource left_as_configured(std::string reason) {
    return {std::nullopt, fmt::format("[app] page policy left as configured: {}", reason)};
}

}  // namespace

ExternalBrokerSource external_broker_source(const std::optional<std::string>& value) {
    if (!value || trim(*value).empty()) {
        return {};
    }
    const std::string_view text = trim(*value);
    const auto malformed = [] {
        return left_as_configured(
            fmt::format("{} is not a well-formed wss:// or https:// URL", kVariable));
    };
    if (!is_valid_utf8(text)) {
        return malformed();
    }
    const bool tls = text.starts_with("wss://") || text.starts_with("https://");
    const bool plain = text.starts_with("ws://") || text.starts_with("http://");
    auto url = parse_url(text);
    if (!url || (!tls && !plain)) {
        return malformed();
    }
    // The brackets are looked for in the raw text because url->host is handled without them; they
    // are put back when the source is built.
    const bool bracketed = text.substr(text.find("://") + 3).starts_with('[');
    if (bracketed ? !is_ipv6_literal(url->host) : !is_host_name(url->host)) {
        return malformed();
    }
    // An absent port does not compare equal to 0, so this refuses an explicit port 0 and nothing
    // else.
    if (url->port == 0) {
        return malformed();
    }
    if (plain) {
        if (is_loopback_host(url->host)) {
            return left_as_configured(fmt::format(
                "{} names a loopback broker, which the policy admits already", kVariable));
        }
        return left_as_configured(
            fmt::format("{} is plain ws:// or http:// to a host that is not loopback; an external "
                        "broker needs wss:// or https://",
                        kVariable));
    }
    const std::string host = to_lower_ascii(url->host);
    std::string source =
        bracketed ? fmt::format("wss://[{}]", host) : fmt::format("wss://{}", host);
    if (url->port) {
        source += fmt::format(":{}", *url->port);
    }
    std::string note =
        fmt::format("[app] page policy: connect-src also admits the external broker at {}", source);
    return {std::move(source), std::move(note)};
}

std::string policy_with_connect_source(std::string_view policy, std::string_view source) {
    // Directive by directive, as written: the one named connect-src gets the source at its end.
    std::optional<std::string> default_sources;
    for (std::size_t start = 0; start <= policy.size();) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        const std::string_view item = trim(policy.substr(start, end - start));
        const std::string_view name = item.substr(0, item.find(' '));
        if (name == "connect-src") {
            // item is a view into policy, so the pointer difference is its offset. In "connect-src
            // 'self' ; img-src *" the source lands right after 'self', and the space before ';'
            // stays.
            const std::size_t item_end =
                static_cast<std::size_t>(item.data() - policy.data()) + item.size();
            return std::string(policy.substr(0, item_end)) + " " + std::string(source) +
                   std::string(policy.substr(item_end));
        }
        if (name == "default-src" && item.size() > name.size()) {
            default_sources = std::string(trim(item.substr(name.size())));
        }
        start = end + 1;
    }
    // No connect-src was found, so one is appended. An existing trailing ';' is reused, and an
    // empty policy gets no leading separator.
    std::string out(trim(policy));
    if (!out.empty() && !out.ends_with(';')) {
        out += ';';
    }
    if (!out.empty()) {
        out += ' ';
    }
    return out + "connect-src " + default_sources.value_or("'self'") + " " + std::string(source);
}

}  // namespace tsl::app::web
