// Our NeMo-Speech runtime: the stable v1 C ABI over whisper.cpp. A recognizer is one loaded
// whisper model; Parakeet recognises a whole utterance per call; a stream collects the audio
// pushed so far and decodes its partial results on a thread of its own (paced so that the stream
// keeps up with its audio, and none while the audio comes faster than real time, as a file pushed
// back to back does: such a run then gets the same results every time), so a push and a drain
// never decode: a drain hands out the partial that is ready. After the forced endpoint a drain
// waits for the final result (decoded as Parakeet decodes a whole utterance) and then gives nothing
// more. Failures leave their text for the calling thread; no exception leaves a C function.
#include "stt/nemo/nemo_c_abi.h"
#include "decode_waits.h"
#include "live_stream.h"
#include "platform/cpu/processor_counts.h"
#include "runtime_status.h"
#include "whisper_recogniser.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <span>

#ifndef TSL_NEMO_VERSION_TEXT
#define TSL_NEMO_VERSION_TEXT "nemo-speech-asr 0.1.0"
#endif

namespace {

using namespace tsl::standins;

// Every Stream keeps a reference to its Recognizer and calls into its whisper model until it is
// closed, so a host must close all of a recognizer's streams before it destroys the recognizer.
struct Recognizer {
    std::shared_ptr<WhisperRecogniser> whisper;
    int thread_limit = 1;
};

// Handed to the host as an opaque pointer that it owns until nemo_speech_asr_result_destroy. The
// text is a copy of its own, so a result outlives the stream it came from.
struct RecognitionResult {
    std::string text;
    bool has_text = false;
    bool final = false;
};

// The constructor and destructor report the stream to the recogniser in pairs, also when opening
// fails halfway. The two flags below are plain bools with no lock, so a host must not overlap
// calls on one stream, although the LiveStream inside has its own lock.
struct Stream {
    explicit Stream(Recognizer& opened, std::string language_code)
        : recognizer(opened), language(std::move(language_code)) {
        recognizer.whisper->stream_opened();
    }
    // Members are destroyed only after this body has run. Leaving live to its unique_ptr would
    // report the stream closed while its thread might still be decoding a partial.
    ~Stream() {
        live.reset();  // joins its thread, which borrows the language
        recognizer.whisper->stream_closed();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    Recognizer& recognizer;
    // The decoders hold a reference to this string, not a copy, so it must stay unchanged and at
    // the same address while live exists.
    const std::string language;
    std::unique_ptr<LiveStream> live;
    bool endpoint = false;
    bool final_given = false;
};

// A missing options block and a missing language both mean automatic detection; everything else
// goes through the mapping to a whisper.cpp code.
std::string language_of(const NemoRecognitionOptions* options) {
    if (options == nullptr || options->language == nullptr) {
        return "auto";
    }
    return tsl::standins::whisper_language_for(options->language);
}

// On an error nothing is written to result, and the caller gets kFailed with the rendered error. A
// recognition that succeeded with empty text still yields a result object, one that reports no
// alternatives.
std::int32_t hand_out(tsl::Result<Recognition> recognised, bool final, void** result) {
    if (!recognised) {
        return failed(kFailed, tsl::render_joined(recognised.error()));
    }
    auto* made = new RecognitionResult{std::move(recognised->text), true, final};
    // Read from made because the text has already been moved out of recognised.
    made->has_text = !made->text.empty();
    *result = made;
    return kOk;
}

// Only marks the end of the input, so it returns at once and may be repeated; the final is decoded
// by the first nemo_speech_asr_stream_next after it.
std::int32_t reach_endpoint(void* stream) {
    if (stream == nullptr) {
        return failed(kInvalidArgument, "no stream");
    }
    static_cast<Stream*>(stream)->endpoint = true;
    return kOk;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void nemo_speech_asr_recognition_options_default(
    NemoRecognitionOptions* options) {
    *options = NemoRecognitionOptions{};
    options->size = sizeof(NemoRecognitionOptions);
    options->channels = 1;
}

__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_create(
    const NemoCreateOptions* options, void** recognizer) {
    return guarded([&] {
        // The checks run left to right: the size is compared before the model pointer is read, so
        // a block built with another layout is refused before its later fields are used.
        if (options == nullptr || recognizer == nullptr ||
            options->size != sizeof(NemoCreateOptions) || options->model == nullptr) {
            return failed(kInvalidArgument, "the create options are incomplete");
        }
        const auto* model = static_cast<const NemoModelBlock*>(options->model);
        if (model->size != sizeof(NemoModelBlock) || model->model_path == nullptr) {
            return failed(kInvalidArgument, "the model block names no model file");
        }
        // Any count of 0 or less means the host gave none, and stream_thread_limit then falls back
        // to the core count. Without a compute block on 12 cores the limit is 12; a host's count
        // of 4 is taken as it is.
        int threads = -1;
        if (options->compute != nullptr) {
            threads = static_cast<const NemoComputeBlock*>(options->compute)->threads;
        }
        auto whisper = WhisperRecogniser::load(model->model_path);
        if (!whisper) {
            return failed(kFailed, tsl::render_joined(whisper.error()));
        }
        *recognizer = new Recognizer{
            std::move(*whisper), stream_thread_limit(threads, tsl::platform::logical_core_count())};
        return kOk;
    });
}

// Null is accepted, since deleting a null pointer does nothing. The 0 is only there to give
// guarded_or a value.
__attribute__((visibility("default"))) void nemo_speech_asr_destroy(void* recognizer) {
    guarded_or(0, [&] {
        delete static_cast<Recognizer*>(recognizer);
        return 0;
    });
}

__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_recognize_f32(
    void* recognizer, const NemoRecognitionOptions* options, const float* samples,
    std::uint64_t count, std::int32_t sample_rate, void** result) {
    return guarded([&] {
        // A null sample pointer is accepted only together with a count of 0.
        if (recognizer == nullptr || result == nullptr || (samples == nullptr && count != 0)) {
            return failed(kInvalidArgument, "recognition needs a recognizer, samples and a result");
        }
        // Nothing here resamples, so audio at another rate is refused rather than decoded at the
        // wrong speed.
        if (sample_rate != kSampleRate) {
            return failed(kInvalidArgument, fmt::format("unsupported sample rate {}", sample_rate));
        }
        auto& open = *static_cast<Recognizer*>(recognizer);
        // The shape {0, limit} is the one PacedStream::final_shape gives, so a whole utterance and
        // a stream's final ask for the same window and threads.
        return hand_out(open.whisper->recognise(samples, static_cast<std::size_t>(count),
                                                language_of(options), {0, open.thread_limit}),
                        true, result);
    });
}

__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_streaming_recognize(
    void* recognizer, const NemoRecognitionOptions* options, void** stream) {
    return guarded([&] {
        if (recognizer == nullptr || stream == nullptr) {
            return failed(kInvalidArgument, "a stream needs a recognizer");
        }
        auto& opened = *static_cast<Recognizer*>(recognizer);
        // The stream is built on the heap before its decoders because they borrow made->language;
        // release() below passes on the pointer without moving the object, so that reference stays
        // valid.
        auto made = std::make_unique<Stream>(opened, language_of(options));
        auto live = LiveStream::start(whisper_stream_decoders(*opened.whisper, made->language),
                                      PacedStream(opened.thread_limit, true));
        // Returning here destroys made, which reports the stream closed again and leaves the
        // recogniser's count balanced.
        if (!live) {
            return failed(kFailed, tsl::render_joined(live.error()));
        }
        made->live = std::move(*live);
        *stream = made.release();
        return kOk;
    });
}

__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_stream_push_f32(
    void* stream, const float* samples, std::uint64_t count, std::int32_t sample_rate) {
    return guarded([&] {
        auto* open = static_cast<Stream*>(stream);
        if (open == nullptr || (samples == nullptr && count != 0)) {
            return failed(kInvalidArgument, "push needs a stream and samples");
        }
        if (sample_rate != kSampleRate) {
            return failed(kInvalidArgument, fmt::format("unsupported sample rate {}", sample_rate));
        }
        // The final is decoded only when the host drains it, so audio accepted between the
        // endpoint and that drain would still slip into it. Refusing it keeps the utterance's end
        // where the host put it.
        if (open->endpoint) {
            return failed(kInvalidArgument, "the stream has already reached its endpoint");
        }
        open->live->append(samples, static_cast<std::size_t>(count));
        return kOk;
    });
}

__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_stream_force_endpoint(
    void* stream) {
    return reach_endpoint(stream);
}

__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_stream_finish(void* stream) {
    return reach_endpoint(stream);
}

// kOk with a null result means there is nothing to hand out: before the endpoint a partial may
// still come, after it the final has already been given. Only the first call after the endpoint
// blocks for a decode.
__attribute__((visibility("default"))) std::int32_t nemo_speech_asr_stream_next(void* stream,
                                                                                void** result) {
    return guarded([&] {
        auto* open = static_cast<Stream*>(stream);
        if (open == nullptr || result == nullptr) {
            return failed(kInvalidArgument, "next needs a stream and a result");
        }
        *result = nullptr;
        if (open->endpoint) {
            if (open->final_given) {
                return kOk;
            }
            // Set before the decode, so a final that fails is reported once and not tried again;
            // the next call returns kOk with a null result.
            open->final_given = true;
            return hand_out(open->live->final(), true, result);
        }
        // Taking the partial empties the slot, so the same partial is not handed out twice.
        auto partial = open->live->take_partial();
        if (!partial) {
            return kOk;
        }
        return hand_out(std::move(*partial), false, result);
    });
}

// Blocks until the stream's thread has ended; a partial that is running is asked to stop first.
// Audio that was never drained as a final is dropped undecoded.
__attribute__((visibility("default"))) void nemo_speech_asr_stream_close(void* stream) {
    guarded_or(0, [&] {
        delete static_cast<Stream*>(stream);
        return 0;
    });
}

__attribute__((visibility("default"))) std::uint8_t nemo_speech_asr_result_is_final(void* result) {
    return static_cast<RecognitionResult*>(result)->final ? 1 : 0;
}

// Either 0 or 1: an empty transcript counts as no alternative, so hosts should check this before
// they read index 0.
__attribute__((visibility("default"))) std::uint64_t nemo_speech_asr_result_alternative_count(
    void* result) {
    return static_cast<RecognitionResult*>(result)->has_text ? 1 : 0;
}

// The pointer belongs to the result and dies with it. Null comes back for an index above 0 and for
// an empty transcript.
__attribute__((visibility("default"))) const char* nemo_speech_asr_result_transcript(
    void* result, std::uint64_t index) {
    auto* made = static_cast<RecognitionResult*>(result);
    return index == 0 && made->has_text ? made->text.c_str() : nullptr;
}

// The counts cover the whole process, across all recognizers and streams, and are copied out under
// their lock as one consistent set.
__attribute__((visibility("default"))) void tsl_standin_decode_waits(TslDecodeWaits* out) {
    *out = final_waits_of_process();
}

__attribute__((visibility("default"))) void nemo_speech_asr_result_destroy(void* result) {
    delete static_cast<RecognitionResult*>(result);
}

__attribute__((visibility("default"))) const char* nemo_speech_asr_last_error() {
    return last_error_text().c_str();
}

#ifndef TSL_NEMO_WITHOUT_VERSION
__attribute__((visibility("default"))) const char* nemo_speech_asr_version() {
    return TSL_NEMO_VERSION_TEXT;
}
#endif

}  // extern "C"
