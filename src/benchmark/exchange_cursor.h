#pragma once
// The benchmark's JSON reader: the program's reader (common/json_cursor.h) under the rules and
// texts of the exchange formats. Its own type in this namespace, so the record readers
// (record_reader.h) find each record's read_value through it. Not thread-safe: one cursor per
// document.
#include "common/json_cursor.h"

#include <string_view>

namespace tsl::benchmark {

class ExchangeCursor : public JsonCursor {
public:
    explicit ExchangeCursor(std::string_view text) : JsonCursor(text, JsonDialect::Exchange) {}
};

}  // namespace tsl::benchmark
