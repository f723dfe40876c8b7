#pragma once
// The JSON form of the voice-activity parameters inside benchmark reports: hangoverMs then
// maxUtteranceMs. Follows the writer's layout (compact inside compact reports, indented inside
// indented ones). Declared in the record's namespace so that to_json finds it. Pure function.
#include "common/json_writer.h"
#include "vad/vad_config.h"

namespace tsl::vad {

void write_json(JsonWriter& w, const VadConfig& config);

}  // namespace tsl::vad
