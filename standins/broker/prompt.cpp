/*
 * Produces the two texts for a model: fixed instructions and a message built from the request.
 * They depend on each other, because the instructions ask for a note's number in square brackets
 * and suggestion_prompt prints the notes with those numbers. A change to the bracket form has to
 * be made in both.
 */
#include "prompt.h"

#include <fmt/format.h>

namespace tsl::standin {
namespace {

// Words the trigger for the model; an unrecognised type reads as a request by the user.
std::string_view moment_of(std::string_view trigger_type) {
    if (trigger_type == "question") {
        return "the other person asked a question";
    }
    if (trigger_type == "commitment") {
        return "the user committed to something";
    }
    if (trigger_type == "keyword" || trigger_type == "entity") {
        return "a term from the user's notes came up";
    }
    if (trigger_type == "turn_end") {
        return "the other person finished speaking";
    }
    return "the user asked for a suggestion";
}

}  // namespace

std::string_view suggestion_instructions() {
    return "You assist a person during a live spoken conversation. Reply with one short, "
           "practical suggestion for what they could say or do next: at most two sentences, plain "
           "text, no preamble. Never invent facts that the notes or the conversation do not give. "
           "When the suggestion rests on one of the numbered notes, end it with that note's "
           "number in square brackets, for example [2]; when it rests on none, give no number.";
}

std::string suggestion_prompt(const SuggestRequest& request) {
    std::string prompt =
        fmt::format("Playbook: {}\nMoment: {}\n\nConversation, most recent last:\n{}\n",
                    request.playbook, moment_of(request.trigger_type), request.window_text);
    // Without chunks the heading is left out too, so the model sees no empty list.
    if (!request.chunks.empty()) {
        prompt += "\nNotes:\n";
        for (std::size_t i = 0; i < request.chunks.size(); ++i) {
            const KnowledgeChunk& chunk = request.chunks[i];
            // Numbers start at 1, so a cited [n] means chunks[n - 1]. The second chunk, with
            // source "a.md" and no label, starts with "[2] (a.md)".
            prompt += fmt::format("[{}] ({}) {}\n", i + 1,
                                  chunk.source_label.value_or(chunk.source), chunk.text);
        }
    }
    return prompt;
}

}  // namespace tsl::standin
