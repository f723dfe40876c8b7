// The global shortcuts: their entries and the saved bindings.
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "app/commands/preference_arguments.h"

namespace tsl::app {

Input<BlockingStep> load_hotkey_settings_task(CommandInputs& /*inputs*/) {
    // Step "reading the hotkey settings".
    return tl::unexpected(not_available_after("load_hotkey_settings"));
}

Input<BlockingStep> save_hotkey_preferences_task(CommandInputs& inputs) {
    // Step "saving the hotkey".
    return tl::unexpected(
        not_available_after("save_hotkey_preferences", parse_hotkey_preferences_arg(inputs)));
}

}  // namespace tsl::app
