/*
 * Turns chunks of one speaker's audio into partial and final segments through an audio.cpp
 * session, and builds the pair of engines that do so. QwenStt keeps the state of the utterance,
 * its text so far and its sample count, while QwenStream makes the runtime calls and turns their
 * status codes into errors. The first push starts a runtime stream, later ones feed it, and finish
 * or reset ends it and clears the state for the next utterance. build_qwen_engines checks the
 * files and the runtime's identity before it loads the model, and gives each engine a session of
 * its own.
 */
#include "stt/qwen/qwen_engine.h"

#include "common/text.h"
#include "stt/candidate/artifact_checks.h"
#include "stt/candidate/candidate_manifests.h"
#include "stt/runtime_string.h"
#include "stt/transcript_text.h"
#include "stt/whisper_threads.h"

#include <fmt/format.h>

#include <limits>

namespace tsl::stt {
namespace {

// In Hz. Declared when a stream starts and again with each chunk; nothing here resamples, so
// callers must deliver this rate.
constexpr std::int32_t kQwenSampleRate = 16000;

// Takes the list by value and returns it with the event appended, or unchanged when
// read_qwen_event yields nothing. The event is used up either way, so the caller must not free it
// again.
template <class T>
Result<T> read_events_into(const AudiocppRuntime& runtime, void* event, T events) {
    auto read = read_qwen_event(runtime, event);
    if (!read) {
        return fail(std::move(read).error());
    }
    if (*read) {
        events.push_back(std::move(**read));
    }
    return events;
}

}  // namespace

// The body runs before the members are destroyed, so runtime_ still keeps the library loaded
// during this call.
QwenStream::~QwenStream() {
    runtime_->api.session_free(session_);
}

Status QwenStream::start(const std::string& language) {
    const auto& api = runtime_->api;
    void* request = api.request_create();
    if (request == nullptr) {
        return fail("audio.cpp could not allocate a Qwen request");
    }
    // The steps sit in a lambda so that each early return still reaches request_free below; a
    // plain return from start would leak the request.
    const auto configure = [&]() -> Status {
        // c_str() ends at the first NUL for the runtime, so a longer name would be cut there
        // unnoticed; it is refused instead.
        if (language.find('\0') != std::string::npos) {
            return fail("Qwen language contains an embedded NUL");
        }
        if (auto ok = check_audiocpp_status(*runtime_, "configure Qwen stream request",
                                            api.request_set_text(request, "", language.c_str()));
            !ok) {
            return ok;
        }
        // A null pointer with length 0 passes no samples: the call only declares the rate and the
        // single channel of the chunks to come.
        if (auto ok = check_audiocpp_status(
                *runtime_, "configure Qwen stream audio contract",
                api.request_set_audio(request, nullptr, 0, kQwenSampleRate, 1));
            !ok) {
            return ok;
        }
        return check_audiocpp_status(*runtime_, "start Qwen stream",
                                     api.stream_start(session_, request));
    };
    auto started = configure();
    api.request_free(request);
    return started;
}

Result<std::vector<QwenEvent>> QwenStream::push(const std::vector<float>& samples,
                                                std::int64_t offset) {
    const auto& api = runtime_->api;
    void* event = nullptr;
    const auto status = api.stream_push(session_, samples.data(), samples.size(), kQwenSampleRate,
                                        1, offset, &event);
    if (auto ok = check_audiocpp_status(*runtime_, "push Qwen audio chunk", status); !ok) {
        return fail(std::move(ok).error());
    }
    std::vector<QwenEvent> events;
    if (event != nullptr) {
        auto read = read_events_into(*runtime_, event, std::move(events));
        if (!read) {
            return read;
        }
        events = std::move(*read);
    }
    // One push can leave several events waiting, so the loop asks until a good status comes with a
    // null event. The order is the runtime's, with the event from stream_push first. A failure
    // midway returns only the error, without the events read before it.
    for (;;) {
        void* next = nullptr;
        const auto drained = api.stream_next_event(session_, &next);
        if (auto ok = check_audiocpp_status(*runtime_, "drain Qwen stream event", drained); !ok) {
            return fail(std::move(ok).error());
        }
        if (next == nullptr) {
            return events;
        }
        auto read = read_events_into(*runtime_, next, std::move(events));
        if (!read) {
            return read;
        }
        events = std::move(*read);
    }
}

Result<QwenEvent> QwenStream::finish() {
    const auto& api = runtime_->api;
    void* result = nullptr;
    const auto status = api.stream_finish(session_, &result);
    if (auto ok = check_audiocpp_status(*runtime_, "finish Qwen stream", status); !ok) {
        return fail(std::move(ok).error());
    }
    if (result == nullptr) {
        return fail("audio.cpp returned a null final Qwen result");
    }
    auto read = read_qwen_result(*runtime_, result);
    // Set in both branches instead of returned from them, so that the result is freed in one
    // place. The text or the error message is already in owned strings by then.
    Result<QwenEvent> event = QwenEvent{};
    if (read) {
        event = QwenEvent{std::move(read->text), std::move(read->language), true};
    } else {
        event = fail(fmt::format("read final Qwen transcript failed ({}): {}", read.error(),
                                 audiocpp_error(*runtime_)));
    }
    api.result_free(result);
    return event;
}

Status QwenStream::reset() {
    return check_audiocpp_status(*runtime_, "reset Qwen stream",
                                 runtime_->api.stream_reset(session_));
}

// With "German" expected, "hallo" passes for a detected "GERMAN" and fails for "English" or for no
// detected language. A blank text passes before the detected language is looked at.
bool language_tag_eq(const std::optional<std::string>& expected, const std::string& text,
                     const std::optional<std::string>& detected) {
    if (!expected || trim(text).empty()) {
        return true;
    }
    return detected && iequals_ascii(*detected, *expected);
}

bool QwenStt::passes(const std::string& text, const std::optional<std::string>& detected) const {
    return language_tag_eq(language_.expected, text, detected);
}

// Clears this side only and makes no runtime call, so the stream must have been finished or reset
// before.
void QwenStt::close() {
    utterance_.close();
    accumulated_.clear();
    samples_pushed_ = 0;
}

Result<Segment> QwenStt::transcribe(const Utterance& utterance) {
    return transcribe_incrementally(*this, utterance, "Qwen");
}

// Once the stream has started, a failure leaves the utterance open, so that a later reset() also
// resets the runtime's stream.
Result<std::vector<Segment>> QwenStt::push(const Utterance& utterance) {
    if (auto same = check_source("Qwen", source_, utterance); !same) {
        return fail(std::move(same).error());
    }
    if (!utterance_.is_open()) {
        if (auto started = stream_->start(language_.name); !started) {
            return fail(std::move(started).error());
        }
        utterance_.open_at(utterance.start_ms);
        samples_pushed_ = 0;
    }
    if (auto ordered = utterance_.check_order("Qwen", source_, utterance); !ordered) {
        return fail(std::move(ordered).error());
    }
    // samples_pushed_ is the offset of this chunk's first sample: after chunks of 1600 and 800
    // samples, the third is sent with 2400.
    auto events = stream_->push(utterance.samples, samples_pushed_);
    if (!events) {
        return fail(std::move(events).error());
    }
    const auto count = utterance.samples.size();
    // Subtracts from the maximum because adding first could overflow a signed integer, which is
    // undefined. With the counter 10 below the maximum, 10 more samples are accepted and 11
    // refused. The counter is not negative, so the cast keeps the value.
    if (count >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - samples_pushed_)) {
        return fail("Qwen stream sample counter overflowed");
    }
    samples_pushed_ += static_cast<std::int64_t>(count);
    utterance_.advance_to(utterance.end_ms);
    std::vector<Segment> segments;
    for (const auto& event : *events) {
        if (event.text.empty() || !passes(event.text, event.language)) {
            continue;
        }
        // Events add to the text and do not replace it: "Guten " and then "Tag" give one segment
        // from "Guten " and one from "Guten Tag". A final event's text is added without a segment,
        // as finish() makes the final one.
        accumulated_ += event.text;
        if (!event.final) {
            segments.push_back(utterance_.segment(false, accumulated_, source_));
        }
    }
    return segments;
}

