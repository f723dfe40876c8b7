/*
 * Turns utterances into text segments through the entry points of a loaded NeMo-Speech recognizer.
 * The batch engine makes one recognition call per utterance. The streaming engine opens a stream
 * at the first frame, drains the waiting results after each push, and gives out its final segment
 * only in finish(). Between those calls it holds the last text that was not blank, so a later
 * blank result cannot erase it. Transcripts are copied out before their runtime result is
 * destroyed, and a failed runtime call comes back as an error naming the step.
 */
#include "stt/nemo/nemo_engines.h"

#include "common/text.h"
#include "stt/runtime_string.h"

#include <fmt/format.h>

namespace tsl::stt {
namespace {

// Passed as the rate with the samples of both engines; nothing here resamples, so one second of
// input has to be 16000 floats.
constexpr std::int32_t kNemoSampleRate = 16000;

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

// The runtime gets the language as a C string, which ends at the first NUL: "de\0x" would silently
// be read as "de", so such a value is refused.
Status check_language(const std::string& language) {
    if (language.find('\0') != std::string::npos) {
        return fail("STT language contains an embedded NUL");
    }
    return {};
}

// The runtime's defaults with the three fields the program sets.
NemoRecognitionOptions recognition_options(const NemoEntryPoints& api, const char* language,
                                           bool streaming) {
    // The defaults must be filled in first, since the call writes the whole record and would undo
    // fields set earlier. Only the pointer to the language is stored, so the caller keeps that
    // string alive; null means no language was chosen.
    NemoRecognitionOptions options{};
    api.recognition_options_default(&options);
    options.language = language;
    options.emit_partials = streaming ? 1 : 0;
    options.channels = 1;
    return options;
}

// Reads alternative 0 alone and leaves the result to the caller, who must still destroy it. The
// count is checked first because index 0 does not exist in a result without alternatives.
Result<std::string> result_text(const NemoEntryPoints& api, void* result) {
    if (api.result_alternative_count(result) == 0) {
        return std::string();
    }
    return read_runtime_string(api.result_transcript(result, 0), "NeMo-Speech transcript");
}

}  // namespace

Result<Segment> ParakeetStt::transcribe(const Utterance& utterance) {
    if (auto same = check_source("Parakeet", source_, utterance); !same) {
        return fail(std::move(same).error());
    }
    const auto& api = recognizer_->api();
    // Stays null both for an absent and for an empty language, so the runtime is never handed an
    // empty string here.
    const char* language = nullptr;
    if (language_ && !language_->empty()) {
        if (auto ok = check_language(*language_); !ok) {
            return fail(std::move(ok).error());
        }
        language = language_->c_str();
    }
    const auto options = recognition_options(api, language, false);
    void* result = nullptr;
    const auto status = api.recognize_f32(recognizer_->handle(), &options, utterance.samples.data(),
                                          utterance.samples.size(), kNemoSampleRate, &result);
    if (auto ok = check_nemo_status(api.last_error, "transcribe Parakeet utterance", status); !ok) {
        return fail(std::move(ok).error());
    }
    if (result == nullptr) {
        return fail(fmt::format("NeMo-Speech returned a null {}", "Parakeet result"));
    }
    // The text is an owned copy, so the result can be destroyed before the copy is checked; that
    // way it is released on success and on failure alike.
    auto text = result_text(api, result);
    api.result_destroy(result);
    if (!text) {
        return fail(std::move(text).error());
    }
    return Segment{true, std::move(*text), utterance.start_ms, utterance.end_ms, source_};
}

Result<std::vector<Segment>> ParakeetStt::push(const Utterance& utterance) {
    return batch_push(*this, utterance);
}

// Asks for one result at a time until the runtime succeeds with a null result, which marks the
// queue as empty. An error on the way drops the results already collected in this call.
Result<std::vector<NemotronResult>> drain_nemotron_results(const NemoRecognizer& recognizer,
                                                           void* stream) {
    const auto& api = recognizer.api();
    std::vector<NemotronResult> results;
    for (;;) {
        void* result = nullptr;
        const auto status = api.stream_next(stream, &result);
        if (auto ok = check_nemo_status(api.last_error, "drain Nemotron stream result", status);
            !ok) {
            return fail(std::move(ok).error());
        }
        if (result == nullptr) {
            return results;
        }
        auto text = result_text(api, result);
        if (!text) {
            api.result_destroy(result);
            return fail(std::move(text).error());
        }
        // Only the lowest bit counts: 1 is final, while 0 and 2 are not. It has to be read before
        // the result is destroyed.
        const bool final = (api.result_is_final(result) & 1U) != 0;
        api.result_destroy(result);
        results.push_back(NemotronResult{std::move(*text), final});
    }
}

// When the runtime refuses the stream or returns null, the open record is dropped again, so a
// later start() is not turned away as already active.
Status NemotronStream::start(const std::string& language) {
    if (open_) {
        return fail("Nemotron stream is already active");
    }
    if (auto ok = check_language(language); !ok) {
        return ok;
    }
    // The language string lives in the open record for as long as the stream.
    open_.emplace(Open{recognizer_, nullptr, language});
    const auto& api = recognizer_->api();
    // The pointer is taken from the stored copy and not from the parameter, which may be gone once
    // this call returns.
    const auto options =
        recognition_options(api, open_->language.empty() ? nullptr : open_->language.c_str(), true);
    void* stream = nullptr;
    const auto status = api.streaming_recognize(recognizer_->handle(), &options, &stream);
    if (auto ok = check_nemo_status(api.last_error, "start Nemotron streaming recognition", status);
        !ok) {
        // The record still holds a null stream, so it is dropped directly; reset() would call
        // stream_close with that null.
        open_.reset();
        return ok;
    }
    if (stream == nullptr) {
        open_.reset();
        return fail("NeMo-Speech returned a null stream");
    }
    open_->stream = stream;
    return {};
}

// Drains right after pushing, so the list holds whatever results are ready by then and may well be
// empty.
Result<std::vector<NemotronResult>> NemotronStream::push(const std::vector<float>& samples) {
    if (!open_) {
        return fail("Nemotron stream is not active");
    }
    const auto& api = recognizer_->api();
    const auto status =
        api.stream_push_f32(open_->stream, samples.data(), samples.size(), kNemoSampleRate);
    if (auto ok = check_nemo_status(api.last_error, "push Nemotron audio chunk", status); !ok) {
        return fail(std::move(ok).error());
    }
    return drain_nemotron_results(*recognizer_, open_->stream);
}

Result<std::vector<NemotronResult>> NemotronStream::finish() {
    if (!open_) {
        return fail("Nemotron stream is not active");
    }
    // Taking the record out first makes the object inactive whatever the steps below return, so a
    // second finish() fails cleanly and the destructor does not close the stream again.
    Open open = std::move(*open_);
    open_.reset();
    const auto& api = recognizer_->api();
    // The steps sit in a lambda so that each early return still reaches the single stream_close
    // below.
    const auto run = [&]() -> Result<std::vector<NemotronResult>> {
        auto ended = check_nemo_status(api.last_error, "force Nemotron endpoint",
                                       api.stream_force_endpoint(open.stream));
        if (!ended) {
            return fail(std::move(ended).error());
        }
        auto results = drain_nemotron_results(*recognizer_, open.stream);
        if (!results) {
            return results;
        }
        auto finished = check_nemo_status(api.last_error, "finish Nemotron input",
                                          api.stream_finish(open.stream));
        if (!finished) {
            return fail(std::move(finished).error());
        }
        auto rest = drain_nemotron_results(*recognizer_, open.stream);
        if (!rest) {
            return rest;
        }
        // The results of the forced endpoint come first and those of the end of input after them,
        // so a caller that keeps the last text sees them in stream order.
        results->insert(results->end(), std::make_move_iterator(rest->begin()),
                        std::make_move_iterator(rest->end()));
        return results;
    };
    auto results = run();
    api.stream_close(open.stream);
    return results;
}

// Discards results that were not drained. Without an open stream it does nothing, so it may be
// called repeatedly and from the destructor.
void NemotronStream::reset() {
    if (open_) {
        recognizer_->api().stream_close(open_->stream);
        open_.reset();
    }
}

Result<Segment> NemotronStt::transcribe(const Utterance& utterance) {
    return transcribe_incrementally(*this, utterance, "Nemotron");
}

// For example, a partial "hel" yields the segment "hel", a following blank partial yields "hel"
// again, and a final "hello" yields nothing but is held; finish() then returns "hello" if its own
// results are blank.
Result<std::vector<Segment>> NemotronStt::push(const Utterance& utterance) {
    if (auto same = check_source("Nemotron", source_, utterance); !same) {
        return fail(std::move(same).error());
    }
    if (!utterance_.is_open()) {
        if (auto started = stream_.start(language_); !started) {
            return fail(std::move(started).error());
        }
    }
    if (auto accepted = utterance_.accept("Nemotron", source_, utterance); !accepted) {
        return fail(std::move(accepted).error());
    }
    auto results = stream_.push(utterance.samples);
    if (!results) {
        return fail(std::move(results).error());
    }
    std::vector<Segment> segments;
    for (auto& result : *results) {
        const bool blank = is_blank(result.text);
        // A final result inside push() only updates the held text, because the utterance itself
        // ends in finish() and gets its one final segment there.
        if (result.final) {
            if (!blank) {
                held_text_ = std::move(result.text);
            }
            continue;
        }
        if (!blank) {
            held_text_ = std::move(result.text);
        } else if (held_text_.empty()) {
            // Nothing has been heard yet, so there is no earlier text to repeat.
            continue;
        }
        segments.push_back(utterance_.segment(false, held_text_, source_));
    }
    return segments;
}

Result<std::vector<Segment>> NemotronStt::finish() {
    // Without an open utterance the answer is an empty list and not an error.
    if (!utterance_.is_open()) {
        return std::vector<Segment>{};
    }
    auto results = stream_.finish();
    if (!results) {
        return fail(std::move(results).error());
    }
    // The last text that is not blank wins; if all are blank, the text held from push() stays.
    for (auto& result : *results) {
        if (!is_blank(result.text)) {
            held_text_ = std::move(result.text);
        }
    }
    // Built before close() while the utterance is still open. It is returned even when no text was
    // ever held, and is then empty.
    std::vector<Segment> segments{utterance_.segment(true, std::move(held_text_), source_)};
    utterance_.close();
    // A moved-from string has no guaranteed content, so it is cleared before the next utterance
    // can read it.
    held_text_.clear();
    return segments;
}

Status NemotronStt::reset() {
    stream_.reset();
    utterance_.close();
    held_text_.clear();
    return {};
}

// The comparison is exact, so "de-DE" passes through unchanged. An empty string also passes
// through, and NemotronStream::start() then turns it into a null language.
std::string nemotron_language(const std::optional<std::string>& language) {
    if (!language || *language == "de") {
        return "de-DE";
    }
    if (*language == "en") {
        return "en-US";
    }
    return *language;
}

PilotResult<SpeakerEngines> build_parakeet_engines(const PilotPins& pins,
                                                   const std::filesystem::path& runtime_path,
                                                   const std::filesystem::path& model_path,
                                                   const std::optional<std::string>& language) {
    auto recognizer =
        load_nemo_recognizer(pins, parakeet_descriptor(pins), runtime_path, model_path);
    if (!recognizer) {
        return tl::unexpected(std::move(recognizer).error());
    }
    // Both engines hold the same recognizer pointer, so the model is loaded once and released with
    // its last holder.
    return SpeakerEngines{std::make_unique<ParakeetStt>(language, *recognizer, Speaker::User),
                          std::make_unique<ParakeetStt>(language, *recognizer, Speaker::Other)};
}

PilotResult<SpeakerEngines> build_nemotron_engines(const PilotPins& pins,
                                                   const std::filesystem::path& runtime_path,
                                                   const std::filesystem::path& model_path,
                                                   const std::optional<std::string>& language) {
    auto recognizer =
        load_nemo_recognizer(pins, nemotron_descriptor(pins), runtime_path, model_path);
    if (!recognizer) {
        return tl::unexpected(std::move(recognizer).error());
    }
    const std::string mapped = nemotron_language(language);
    return SpeakerEngines{std::make_unique<NemotronStt>(mapped, *recognizer, Speaker::User),
                          std::make_unique<NemotronStt>(mapped, *recognizer, Speaker::Other)};
}

}  // namespace tsl::stt
