// The knowledge base: folders, source lists, reads and opening documents.
#include "app/commands/command_areas.h"
#include "app/commands/pending_inputs.h"
#include "kb/kb_states.h"

namespace tsl::app {

Input<BlockingStep> load_kb_sources_task(CommandInputs& inputs) {
    // Step "knowledge-base validation".
    return tl::unexpected(not_available_after("load_kb_sources",
                                              inputs.state<kb::KbConfigState>("config"),
                                              inputs.state<kb::KbWhitelist>("whitelist")));
}

Input<BlockingStep> open_kb_document_task(CommandInputs& inputs) {
    // Step "opening the file".
    return tl::unexpected(not_available_after("open_kb_document", inputs.string("path"),
                                              inputs.state<kb::KbOpenList>("openList")));
}

Input<BlockingStep> pick_kb_folder_task(CommandInputs& inputs) {
    // A task without a blocking step.
    return tl::unexpected(
        not_available_after("pick_kb_folder", inputs.state<kb::KbWhitelist>("whitelist")));
}

Input<BlockingStep> read_kb_source_task(CommandInputs& inputs) {
    // Step "knowledge-base read".
    return tl::unexpected(not_available_after(
        "read_kb_source", inputs.value("spec", record_shape("struct KbSourceSpec")),
        inputs.state<kb::KbWhitelist>("whitelist"), inputs.state<kb::KbOpenList>("openList")));
}

Input<BlockingStep> save_kb_sources_task(CommandInputs& inputs) {
    // Step "saving the source list".
    return tl::unexpected(not_available_after(
        "save_kb_sources", inputs.value("sources", list_shape),
        inputs.optional_value("released", list_shape), inputs.state<kb::KbConfigState>("config"),
        inputs.state<kb::KbWhitelist>("whitelist"), inputs.state<kb::KbOpenList>("openList")));
}

Input<BlockingStep> validate_kb_sources_task(CommandInputs& inputs) {
    // Step "knowledge-base validation".
    return tl::unexpected(not_available_after("validate_kb_sources",
                                              inputs.value("specs", list_shape),
                                              inputs.state<kb::KbWhitelist>("whitelist")));
}

}  // namespace tsl::app
