// Suggestion providers: status, activation, credentials, the hand-off and the broker address.
#include "app/app_state.h"
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "broker/broker_state.h"
#include "provider/provider_state.h"

namespace tsl::app {

Input<BlockingStep> activate_provider_task(CommandInputs& inputs) {
    // Step "provider activation worker".
    return tl::unexpected(not_available_after("activate_provider", inputs.string("providerId"),
                                              inputs.optional_string("modelId")));
}

CommandResult broker_url_command(CommandInputs& inputs) {
    const auto state = inputs.app()->state<broker::BrokerState>();
    if (!state) {
        // Without a broker state there is nothing to wait for: answer at once.
        return command_error(command_not_available("broker_url"));
    }
    // The broker may still be starting (up to its readiness deadline): answer when the slot is
    // filled instead of holding up the event-loop thread.
    Responder reply = inputs.defer_reply();
    if (!reply) {
        return broker::broker_info_json(state->wait_info());
    }
    state->when_filled([reply = std::move(reply)](const broker::BrokerInfo& info) {
        reply(broker::broker_info_json(info));
    });
    return null_reply();  // not sent: the reply above answers the call
}

CommandResult complete_provider_handoff_command(CommandInputs& inputs) {
    return command_error(not_available_after("complete_provider_handoff",
                                             inputs.u64("handoffGeneration"),
                                             inputs.state<AppState>("appState")));
}

CommandResult provider_status_command(CommandInputs& inputs) {
    return command_error(
        not_available_after("provider_status", inputs.state<AppState>("appState"),
                            inputs.state<provider::ProviderState>("providerState")));
}

Input<BlockingStep> remove_provider_credential_task(CommandInputs& inputs) {
    // Step "provider credential removal worker".
    return tl::unexpected(
        not_available_after("remove_provider_credential", inputs.string("providerId")));
}

CommandResult save_provider_credential_command(CommandInputs& inputs) {
    auto provider_id = inputs.string("providerId");
    if (!provider_id) {
        return command_error(std::move(provider_id).error());
    }
    return command_error(not_available_after(
        "save_provider_credential", inputs.string("credential"), inputs.state<AppState>("appState"),
        inputs.state<provider::ProviderState>("providerState")));
}

}  // namespace tsl::app
