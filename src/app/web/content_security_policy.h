#pragma once
// The policy the page is served with: the configured policy plus the SHA-256 hashes of the
// scripts the host injects and of the inline script a page may have. Pure functions; thread-safe.
#include <string>
#include <string_view>
#include <vector>

namespace tsl::app::web {

/// Adds each hash (CSP source form "'sha256-<Base64>'") to the policy's script-src directive.
/// Without a script-src the directive is created from default-src's sources (or 'self' when
/// there is none either), so that the hashes widen nothing else. Directives keep their order; the
/// new one goes last.
std::string served_content_security_policy(std::string_view configured,
                                           const std::vector<std::string>& script_hashes);

}  // namespace tsl::app::web
