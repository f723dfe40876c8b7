/*
 * Maps a trigger's type to the kind of suggestion given for it; an empty or unknown type falls
 * through to "answer".
 */
#include "suggestion.h"

namespace tsl::standin {

std::string suggestion_type_for(std::string_view trigger_type) {
    if (trigger_type == "commitment") {
        return "action";
    }
    if (trigger_type == "keyword" || trigger_type == "entity") {
        return "fact";
    }
    if (trigger_type == "turn_end") {
        return "question";
    }
    return "answer";  // question, push and anything newer
}

}  // namespace tsl::standin
