#pragma once
// The language the Qwen engine hands to the runtime and the language it insists on. Pure.
#include <optional>
#include <string>

namespace tsl::stt {

struct QwenLanguage {
    /// The name given to the runtime ("Auto" for German, which the runtime detects).
    std::string name;
    /// When set, texts count only when the runtime detected this language.
    std::optional<std::string> expected;
};

/// The configured code (absent: "de"); its prefix before the first "_" or "-", ASCII lower-cased,
/// picks the table's name, or the whole code is passed on unchanged.
QwenLanguage qwen_language(const std::optional<std::string>& configured);

}  // namespace tsl::stt
