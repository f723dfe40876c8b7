#pragma once
// The provider error of a failed transfer to a provider's service, worded by what happened: no
// connection, no secure connection, headers past their bound, out of time, or a connection that
// failed once it stood. Pure.
#include "http_stream.h"
#include "suggestion.h"

#include <string_view>

namespace tsl::standin {

/// `outcome` is a Failed one; `provider_name` is the provider's display name.
ProviderFailure transfer_failure(std::string_view provider_name, const HttpOutcome& outcome);

}  // namespace tsl::standin
