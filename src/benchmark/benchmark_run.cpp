/*
 * Runs a benchmark from manifest to written report. The run loads the manifest, resolves the
 * output path, checks the knobs, builds a pair of engines, measures the entries one after another
 * into a shared tally, and turns that tally plus the labels into the report. Each step returns its
 * error at once, so a report is written only when all entries were measured and the minimum
 * duration was met.
 */
#include "benchmark/benchmark_run.h"

#include "audio/audio_file_loader.h"
#include "benchmark/entry_measurement.h"
#include "benchmark/report_assembly.h"
#include "stt/selection/engine_construction.h"
#include "stt/transcript_text.h"

namespace tsl::benchmark {
namespace {

// The engines speak German whatever the manifest says.
constexpr const char* kEngineLanguage = "de";

// Takes the model in two forms: the production path gets the path as typed from the options, the
// comparison path gets the UTF-8 text already made for the report label.
Result<stt::SpeakerEngines> build_engines(const BenchmarkOptions& options,
                                          const std::string& model_text) {
    if (uses_production_engines(options)) {
        return stt::build_explicit_engines(
            stt::ExplicitCandidate{options.model_path, options.runtime_path, options.candidate},
            kEngineLanguage);
    }
    // The comparison pair: two whisper engines with the chosen decoder and context carry-over.
    auto engines = stt::build_whisper_engines(
        model_text, kEngineLanguage, stt::WhisperOptions{options.context, options.decoder});
    // Preloading here makes a model that cannot load fail before any entry is measured, and keeps
    // the loading out of the entry timings.
    if (auto preloaded = stt::preload_speaker_engines(engines); !preloaded) {
        return fail(std::move(preloaded).error());
    }
    return engines;
}

}  // namespace

// Built before the engines, since the model label is also an input to the comparison engines.
RunLabels run_labels(const BenchmarkOptions& options) {
    const bool production = uses_production_engines(options);
    return RunLabels{
        std::string(stt::to_string(options.candidate)),
        stt::utf8_lossy(options.model_path),
        std::string(decoder_label(options.candidate,
                                  production ? DecoderChoice::Shipped : options.decoder)),
        production ? false : options.context,
        std::string(vad_label(options.vad_mode)),
    };
}

Result<BenchmarkReport> measure_reference_set(const LoadedManifest& loaded,
                                              const BenchmarkOptions& options,
                                              const RunLabels& labels, stt::SttEngine& user,
                                              stt::SttEngine& other) {
    RunTally tally;
    // One failing entry ends the run and drops the tally, so totals never cover only part of the
    // set.
    for (const auto& entry : loaded.manifest.entries) {
        auto sample = resolve_sample_path(loaded.folder, entry.audio);
        if (!sample) {
            return fail(std::move(sample).error());
        }
        auto samples = audio::load_audio_file(*sample);
        if (!samples) {
            return fail(std::move(samples).error());
        }
        // The pair keeps one engine for the user and one for the other side; any speaker that is
        // not User goes to the second.
        stt::SttEngine& engine = entry.speaker == Speaker::User ? user : other;
        // The samples are moved in, so the decoded audio of one entry is not kept while the next
        // is loaded.
        if (auto measured = measure_entry(tally, engine, entry, std::move(*samples),
                                          options.vad_mode, options.vad);
            !measured) {
            return fail(std::move(measured).error());
        }
    }
    // Checked after the loop because the audio seconds are summed from the scored entries.
    if (auto long_enough = check_minimum_duration(tally.audio_seconds); !long_enough) {
        return fail(std::move(long_enough).error());
    }
    ReportInputs inputs;
    inputs.engine = labels.engine;
    inputs.language = loaded.manifest.language;
    inputs.model = labels.model;
    inputs.manifest_digest = loaded.digest;
    inputs.decoder = labels.decoder;
    inputs.context_carry_over = labels.context_carry_over;
    inputs.vad = labels.vad;
    inputs.processing_seconds = tally.processing_seconds;
    inputs.vad_config = options.vad;
    inputs.latency = completed_latency(tally);
    // Moving is fine here because the tally is local and nothing reads it afterwards.
    inputs.utterances = std::move(tally.utterances);
    return build_benchmark_report(std::move(inputs));
}

Status run_benchmark(const BenchmarkOptions& options) {
    auto loaded = load_reference_manifest(options.manifest_path);
    if (!loaded) {
        return fail(std::move(loaded).error());
    }
    // Resolved before the engines are built, so a bad output path fails without the cost of
    // loading models.
    auto output_file = resolve_report_output(options.output_path, loaded->folder);
    if (!output_file) {
        return fail(std::move(output_file).error());
    }
    const RunLabels labels = run_labels(options);
    // Must come before build_engines, whose comparison branch builds Whisper engines whatever the
    // candidate is.
    if (auto refusal = knob_refusal(options)) {
        return fail(std::move(*refusal));
    }
    auto engines = build_engines(options, labels.model);
    if (!engines) {
        return fail(std::move(engines).error());
    }
    auto report = measure_reference_set(*loaded, options, labels, *engines->user, *engines->other);
    if (!report) {
        return fail(std::move(report).error());
    }
    return write_benchmark_report(*report, *output_file);
}

}  // namespace tsl::benchmark
