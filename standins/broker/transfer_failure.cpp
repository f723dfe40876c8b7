/*
 * Turns the failure kind of a transfer into a short code and a sentence naming the provider. The
 * header and time cases quote the bound that was passed, the others the transfer's own failure
 * text. A connection never made and one that broke share the code "network" and differ only in
 * their message.
 */
#include "transfer_failure.h"

#include <fmt/format.h>

namespace tsl::standin {

ProviderFailure transfer_failure(std::string_view provider_name, const HttpOutcome& outcome) {
    using Failure = HttpOutcome::Failure;
    switch (outcome.failure_kind) {
        case Failure::NoConnection:
            return {"network",
                    fmt::format("could not reach {}: {}", provider_name, outcome.failure)};
        case Failure::Tls:
            return {"tls", fmt::format("could not make a secure connection to {}: {}",
                                       provider_name, outcome.failure)};
        case Failure::HeadersTooLong:
            return {"bad-response", fmt::format("{} sent response headers longer than {} KiB",
                                                provider_name, kMaxResponseHeaderBytes / 1024)};
        case Failure::TimedOut:
            return {"timeout", fmt::format("{} did not finish its answer within {} s",
                                           provider_name, kTransferTimeLimit.count())};
        // Leaves the switch for the return below, which also covers a value outside the listed
        // kinds.
        case Failure::Broken:
            break;
    }
    return {"network",
            fmt::format("the connection to {} failed: {}", provider_name, outcome.failure)};
}

}  // namespace tsl::standin
