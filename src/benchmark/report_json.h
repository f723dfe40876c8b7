#pragma once
// The JSON forms of the run report: the compact text (the quality fingerprint's input, no white
// space), the pretty text (two-space indentation, what the user gets) and the lenient reader
// (unknown keys skipped, some keys defaulted, records also as positional arrays). Writing and
// reading a document again gives the same bytes. Pure functions.
#include "benchmark/record_reader.h"
#include "benchmark/report_records.h"
#include "common/json_writer.h"

#include <optional>
#include <string>

namespace tsl::benchmark {

/// The compact text: no white space, no final line break.
std::string serialize_benchmark_report(const BenchmarkReport& report);
/// The pretty text, without the final line break that the writers append.
std::string benchmark_report_pretty_text(const BenchmarkReport& report);

// The writers of each record, in the layout of the writer they are given.
void write_real(JsonWriter& w, double value);
void write_optional_real(JsonWriter& w, const std::optional<double>& value);
void write_optional_count(JsonWriter& w, const std::optional<std::uint64_t>& value);
void write_json(JsonWriter& w, const EditCounts& edits);
void write_json(JsonWriter& w, const LatencySummary& latency);
void write_json(JsonWriter& w, const UtteranceReport& utterance);
void write_json(JsonWriter& w, const SliceReport& slice);
void write_json(JsonWriter& w, const BenchmarkReport& report);

// The readers of each record and enumeration.
Status read_value(ExchangeCursor& in, Speaker& out);
Status read_value(ExchangeCursor& in, SampleSource& out);
Status read_value(ExchangeCursor& in, Scenario& out);
Status read_value(ExchangeCursor& in, EditCounts& out);
Status read_value(ExchangeCursor& in, vad::VadConfig& out);
Status read_value(ExchangeCursor& in, LatencySummary& out);
Status read_value(ExchangeCursor& in, UtteranceReport& out);
Status read_value(ExchangeCursor& in, SliceReport& out);
Status read_value(ExchangeCursor& in, BenchmarkReport& out);

}  // namespace tsl::benchmark
