/*
 * Renders an error chain, outermost text first, as a multi-line report or a single line;
 * render_report needs at least one link.
 */
#include "common/error.h"

namespace tsl {

std::string render_report(const Error& error) {
    const auto& chain = error.chain();
    std::string out = "Error: " + chain.front();
    if (chain.size() == 1) {
        return out;
    }
    out += "\n\nCaused by:";
    if (chain.size() == 2) {
        out += "\n    " + chain[1];
        return out;
    }
    // Causes are numbered from 0, right-aligned to five places: chain[1] becomes "    0: ...".
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out += fmt::format("\n{:>5}: {}", i - 1, chain[i]);
    }
    return out;
}

std::string render_joined(const Error& error) {
    std::string out;
    for (const auto& link : error.chain()) {
        if (!out.empty()) {
            out += ": ";
        }
        out += link;
    }
    return out;
}

}  // namespace tsl
