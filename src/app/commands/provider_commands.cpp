// Suggestion providers: status, activation, credentials, the hand-off and the broker address.
#include "app/app_state.h"
#include "app/commands/command_areas.h"
#include "app/providers/provider_operations.h"
#include "app/providers/provider_status.h"
#include "app/wire/event_payloads.h"
#include "broker/broker_state.h"
#include "common/text_result.h"
#include "provider/provider_state.h"

namespace tsl::app {
namespace {

/// The status reply, or the error's text.
CommandResult status_reply(Result<ProviderStatusPayload> status) {
    // An error is rendered as joined text, and a payload becomes JSON; activation, removal and the
    // plain status query all answer through here.
    if (!status) {
        return command_error(render_joined(status.error()));
    }
    return to_json(*status);
}

/// The managed states a switch works on.
struct SwitchStates {
    // Shared ownership keeps the three states alive until a step that captured them is done, even
    // though it runs after the adapter has returned.
    std::shared_ptr<AppState> app;
    std::shared_ptr<provider::ProviderState> providers;
    std::shared_ptr<broker::BrokerState> brokers;

    // Dereferences all three pointers without a check, so it relies on switch_states having filled
    // every one. Keep this object alive while the target is in use; the steps below do so by
    // owning it in their closure.
    ProviderSwitchTarget target() const { return {*app, *providers, *brokers}; }
};

// Looks the states up in a fixed order and stops at the first that fails, so a caller gets either
// a complete set or one error text.
TextResult<SwitchStates> switch_states(CommandInputs& inputs) {
    TSL_TRY(app, inputs.state<AppState>("appState"));
    TSL_TRY(providers, inputs.state<provider::ProviderState>("providerState"));
    TSL_TRY(brokers, inputs.state<broker::BrokerState>("brokerState"));
    return SwitchStates{std::move(app), std::move(providers), std::move(brokers)};
}

}  // namespace

TextResult<BlockingStep> activate_provider_task(CommandInputs& inputs) {
    TSL_TRY(provider_id, inputs.string("providerId"));
    // Stays optional all the way to the worker, so a call that names no model can be told apart
    // from one that does.
    TSL_TRY(model_id, inputs.optional_string("modelId"));
    TSL_TRY(states, switch_states(inputs));
    return BlockingStep{
        "provider activation worker",
        [states = std::move(states), provider_id = std::move(provider_id),
         model_id = std::move(model_id)]() -> CommandResult {
            // The target is made inside the step, from the states the closure owns, rather than in
            // the adapter, whose locals are gone by then.
            return status_reply(activate_provider_worker(states.target(), provider_id, model_id));
        }};
}

CommandResult broker_url_command(CommandInputs& inputs) {
    // Without a broker state there is nothing to wait for: answer at once.
    TSL_TRY(state, inputs.available_state<broker::BrokerState>());
    // The broker may still be starting (up to its readiness deadline): answer when the slot is
    // filled instead of holding up the event-loop thread.
    Responder reply = inputs.defer_reply();
    // An empty responder means that this call cannot be answered later. The info is then waited
    // for on the current thread and returned as an ordinary reply.
    if (!reply) {
        return broker::broker_info_json(state->wait_info());
    }
    // The responder moves into the callback, which becomes the one place that answers. The
    // dispatcher finds its own responder empty and drops the value returned below.
    state->when_filled([reply = std::move(reply)](const broker::BrokerInfo& info) {
        reply(broker::broker_info_json(info));
    });
    return null_reply();  // not sent: the reply above answers the call
}

CommandResult complete_provider_handoff_command(CommandInputs& inputs) {
    TSL_TRY(generation, inputs.u64("handoffGeneration"));
    TSL_TRY(state, inputs.state<AppState>("appState"));
    // The page passes the generation number back, and it goes unchanged to the completion call,
    // which decides whether it is accepted. Success carries no data, so the reply is null.
    if (auto completed = complete_provider_handoff(*state, generation); !completed) {
        return command_error(render_joined(completed.error()));
    }
    return null_reply();
}

CommandResult provider_status_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<AppState>("appState"));
    TSL_TRY(providers, inputs.state<provider::ProviderState>("providerState"));
    return status_reply(current_provider_status(*state, *providers));
}

// Works on the same three states as activation but takes no model, and likewise answers with the
// provider status that results.
TextResult<BlockingStep> remove_provider_credential_task(CommandInputs& inputs) {
    TSL_TRY(provider_id, inputs.string("providerId"));
    TSL_TRY(states, switch_states(inputs));
    return BlockingStep{
        "provider credential removal worker",
        [states = std::move(states), provider_id = std::move(provider_id)]() -> CommandResult {
            return status_reply(remove_provider_credential_worker(states.target(), provider_id));
        }};
}

CommandResult save_provider_credential_command(CommandInputs& inputs) {
    TSL_TRY(provider_id, inputs.string("providerId"));
    TSL_TRY(credential, inputs.string("credential"));
    // Both lookups are kept as results instead of going through TSL_TRY, whose early return would
    // skip wiping the credential already read.
    auto state = inputs.state<AppState>("appState");
    auto providers = inputs.state<provider::ProviderState>("providerState");
    if (!state || !providers) {
        wipe_secret(credential);
        // With both states missing, the error for "appState" is the one reported; the other shows
        // only when the first lookup succeeded.
        return command_error(!state ? std::move(state).error() : std::move(providers).error());
    }
    if (auto saved = save_provider_credential(**state, **providers, provider_id, credential);
        !saved) {
        return command_error(render_joined(saved.error()));
    }
    return null_reply();
}

}  // namespace tsl::app
