#pragma once
// The command adapters, one file per area. Each adapter reads its command's inputs in order (page
// arguments first, then the managed states and the application handle) and runs, or hands back
// as a blocking step, the command's body:
//   shell_commands          native_clock_sample, log_from_webview, selected_playbook
//   capture_commands        capture_state, start_capture, pause_capture, resume_capture,
//                           stop_capture
//   audio_commands          check_microphone_level, list_audio_devices, save_audio_preferences
//   hotkey_commands         load_hotkey_settings, save_hotkey_preferences
//   transcription_commands  cloud_stt_available, load_stt_settings, save_stt_preferences,
//                           set_cloud_stt_consent
//   provider_commands       activate_provider, broker_url, complete_provider_handoff,
//                           provider_status, remove_provider_credential, save_provider_credential
//   kb_commands             load_kb_sources, open_kb_document, pick_kb_folder, read_kb_source,
//                           save_kb_sources, validate_kb_sources
//   window_commands         set_window_mode, window_mode
// Inline adapters are named <command>_command, task adapters <command>_task.
#include "app/dispatch/blocking_step.h"
#include "app/dispatch/command_inputs.h"
#include "common/text_result.h"

namespace tsl::app {

// shell_commands.cpp
CommandResult native_clock_sample_command(CommandInputs& inputs);
CommandResult log_from_webview_command(CommandInputs& inputs);
CommandResult selected_playbook_command(CommandInputs& inputs);

// capture_commands.cpp
CommandResult capture_state_command(CommandInputs& inputs);
TextResult<BlockingStep> start_capture_task(CommandInputs& inputs);
CommandResult pause_capture_command(CommandInputs& inputs);
CommandResult resume_capture_command(CommandInputs& inputs);
CommandResult stop_capture_command(CommandInputs& inputs);

// audio_commands.cpp
TextResult<BlockingStep> check_microphone_level_task(CommandInputs& inputs);
TextResult<BlockingStep> list_audio_devices_task(CommandInputs& inputs);
CommandResult save_audio_preferences_command(CommandInputs& inputs);

// hotkey_commands.cpp
TextResult<BlockingStep> load_hotkey_settings_task(CommandInputs& inputs);
TextResult<BlockingStep> save_hotkey_preferences_task(CommandInputs& inputs);

// transcription_commands.cpp
CommandResult cloud_stt_available_command(CommandInputs& inputs);
TextResult<BlockingStep> load_stt_settings_task(CommandInputs& inputs);
TextResult<BlockingStep> save_stt_preferences_task(CommandInputs& inputs);
TextResult<BlockingStep> set_cloud_stt_consent_task(CommandInputs& inputs);

// provider_commands.cpp
TextResult<BlockingStep> activate_provider_task(CommandInputs& inputs);
CommandResult broker_url_command(CommandInputs& inputs);
CommandResult complete_provider_handoff_command(CommandInputs& inputs);
CommandResult provider_status_command(CommandInputs& inputs);
TextResult<BlockingStep> remove_provider_credential_task(CommandInputs& inputs);
CommandResult save_provider_credential_command(CommandInputs& inputs);

// kb_commands.cpp
TextResult<BlockingStep> load_kb_sources_task(CommandInputs& inputs);
TextResult<BlockingStep> open_kb_document_task(CommandInputs& inputs);
TextResult<BlockingStep> pick_kb_folder_task(CommandInputs& inputs);
TextResult<BlockingStep> read_kb_source_task(CommandInputs& inputs);
TextResult<BlockingStep> save_kb_sources_task(CommandInputs& inputs);
TextResult<BlockingStep> validate_kb_sources_task(CommandInputs& inputs);

// window_commands.cpp
CommandResult set_window_mode_command(CommandInputs& inputs);
CommandResult window_mode_command(CommandInputs& inputs);

}  // namespace tsl::app
