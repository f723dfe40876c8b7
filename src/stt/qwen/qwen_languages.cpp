/*
 * Maps a configured language code to the name the runtime is given and, for German alone, to the
 * language its texts must be detected as.
 */
#include "stt/qwen/qwen_languages.h"

#include "common/text.h"

#include <array>
#include <string_view>
#include <utility>

namespace tsl::stt {
namespace {

// Keys must be lower-case, because the lookup compares them exactly with a lower-cased prefix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kLanguageNames{{
    {"zh", "Chinese"},    {"en", "English"},    {"yue", "Cantonese"}, {"ar", "Arabic"},
    {"de", "Auto"},       {"fr", "French"},     {"es", "Spanish"},    {"pt", "Portuguese"},
    {"id", "Indonesian"}, {"it", "Italian"},    {"ko", "Korean"},     {"ru", "Russian"},
    {"th", "Thai"},       {"vi", "Vietnamese"}, {"ja", "Japanese"},   {"tr", "Turkish"},
    {"hi", "Hindi"},      {"ms", "Malay"},      {"nl", "Dutch"},      {"sv", "Swedish"},
    {"da", "Danish"},     {"fi", "Finnish"},    {"pl", "Polish"},     {"cs", "Czech"},
    {"fil", "Filipino"},  {"fa", "Persian"},    {"el", "Greek"},      {"ro", "Romanian"},
    {"hu", "Hungarian"},  {"mk", "Macedonian"},
}};

}  // namespace

// "pt-BR" gives "Portuguese" and no expected language; "de_AT" gives "Auto" and expects "German".
// "german" expects "German" too but is no key, so the name stays "german".
QwenLanguage qwen_language(const std::optional<std::string>& configured) {
    const std::string code = configured.value_or("de");
    const std::string prefix = to_lower_ascii(code.substr(0, code.find_first_of("_-")));
    QwenLanguage language{code, std::nullopt};
    if (prefix == "de" || prefix == "german") {
        language.expected = "German";
    }
    for (const auto& [key, name] : kLanguageNames) {
        if (key == prefix) {
            language.name = std::string(name);
        }
    }
    return language;
}

}  // namespace tsl::stt
