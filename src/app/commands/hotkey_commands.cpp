// The global shortcuts: their entries and the saved bindings.
#include "app/commands/command_areas.h"
#include "app/commands/preference_command_arguments.h"
#include "app/desktop_integration/hotkey_settings.h"
#include "app/wire/event_payloads.h"
#include "common/text_result.h"

#include <fmt/format.h>

namespace tsl::app {

// There is no argument to read, so this adapter itself returns no error. The payload is built when
// the step runs, not when the call arrives.
TextResult<BlockingStep> load_hotkey_settings_task(CommandInputs& inputs) {
    return BlockingStep{"reading the hotkey settings", [app = inputs.app()]() -> CommandResult {
                            return to_json(hotkey_settings_payload(*app));
                        }};
}

TextResult<BlockingStep> save_hotkey_preferences_task(CommandInputs& inputs) {
    // Parsed before the step exists, so a malformed argument answers the call at once and nothing
    // is saved.
    TSL_TRY(preferences, parse_hotkey_preferences_arg(inputs));
    return BlockingStep{
        "saving the hotkey",
        [app = inputs.app(), preferences = std::move(preferences)]() -> CommandResult {
            auto saved = save_hotkey_preferences_body(app, preferences);
            if (!saved) {
                return command_error(fmt::format("{:#}", saved.error()));
            }
            // The page receives what the save returned, not an echo of the preferences it sent.
            return to_json(*saved);
        }};
}

}  // namespace tsl::app
