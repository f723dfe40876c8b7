// The window mode: reading and switching it.
#include "app/commands/command_areas.h"
#include "app/desktop_integration/window_mode_switch.h"
#include "app/window_mode_state.h"
#include "app/wire/event_payloads.h"

namespace tsl::app {

CommandResult set_window_mode_command(CommandInputs& inputs) {
    auto mode = inputs.value("mode", read_window_mode);
    if (!mode) {
        return command_error(std::move(mode).error());
    }
    auto state = inputs.state<WindowModeState>("state");
    if (!state) {
        return command_error(std::move(state).error());
    }
    auto switched = switch_window_mode(*inputs.app(), **state, *mode);
    if (!switched) {
        return command_error(std::move(switched).error());
    }
    return to_json(WindowModePayload{*switched});
}

CommandResult window_mode_command(CommandInputs& inputs) {
    auto state = inputs.state<WindowModeState>("state");
    if (!state) {
        return command_error(std::move(state).error());
    }
    return to_json(WindowModePayload{window_mode_query(**state)});
}

}  // namespace tsl::app
