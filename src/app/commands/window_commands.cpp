// The window mode: reading and switching it.
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "app/window_mode_state.h"

namespace tsl::app {

CommandResult set_window_mode_command(CommandInputs& inputs) {
    auto mode = inputs.value("mode", read_window_mode);
    if (!mode) {
        return command_error(std::move(mode).error());
    }
    return command_error(
        not_available_after("set_window_mode", inputs.state<WindowModeState>("state")));
}

CommandResult window_mode_command(CommandInputs& inputs) {
    return command_error(
        not_available_after("window_mode", inputs.state<WindowModeState>("state")));
}

}  // namespace tsl::app
