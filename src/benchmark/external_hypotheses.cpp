/*
 * Loads a file of transcripts and turns it into a checked record plus a map from ID to text. The
 * two read_value overloads bind JSON keys to members, and parse_external_hypotheses runs them over
 * a whole document. read_external_hypotheses puts the steps in order: resolve the path, confine it
 * to the manifest's folder, read, parse, then check the content. It stops at the first failure, so
 * a caller holds a result only when each check has passed.
 */
#include "benchmark/external_hypotheses.h"

#include "benchmark/record_reader.h"
#include "benchmark/transcript_normalization.h"
#include "common/bounded_file_read.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

namespace tsl::benchmark {

Status read_value(ExchangeCursor& in, ExternalHypothesis& out) {
    const FieldSpec fields[] = {
        field("id", out.id),
        field("text", out.text),
    };
    return read_record(in, {.name = "struct ExternalHypothesis", .refuse_unknown = true}, fields);
}

Status read_value(ExchangeCursor& in, ExternalHypotheses& out) {
    const FieldSpec fields[] = {
        field("schemaVersion", out.schema_version),
        field("engine", out.engine),
        field("model", out.model),
        field("configuration", out.configuration),
        field("processingSeconds", out.processing_seconds),
        field("utterances", out.utterances),
    };
    return read_record(in, {.name = "struct ExternalHypotheses", .refuse_unknown = true}, fields);
}

Result<ExternalHypotheses> parse_external_hypotheses(std::string_view bytes) {
    return read_document<ExternalHypotheses>(bytes);
}

Result<LoadedHypotheses> read_external_hypotheses(const std::string& path,
                                                  const LoadedManifest& manifest) {
    std::error_code code;
    const auto resolved = std::filesystem::canonical(path, code);
    if (code) {
        return fail(
            Error(code.message()).context(fmt::format("resolving external hypotheses '{}'", path)));
    }
    // The test uses the resolved path, so a link or a ".." that leads out of the folder is judged
    // by where it ends. It runs before the first byte is read.
    if (!is_same_or_below(resolved, manifest.folder)) {
        return fail(
            fmt::format("external hypotheses contain transcript text and must stay below '{}'",
                        manifest.folder.string()));
    }
    auto bytes = read_file_bytes(resolved, bounds::kExternalHypothesesMiB);
    if (!bytes) {
        return fail(Error(bytes.error().message)
                        .context(fmt::format("reading external hypotheses '{}'", path)));
    }
    auto parsed = parse_external_hypotheses(*bytes);
    if (!parsed) {
        return fail(std::move(parsed).error().context(
            fmt::format("parsing external hypotheses '{}'", path)));
    }
    // The member starts at 0, so a version that was never filled in cannot pass as 1.
    if (parsed->schema_version != 1) {
        return fail(fmt::format("unsupported external hypothesis schema {}; expected 1",
                                parsed->schema_version));
    }
    if (is_blank(parsed->engine) || is_blank(parsed->model) || is_blank(parsed->configuration)) {
        return fail("external engine, model and configuration must be non-empty");
    }
    // Negative zero compares equal to zero and passes.
    if (!std::isfinite(parsed->processing_seconds) || parsed->processing_seconds < 0.0) {
        // The sign test alone would let NaN through, because NaN < 0.0 is false, and positive
        // infinity too.
        return fail("external processingSeconds must be finite and non-negative");
    }
    LoadedHypotheses out;
    for (const auto& utterance : parsed->utterances) {
        // emplace keeps the first entry and reports false for a repeated ID, so two utterances
        // with the same ID are an error and neither text silently wins.
        if (!out.texts.emplace(utterance.id, utterance.text).second) {
            return fail(fmt::format("external hypotheses contain duplicate ID '{}'", utterance.id));
        }
    }
    // Moved only after the loop, which still reads the utterances; the map holds its own copies of
    // the strings.
    out.hypotheses = std::move(*parsed);
    return out;
}

}  // namespace tsl::benchmark
