#pragma once
// One suggestion request as the page sends it, the answer a provider builds, and how a provider
// reports that it failed. Plain values.
#include <optional>
#include <string>
#include <vector>

namespace tsl::standin {

struct KnowledgeChunk {
    std::string text;
    std::string source;
    std::optional<std::string> source_label;
};

struct SuggestRequest {
    std::string playbook;
    std::string trigger_type;
    std::string window_text;
    std::vector<KnowledgeChunk> chunks;
};

struct Suggestion {
    /// "answer", "warning", "question", "fact" or "action".
    std::string type;
    std::string text;
    /// The `source` of the chunk the answer rests on.
    std::optional<std::string> source;
};

struct ProviderFailure {
    /// A short machine-readable code ("missing-credential", "http-401", "network", ...).
    std::string code;
    /// A text for the user; never holds the credential.
    std::string message;
};

/// The kind of suggestion that answers a moment: a question gets an answer, a commitment an
/// action, a term a fact, the end of a turn a question.
std::string suggestion_type_for(std::string_view trigger_type);

}  // namespace tsl::standin
