// Our audio.cpp runtime: its C ABI over whisper.cpp. A model is one loaded whisper model that its
// sessions keep alive; a stream collects the audio pushed so far (each piece must continue at the
// sample offset where the last one ended) and decodes partial results on the session's own thread
// (paced so that the stream keeps up with its audio, and none while the audio comes faster than
// real time), which a push or a drain hands out when one is ready; its finish decodes the whole
// utterance for the final result. A result carries the detected language by its English name.
// Failures leave their text for the calling thread; no exception leaves a C function.
#include "stt/qwen/audiocpp_c_abi.h"
#include "decode_waits.h"
#include "live_stream.h"
#include "platform/cpu/processor_counts.h"
#include "runtime_status.h"
#include "whisper_recogniser.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <string>
#include <span>

#ifndef TSL_AUDIOCPP_ABI
// A build may define its own number before this point; audiocpp_abi_version answers whichever one
// is in force.
#define TSL_AUDIOCPP_ABI 512
#endif
#ifndef TSL_AUDIOCPP_BUILD_VERSION
#define TSL_AUDIOCPP_BUILD_VERSION "0.8.1"
#endif

namespace {

using namespace tsl::standins;

// The one family that model load accepts, and the text audiocpp_model_family answers. It has
// static storage, so a caller neither frees it nor loses it with the model.
constexpr const char* kFamily = "qwen3_asr";

// Holds nothing: model load insists on a registry handle but keeps no link to it, so models stay
// usable after their registry is freed.
struct Registry {};

// Shares the recogniser with the sessions made from it. Freeing this handle while a session lives
// unloads nothing; the recogniser ends with its last holder.
struct Model {
    std::shared_ptr<WhisperRecogniser> whisper;
};

// Keeps the language as the caller wrote it; stream start turns it into a whisper.cpp code.
struct Request {
    std::string language;
};

struct RecognitionResult {
    std::string text;
    std::string language;  // English name, empty when unknown
};

// Made by ready_event alone, from partials, so `final` keeps its default; the final result leaves
// through finish as a RecognitionResult of its own.
struct Event {
    RecognitionResult result;
    bool final = false;
};

struct Session {
    explicit Session(std::shared_ptr<WhisperRecogniser> model) : whisper(std::move(model)) {}
    // The thread ends before the stream is given back, so no partial of this session can still be
    // decoding once the recogniser stops counting it as open.
    ~Session() {
        live.reset();  // joins its thread, which borrows the language
        stop_streaming();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Safe to repeat: the flag pairs each stream_opened with exactly one stream_closed, whether
    // finish, reset or the destructor gets here first. An unmatched call would skew the
    // open-stream count from which finals work out their share of processors.
    void stop_streaming() {
        if (streaming) {
            streaming = false;
            whisper->stream_closed();
        }
    }

    std::shared_ptr<WhisperRecogniser> whisper;
    // True from stream start until finish or reset succeeds; push and finish refuse to work
    // without it.
    bool streaming = false;
    std::string language = "auto";  // whisper.cpp code or "auto"; changed only between streams
    std::unique_ptr<LiveStream> live;
};

// Takes the recognition by value so that its text can be moved out. A negative language id becomes
// an empty name, which audiocpp_result_text later reports as null.
void fill(RecognitionResult& into, Recognition recognised) {
    into.text = std::move(recognised.text);
    into.language = tsl::standins::whisper_language_name(recognised.language_id);
}

// The partial that the session's thread has ready, as an event (null when none is).
Event* ready_event(Session& session) {
    auto partial = session.live->take_partial();
    if (!partial) {
        return nullptr;
    }
    // Held by a unique_ptr while it is filled, so an exception there leaks nothing. The released
    // pointer then belongs to the caller, who ends it with audiocpp_event_free.
    auto made = std::make_unique<Event>();
    fill(made->result, std::move(*partial));
    return made.release();
}

// Null equals nothing, not even another null, so a missing family, task, mode or backend is
// refused like a wrong one.
bool same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

#define TSL_EXPORT extern "C" __attribute__((visibility("default")))

TSL_EXPORT std::uint32_t audiocpp_abi_version() {
    return TSL_AUDIOCPP_ABI;
}

TSL_EXPORT const char* audiocpp_build_version() {
    return TSL_AUDIOCPP_BUILD_VERSION;
}

// The pointer leads into the thread's own string: it holds until the next failure on this thread
// replaces the text, and it must be read on the thread whose call failed. A success does not clear
// it, so it means something only after a failing status.
TSL_EXPORT const char* audiocpp_last_error() {
    return last_error_text().c_str();
}

TSL_EXPORT std::int32_t audiocpp_registry_create(const void* /*reserved*/, void** registry) {
    return guarded([&] {
        if (registry == nullptr) {
            return failed(kInvalidArgument, "no registry handle to fill");
        }
        *registry = new Registry;
        return kOk;
    });
}

TSL_EXPORT void audiocpp_registry_free(void* registry) {
    delete static_cast<Registry*>(registry);
}

TSL_EXPORT std::int32_t audiocpp_model_load(void* registry, const char* path,
                                            const AudiocppModelLoadOptions* options,
                                            const void* /*reserved*/, void** model) {
    return guarded([&] {
        if (registry == nullptr || path == nullptr || model == nullptr || options == nullptr) {
            return failed(kInvalidArgument, "model load needs a registry, a path and options");
        }
        // A null family fails here too, before the file is touched.
        if (!same(options->family, kFamily)) {
            return failed(kInvalidArgument, "this runtime loads the qwen3_asr family only");
        }
        auto whisper = WhisperRecogniser::load(path);
        if (!whisper) {
            return failed(kFailed, tsl::render_joined(whisper.error()));
        }
        *model = new Model{std::move(*whisper)};
        return kOk;
    });
}

// The cast back to Model matters: deleting through void* would not run the destructor that lets go
// of the recogniser. The 0 is a dummy, because guarded_or has to return something.
TSL_EXPORT void audiocpp_model_free(void* model) {
    guarded_or(0, [&] {
        delete static_cast<Model*>(model);
        return 0;
    });
}

TSL_EXPORT const char* audiocpp_model_family(void* model) {
    return model != nullptr ? kFamily : nullptr;
}

TSL_EXPORT std::int32_t audiocpp_model_supports(void* model, const char* task, const char* mode) {
    return model != nullptr && same(task, "asr") && same(mode, "streaming") ? 1 : 0;
}

TSL_EXPORT std::int32_t audiocpp_session_create(void* model, const char* task, const char* mode,
                                                const AudiocppSessionOptions* options,
                                                const void* /*reserved*/, void** session) {
    return guarded([&] {
        if (model == nullptr || session == nullptr || options == nullptr) {
            return failed(kInvalidArgument, "a session needs a model and options");
        }
        if (!same(task, "asr") || !same(mode, "streaming") || !same(options->backend, "cpu")) {
            return failed(kInvalidArgument,
                          "only streaming speech recognition on the cpu is offered");
        }
        // The session goes on the heap before its stream starts because the decoders borrow its
        // language string, whose address must stay the same. Releasing the pointer below hands
        // over that same object, while a failed start lets the unique_ptr destroy it and leaves
        // the caller's handle unset.
        auto made = std::make_unique<Session>(static_cast<Model*>(model)->whisper);
        auto live = LiveStream::start(
            whisper_stream_decoders(*made->whisper, made->language),
            PacedStream(stream_thread_limit(options->threads, tsl::platform::logical_core_count()),
                        true));
        if (!live) {
            return failed(kFailed, tsl::render_joined(live.error()));
        }
        made->live = std::move(*live);
        *session = made.release();
        return kOk;
    });
}

TSL_EXPORT void audiocpp_session_free(void* session) {
    guarded_or(0, [&] {
        delete static_cast<Session*>(session);
        return 0;
    });
}

// Answers null when the allocation throws; guarded_or records no text, so last_error then still
// shows an older failure or nothing.
TSL_EXPORT void* audiocpp_request_create() {
    return guarded_or<void*>(nullptr, [] { return new Request; });
}

TSL_EXPORT void audiocpp_request_free(void* request) {
    delete static_cast<Request*>(request);
}

// The text is ignored. A null language is stored as an empty one, which whisper_language_for reads
// as "auto".
TSL_EXPORT std::int32_t audiocpp_request_set_text(void* request, const char* /*text*/,
                                                  const char* language) {
    return guarded([&] {
        if (request == nullptr) {
            return failed(kInvalidArgument, "no request");
        }
        static_cast<Request*>(request)->language = language != nullptr ? language : "";
        return kOk;
    });
}

// Stores nothing and only checks the format announced: a count of 0, a rate of 16000 and one
// channel. Samples given here are refused, since audio enters through push.
TSL_EXPORT std::int32_t audiocpp_request_set_audio(void* request, const float* /*samples*/,
                                                   std::uint64_t count, std::int32_t sample_rate,
                                                   std::int32_t channels) {
    if (request == nullptr) {
        return failed(kInvalidArgument, "no request");
    }
    if (count != 0 || sample_rate != kSampleRate || channels != 1) {
        return failed(kInvalidArgument, "streams take 16 kHz mono audio pushed later");
    }
    return kOk;
}

TSL_EXPORT std::int32_t audiocpp_stream_start(void* session, void* request) {
    return guarded([&] {
        auto* open = static_cast<Session*>(session);
        if (open == nullptr || request == nullptr) {
            return failed(kInvalidArgument, "a stream needs a session and a request");
        }
        // Nothing decodes between the restart and the next push, so the language may change.
        open->live->restart();
        open->language =
            tsl::standins::whisper_language_for(static_cast<Request*>(request)->language);
        // Starting again without a finish drops the old audio but keeps the count already held, so
        // stream_opened runs once however often the stream restarts.
        if (!open->streaming) {
            open->streaming = true;
            open->whisper->stream_opened();
        }
        return kOk;
    });
}

TSL_EXPORT std::int32_t audiocpp_stream_push(void* session, const float* samples,
                                             std::uint64_t count, std::int32_t sample_rate,
                                             std::int32_t channels, std::int64_t offset,
                                             void** event) {
    return guarded([&] {
        auto* open = static_cast<Session*>(session);
        if (open == nullptr || event == nullptr || (samples == nullptr && count != 0)) {
            return failed(kInvalidArgument, "push needs a session, samples and an event handle");
        }
        *event = nullptr;
        if (!open->streaming) {
            return failed(kInvalidArgument, "no stream was started");
        }
        if (sample_rate != kSampleRate || channels != 1) {
            return failed(kInvalidArgument, "streams take 16 kHz mono audio");
        }
        const std::size_t size = open->live->size();
        // The sign is tested first because the cast would turn -1 into a huge unsigned number.
        // With 3200 samples collected only offset 3200 passes: 3100 would repeat audio and 3300
        // would leave a gap, and both are refused before anything is appended.
        if (offset < 0 || static_cast<std::uint64_t>(offset) != size) {
            return failed(
                kInvalidArgument,
                fmt::format("sample offset {} does not continue the stream at {}", offset, size));
        }
        open->live->append(samples, static_cast<std::size_t>(count));
        *event = ready_event(*open);
        return kOk;
    });
}

// Lets a caller drain partials without pushing audio. Having no open stream is no error here,
// unlike in push: the answer is kOk with a null event, the same as when no partial is ready.
TSL_EXPORT std::int32_t audiocpp_stream_next_event(void* session, void** event) {
    return guarded([&] {
        if (session == nullptr || event == nullptr) {
            return failed(kInvalidArgument, "next needs a session and an event handle");
        }
        *event = nullptr;
        auto* open = static_cast<Session*>(session);
        if (open->streaming) {
            *event = ready_event(*open);
        }
        return kOk;
    });
}

TSL_EXPORT std::int32_t audiocpp_stream_finish(void* session, void** result) {
    return guarded([&] {
        auto* open = static_cast<Session*>(session);
        if (open == nullptr || result == nullptr) {
            return failed(kInvalidArgument, "finish needs a session and a result handle");
        }
        *result = nullptr;
        if (!open->streaming) {
            return failed(kInvalidArgument, "no stream was started");
        }
        auto recognised = open->live->final();
        if (!recognised) {
            // Returns before the restart and the close below, so after a failed decode the session
            // still counts as streaming until a later finish, reset or free.
            return failed(kFailed, tsl::render_joined(recognised.error()));
        }
        auto made = std::make_unique<RecognitionResult>();
        fill(*made, std::move(*recognised));
        // Runs once the result holds its own text, because the restart clears the stream for the
        // next utterance.
        open->live->restart();
        open->stop_streaming();
        *result = made.release();
        return kOk;
    });
}

// Needs no open stream, so a caller may reset at any time and more than once; the session can
// start a new stream afterwards.
TSL_EXPORT std::int32_t audiocpp_stream_reset(void* session) {
    return guarded([&] {
        auto* open = static_cast<Session*>(session);
        if (open == nullptr) {
            return failed(kInvalidArgument, "no session");
        }
        open->live->restart();
        open->stop_streaming();
        return kOk;
    });
}

TSL_EXPORT void tsl_standin_decode_waits(TslDecodeWaits* out) {
    *out = final_waits_of_process();
}

// For results from finish only. One reached through audiocpp_event_as_result is a part of its
// event and must not be freed here.
TSL_EXPORT void audiocpp_result_free(void* result) {
    delete static_cast<RecognitionResult*>(result);
}

// Either output may be null when the caller does not want it. The strings are borrowed from the
// result and end with it, or with the event that contains it. An unknown language comes back as
// null, not as an empty string.
TSL_EXPORT std::int32_t audiocpp_result_text(void* result, const char** text,
                                             const char** language) {
    const auto* made = static_cast<const RecognitionResult*>(result);
    if (made == nullptr) {
        return failed(kInvalidArgument, "no result");
    }
    if (text != nullptr) {
        *text = made->text.c_str();
    }
    if (language != nullptr) {
        *language = made->language.empty() ? nullptr : made->language.c_str();
    }
    return kOk;
}

TSL_EXPORT void audiocpp_event_free(void* event) {
    delete static_cast<Event*>(event);
}

TSL_EXPORT std::int32_t audiocpp_event_is_final(void* event) {
    return static_cast<Event*>(event)->final ? 1 : 0;
}

// Points into the event, so it is valid until audiocpp_event_free. The address is that of the
// RecognitionResult member, which is the type audiocpp_result_text casts back to.
TSL_EXPORT void* audiocpp_event_as_result(void* event) {
    return &static_cast<Event*>(event)->result;
}
