#pragma once
// The instructions and the user message a cloud model gets for one request. Pure.
#include "suggestion.h"

#include <string>

namespace tsl::standin {

/// The fixed system instruction of every request.
std::string_view suggestion_instructions();

/// The conversation window and the numbered knowledge passages of a request.
std::string suggestion_prompt(const SuggestRequest& request);

}  // namespace tsl::standin