Result<std::vector<Segment>> QwenStt::finish() {
    if (!utterance_.is_open()) {
        return std::vector<Segment>{};
    }
    auto final = stream_->finish();
    if (!final) {
        return fail(std::move(final).error());
    }
    // The final segment takes the runtime's own final text, not accumulated_. A text that fails
    // the language filter is dropped, but the segment is still returned.
    std::string text = passes(final->text, final->language) ? std::move(final->text) : "";
    std::vector<Segment> segments{utterance_.segment(true, std::move(text), source_)};
    // Comes after the segment is built, because that reads utterance_, which is closed here.
    close();
    return segments;
}

// Calls the runtime only while an utterance is open. If that call fails, the state is kept and
// reset() can be tried again.
Status QwenStt::reset() {
    if (utterance_.is_open()) {
        if (auto done = stream_->reset(); !done) {
            return done;
        }
    }
    close();
    return {};
}

PilotResult<SpeakerEngines> build_qwen_engines(const PilotPins& pins,
                                               const std::filesystem::path& runtime_path,
                                               const std::filesystem::path& model_path,
                                               const std::optional<std::string>& language) {
    auto manifest = qwen_candidate_manifest(pins, runtime_path, model_path);
    if (!manifest) {
        return tl::unexpected(std::move(manifest).error());
    }
    // Holds the opened files, used below as front() for the runtime and back() for the model. The
    // manifest must keep that order, and this must outlive the model load.
    auto verified = verify_manifest(*manifest);
    if (!verified) {
        return tl::unexpected(std::move(verified).error());
    }
    std::error_code error;
    const auto canonical = std::filesystem::canonical(runtime_path, error);
    if (error) {
        return integrity_failure(
            Error(fmt::format("cannot resolve Qwen runtime '{}'", runtime_path.string()))
                .caused_by(error.message()));
    }
    // Loaded through the descriptor that was hashed: a file put at the path since is never
    // loaded.
    auto loaded = load_audiocpp_runtime(verified->front().file, canonical.string());
    if (!loaded) {
        return integrity_failure(std::move(loaded).error());
    }
    const AudiocppRuntimePtr runtime = std::move(*loaded);
    const auto& api = runtime->api;

    auto version = read_runtime_string(api.build_version(), "audio.cpp build version");
    if (!version) {
        return fail_as(UnavailableBecause::IncompatibleRuntime, std::move(version).error());
    }
    if (auto same = check_runtime_identity(*manifest->runtime_identity, LocalCandidate::Qwen,
                                           "audio.cpp", *version, api.abi_version());
        !same) {
        return tl::unexpected(std::move(same).error());
    }

    void* registry = nullptr;
    if (auto ok = check_audiocpp_status(*runtime, "create audio.cpp registry",
                                        api.registry_create(nullptr, &registry));
        !ok) {
        return integrity_failure(std::move(ok).error());
    }
    if (registry == nullptr) {
        return integrity_failure(Error("audio.cpp returned a null registry"));
    }
    void* model = nullptr;
    // Everything made during the build but the sessions goes again at its end: the model first,
    // then the registry.
    const auto release = [&] {
        if (model != nullptr) {
            api.model_free(model);
        }
        api.registry_free(registry);
    };
    // Failures from here on must go through this, since a plain return would leak the registry
    // and, once loaded, the model.
    const auto failed = [&](UnavailableBecause kind, Error why) {
        release();
        return fail_as(kind, std::move(why));
    };

    const std::string path_text = model_path.string();
    if (!is_valid_utf8(path_text)) {
        return failed(UnavailableBecause::Integrity,
                      Error(fmt::format("Qwen model path is not valid Unicode: '{}'",
                                        utf8_lossy(path_text))));
    }
    if (path_text.find('\0') != std::string::npos) {
        return failed(UnavailableBecause::Integrity,
                      Error("Qwen model path contains an embedded NUL"));
    }
    // The runtime is given the verified file's descriptor path, not model_path, which could name
    // another file by now.
    const std::string loadable = verified->back().descriptor_path().string();
    const AudiocppModelLoadOptions load_options{"qwen3_asr", {}};
    if (auto ok = check_audiocpp_status(
            *runtime, "load checksum-pinned Qwen model",
            api.model_load(registry, loadable.c_str(), &load_options, nullptr, &model));
        !ok) {
        return failed(UnavailableBecause::Integrity, std::move(ok).error());
    }
    if (model == nullptr) {
        return failed(UnavailableBecause::Integrity, Error("audio.cpp returned a null Qwen model"));
    }
    auto family = read_runtime_string(api.model_family(model), "Qwen model family");
    if (!family) {
        return failed(UnavailableBecause::IncompatibleRuntime, std::move(family).error());
    }
    if (*family != "qwen3_asr") {
        return failed(
            UnavailableBecause::IncompatibleRuntime,
            Error(fmt::format("Qwen model is incompatible: expected family qwen3_asr, got {}",
                              *family)));
    }
    if (api.model_supports(model, "asr", "streaming") != 1) {
        return failed(UnavailableBecause::IncompatibleRuntime,
                      Error("Qwen model does not expose audio.cpp's ASR streaming lifecycle"));
    }
    const AudiocppSessionOptions session_options{"cpu", 0, whisper_threads().chosen};
    // Each stream owns its session once made: if the second session fails, leaving the function
    // destroys the first stream and frees its session.
    std::unique_ptr<QwenStream> streams[2];
    for (auto& stream : streams) {
        void* session = nullptr;
        if (auto ok = check_audiocpp_status(
                *runtime, "create Qwen streaming session",
                api.session_create(model, "asr", "streaming", &session_options, nullptr, &session));
            !ok) {
            return failed(UnavailableBecause::Integrity, std::move(ok).error());
        }
        if (session == nullptr) {
            return failed(UnavailableBecause::Integrity,
                          Error("audio.cpp returned a null Qwen session"));
        }
        stream = std::make_unique<QwenStream>(runtime, session);
    }
    // The sessions are used beyond this point without the model and registry handles. Each stream
    // holds the runtime, so the library stays loaded while either engine exists.
    release();
    const auto qwen = qwen_language(language);
    return SpeakerEngines{std::make_unique<QwenStt>(qwen, std::move(streams[0]), Speaker::User),
                          std::make_unique<QwenStt>(qwen, std::move(streams[1]), Speaker::Other)};
}

}  // namespace tsl::stt
