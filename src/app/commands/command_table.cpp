/*
 * Maps command names to their adapters in an array built at compile time, and looks entries up by
 * exact name. Each row is made by one of two small builders that decide whether the command runs
 * inline or as a task. Both accessors hand out views into the same constant array, so their
 * results stay valid for the whole run and need no lock.
 */
#include "app/commands/command_table.h"

#include "app/commands/command_areas.h"

#include <algorithm>
#include <array>

namespace tsl::app {
namespace {

// Leaves the task pointer null, which keeps the rule that one of the two is set. The dispatcher
// tests the inline pointer first and takes the task pointer in every other case, without checking
// it.
constexpr CommandEntry inline_command(std::string_view name, InlineCommand run) {
    return {name, run, nullptr};
}
constexpr CommandEntry task_command(std::string_view name, TaskCommand run) {
    return {name, nullptr, run};
}

// 15 inline, 16 task commands, sorted by name.
constexpr std::array kCommands{
    task_command("activate_provider", activate_provider_task),
    inline_command("broker_url", broker_url_command),
    inline_command("capture_state", capture_state_command),
    task_command("check_microphone_level", check_microphone_level_task),
    inline_command("cloud_stt_available", cloud_stt_available_command),
    inline_command("complete_provider_handoff", complete_provider_handoff_command),
    task_command("list_audio_devices", list_audio_devices_task),
    task_command("load_hotkey_settings", load_hotkey_settings_task),
    task_command("load_kb_sources", load_kb_sources_task),
    task_command("load_stt_settings", load_stt_settings_task),
    inline_command("log_from_webview", log_from_webview_command),
    inline_command("native_clock_sample", native_clock_sample_command),
    task_command("open_kb_document", open_kb_document_task),
    inline_command("pause_capture", pause_capture_command),
    task_command("pick_kb_folder", pick_kb_folder_task),
    inline_command("provider_status", provider_status_command),
    task_command("read_kb_source", read_kb_source_task),
    task_command("remove_provider_credential", remove_provider_credential_task),
    inline_command("resume_capture", resume_capture_command),
    inline_command("save_audio_preferences", save_audio_preferences_command),
    task_command("save_hotkey_preferences", save_hotkey_preferences_task),
    task_command("save_kb_sources", save_kb_sources_task),
    inline_command("save_provider_credential", save_provider_credential_command),
    task_command("save_stt_preferences", save_stt_preferences_task),
    inline_command("selected_playbook", selected_playbook_command),
    task_command("set_cloud_stt_consent", set_cloud_stt_consent_task),
    inline_command("set_window_mode", set_window_mode_command),
    task_command("start_capture", start_capture_task),
    inline_command("stop_capture", stop_capture_command),
    task_command("validate_kb_sources", validate_kb_sources_task),
    inline_command("window_mode", window_mode_command),
};
// Adding or removing a row stops the build until this number is changed too. Only the count is
// checked here; name order and uniqueness have to be kept by hand.
static_assert(kCommands.size() == 31);

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
    // A linear scan that does not depend on the sorting; if a name appeared twice, the first row
    // would win. For example, "stop_capture" finds its row, while "Stop_Capture" reaches the end
    // and gives null.
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&](const CommandEntry& entry) { return entry.name == name; });
    return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace tsl::app
