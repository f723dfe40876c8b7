#pragma once
// Reads one call's inputs by the dispatcher's rules; the first input that cannot be read gives
// the text that answers the call, and nothing more is read. Used by every command adapter in
// app/commands/, on the thread that handles the call. Not thread-safe: one reader per call.
//
// Rules: raw bytes instead of an object fail every key; a missing required key fails naming the
// command and the key; an optional key that is missing or null is absent; otherwise the value goes
// to the key's reader, which refuses null for required keys; a reader failure is the
// invalid-argument error naming the key and the command with the reader's message; a managed
// state that is not managed fails naming its field and the command.
#include "app/app_handle.h"
#include "app/dispatch/command_call.h"
#include "app/wire/json_reading.h"
#include "common/strict_json.h"
#include "common/text_result.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tsl::app {

class CommandInputs {
public:
    /// `reply` is the call's responder when the command may answer later (inline commands);
    /// `written` the argument object as written, when the host has it.
    CommandInputs(std::string_view command, const CommandArgs& args, AppHandlePtr app,
                  Responder* reply = nullptr, const JsonNode* written = nullptr);

    std::string_view command() const { return command_; }

    TextResult<std::string> string(std::string_view key);
    TextResult<std::optional<std::string>> optional_string(std::string_view key);
    TextResult<bool> boolean(std::string_view key);
    TextResult<std::uint64_t> u64(std::string_view key);

    /// A required argument read by `reader` (TextResult<T>(const nlohmann::json&)).
    template <class Reader>
    auto value(std::string_view key, Reader&& reader)
        -> TextResult<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type> {
        auto json = lookup(key, /*optional=*/false);
        if (!json) {
            return tl::unexpected(std::move(json).error());
        }
        return read_with(key, **json, reader);
    }

    /// A required record argument read by `reader` (TextResult<T>(const JsonNode&)) from the
    /// arguments as written, so that a key repeated inside the record reaches the reader; from the
    /// parsed arguments when the call has no written form. Of a key repeated at the top level the
    /// last counts, as in the parsed form.
    template <class Reader>
    auto record(std::string_view key, Reader&& reader)
        -> TextResult<typename std::invoke_result_t<Reader, const JsonNode&>::value_type> {
        auto json = lookup(key, /*optional=*/false);
        if (!json) {
            return tl::unexpected(std::move(json).error());
        }
        const JsonNode* node = written_member(key);
        JsonNode parsed;
        if (node == nullptr) {
            auto converted = json_node_from(**json);
            if (!converted) {
                return tl::unexpected(invalid_argument(key, converted.error().message()));
            }
            parsed = std::move(*converted);
        }
        auto read = reader(node != nullptr ? *node : parsed);
        if (!read) {
            return tl::unexpected(invalid_argument(key, read.error()));
        }
        return std::move(*read);
    }

    /// An optional argument: absent when the key is missing or null.
    template <class Reader>
    auto optional_value(std::string_view key, Reader&& reader) -> TextResult<
        std::optional<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type>> {
        using T = typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type;
        auto json = lookup(key, /*optional=*/true);
        if (!json) {
            return tl::unexpected(std::move(json).error());
        }
        if (*json == nullptr) {
            return std::optional<T>();
        }
        auto read = read_with(key, **json, reader);
        if (!read) {
            return tl::unexpected(std::move(read).error());
        }
        return std::optional<T>(std::move(*read));
    }

    /// The managed state of type T; `field` is the name the error quotes.
    template <class T>
    TextResult<std::shared_ptr<T>> state(std::string_view field) {
        auto found = app_->state<T>();
        if (!found) {
            return tl::unexpected(missing_state(field));
        }
        return found;
    }

    /// The managed state of type T that a run registers only when it can serve the command (a
    /// run without engines or capture devices has no session runtime); without it the command
    /// answers that it is not available.
    template <class T>
    TextResult<std::shared_ptr<T>> available_state() {
        auto found = app_->state<T>();
        if (!found) {
            return tl::unexpected(command_not_available(command_));
        }
        return found;
    }

    /// The application handle: always available.
    const AppHandlePtr& app() const { return app_; }

    /// For an inline command whose answer is not ready yet (it must not block the event loop):
    /// takes the call's responder, which the command then answers exactly once from whichever
    /// thread has the answer; the dispatcher ignores the adapter's return value. Null when the
    /// call has no responder to take (already taken, or a task command).
    Responder defer_reply() {
        if (reply_ == nullptr) {
            return nullptr;
        }
        return std::exchange(*reply_, nullptr);
    }

private:
    /// The value under `key`: null pointer for an absent optional argument (missing or null).
    TextResult<const nlohmann::json*> lookup(std::string_view key, bool optional);

    template <class Reader>
    auto read_with(std::string_view key, const nlohmann::json& json, Reader& reader)
        -> TextResult<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type> {
        auto read = reader(json);
        if (!read) {
            return tl::unexpected(invalid_argument(key, read.error()));
        }
        return std::move(*read);
    }

    /// The last member `key` of the written argument object, or null.
    const JsonNode* written_member(std::string_view key) const;
    std::string invalid_argument(std::string_view key, std::string_view message) const;
    std::string missing_state(std::string_view field) const;

    std::string_view command_;
    const CommandArgs& args_;
    AppHandlePtr app_;
    Responder* reply_;
    const JsonNode* written_;
};

}  // namespace tsl::app
