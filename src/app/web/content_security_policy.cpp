/*
 * Takes a policy string apart at its semicolons, extends the script-src directive with hashes and
 * joins the parts again. Parsing copies names and sources into a list of directives, so the
 * rebuilt text has normalised spacing: one "; " between directives and none at the end. With no
 * hashes the configured text skips all this and comes back byte for byte.
 */
#include "app/web/content_security_policy.h"

#include "common/text.h"

#include <optional>

namespace tsl::app::web {
namespace {

struct Directive {
    std::string name;
    std::string sources;  // as written, without the name
};

std::vector<Directive> parse_directives(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        // When no ';' is left, find yields npos and min turns it into the end of the text; start
        // then becomes size + 1, which ends the loop. Empty items, as in "a;;b", are dropped.
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        const std::string_view item = trim(policy.substr(start, end - start));
        if (!item.empty()) {
            const std::size_t space = item.find(' ');
            Directive d;
            d.name = std::string(item.substr(0, space));
            if (space != std::string_view::npos) {
                d.sources = std::string(trim(item.substr(space + 1)));
            }
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    return directives;
}

}  // namespace

std::string served_content_security_policy(std::string_view configured,
                                           const std::vector<std::string>& script_hashes) {
    if (script_hashes.empty()) {
        return std::string(configured);
    }
    std::vector<Directive> directives = parse_directives(configured);
    Directive* script = nullptr;
    std::optional<std::string> default_sources;
    for (Directive& d : directives) {
        if (d.name == "script-src") {
            script = &d;
        } else if (d.name == "default-src") {
            default_sources = d.sources;
        }
    }
    if (script == nullptr) {
        // For "default-src 'self'; img-src *" and a hash H this gives "default-src 'self'; img-src
        // *; script-src 'self' H". The pointer is taken after push_back, which may move the
        // elements.
        directives.push_back({"script-src", default_sources.value_or("'self'")});
        script = &directives.back();
    }
    for (const std::string& hash : script_hashes) {
        if (!script->sources.empty()) {
            script->sources.push_back(' ');
        }
        script->sources += hash;
    }
    std::string policy;
    for (const Directive& d : directives) {
        if (!policy.empty()) {
            policy += "; ";
        }
        policy += d.name;
        if (!d.sources.empty()) {
            policy += ' ';
            policy += d.sources;
        }
    }
    return policy;
}

}  // namespace tsl::app::web
