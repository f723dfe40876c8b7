/*
 * Finds a call's arguments by key and builds the error texts that answer a failed read. The
 * header's value(), optional_value() and record() all begin with lookup(), hand the JSON it finds
 * to a reader, and wrap the reader's refusal with invalid_argument(). record() also asks
 * written_member() for the same key and prefers that node over the parsed value. Nothing read is
 * stored, so the order of reads matters only for which error comes first.
 */
#include "app/dispatch/command_inputs.h"

#include "common/text_result.h"
#include "common/text_prefix.h"

namespace tsl::app {

std::string command_not_found(std::string_view name) {
    return fmt::format("command {} not found", short_prefix(name));
}

std::string command_not_available(std::string_view name) {
    return fmt::format("{} is not available in this build yet", short_prefix(name));
}

// The reader keeps a view of `command`, a reference to `args` and the two raw pointers, so all of
// these must outlive it; only the application handle is shared.
CommandInputs::CommandInputs(std::string_view command, const CommandArgs& args, AppHandlePtr app,
                             Responder* reply, const JsonNode* written)
    : command_(command), args_(args), app_(std::move(app)), reply_(reply), written_(written) {}

// The scan runs to the end instead of stopping at the first match: {"a":1,"a":2} gives the node
// for 2. A null result makes record() convert the parsed value instead.
const JsonNode* CommandInputs::written_member(std::string_view key) const {
    if (written_ == nullptr || written_->kind != JsonNode::Kind::Object) {
        return nullptr;
    }
    const JsonNode* found = nullptr;
    for (const auto& member : written_->members) {
        if (member.key == key) {
            found = &member.value;
        }
    }
    return found;
}

// Has three outcomes: an error, a null pointer for an absent optional, or a pointer into args_.
// For {"a":null} an optional read gets the null pointer, while a required read gets the JSON null
// itself and leaves it to the reader.
TextResult<const nlohmann::json*> CommandInputs::lookup(std::string_view key, bool optional) {
    const auto* object = std::get_if<nlohmann::json>(&args_);
    if (object == nullptr) {
        return tl::unexpected(
            fmt::format("command {} expected a value for key {} but received a raw byte payload",
                        command_, key));
    }
    const nlohmann::json* value = nullptr;
    // JSON that is not an object, such as an array, counts as having no keys.
    if (object->is_object()) {
        const auto it = object->find(key);
        if (it != object->end()) {
            value = &*it;
        }
    }
    if (value == nullptr) {
        if (optional) {
            return nullptr;
        }
        return tl::unexpected(
            fmt::format("command {} is missing the required key {}", command_, key));
    }
    if (optional && value->is_null()) {
        return nullptr;
    }
    return value;
}

TextResult<std::string> CommandInputs::string(std::string_view key) {
    return value(key, read_json_string);
}

TextResult<std::optional<std::string>> CommandInputs::optional_string(std::string_view key) {
    return optional_value(key, read_json_string);
}

TextResult<bool> CommandInputs::boolean(std::string_view key) {
    return value(key, read_json_bool);
}

TextResult<std::uint64_t> CommandInputs::u64(std::string_view key) {
    return value(key, read_json_u64);
}

std::string CommandInputs::invalid_argument(std::string_view key, std::string_view message) const {
    return fmt::format("invalid value for key {} of command {}: {}", key, command_, message);
}

std::string CommandInputs::missing_state(std::string_view field) const {
    return fmt::format("command {} needs the managed state for its field {}, which is not managed",
                       command_, field);
}

}  // namespace tsl::app
