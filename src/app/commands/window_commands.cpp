// The window mode: reading and switching it.
#include "app/commands/command_areas.h"
#include "app/desktop_integration/window_mode_switch.h"
#include "app/window_mode_state.h"
#include "app/wire/event_payloads.h"
#include "common/text_result.h"

namespace tsl::app {

// The mode is read before the state is looked up, so an argument that read_window_mode refuses
// ends the call with the window untouched.
CommandResult set_window_mode_command(CommandInputs& inputs) {
    TSL_TRY(mode, inputs.value("mode", read_window_mode));
    TSL_TRY(state, inputs.state<WindowModeState>("state"));
    TSL_TRY(switched, switch_window_mode(*inputs.app(), *state, mode));
    // The reply carries the mode that the switch returned, not the one the page asked for.
    return to_json(WindowModePayload{switched});
}

CommandResult window_mode_command(CommandInputs& inputs) {
    TSL_TRY(state, inputs.state<WindowModeState>("state"));
    return to_json(WindowModePayload{window_mode_query(*state)});
}

}  // namespace tsl::app
