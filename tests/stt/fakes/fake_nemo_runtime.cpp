// A scripted NeMo-Speech runtime for engine tests. Environment:
//   TSL_FAKE_NEMO_VERSION    the version string (default "nemo-speech-asr 0.1.0")
//   TSL_FAKE_NEMO_DRAINS     results of consecutive drains, drains separated by "|", results by
//                            ";": "p:text" partial, "f:text" final, "p!" / "f!" no alternative
//   TSL_FAKE_NEMO_RECOGNIZED the text of a whole-utterance recognition ("!" no alternative)
// Every call that matters is logged (fake_runtime_log.h).
#include "fake_runtime_log.h"
#include "stt/nemo/nemo_c_abi.h"

#include <deque>
#include <string>

namespace {

using namespace tsl::test::fake;

// An empty text and no text at all are different cases: has_text decides whether the result
// reports an alternative.
struct Result {
    std::string text;
    bool has_text = true;
    bool final = false;
};

// The front drain is the one being read; nemo_speech_asr_stream_next removes it when it reports
// its end.
struct Stream {
    std::deque<std::deque<Result>> drains;
};

// Reads by position: the first character is the kind, the second ':' or '!', and the text starts
// at the third. "f:hello" is a final "hello", "p!" a partial without an alternative. Whatever does
// not begin with 'f' is a partial.
Result parse_result(const std::string& item) {
    Result result;
    result.final = !item.empty() && item[0] == 'f';
    if (item.size() >= 2 && item[1] == '!') {
        result.has_text = false;
    } else {
        // "p:" has nothing after the colon and gives an empty text that still counts as an
        // alternative.
        result.text = item.size() > 2 ? item.substr(2) : "";
    }
    return result;
}

int recognizer_tag = 0;
std::string last_error = "fake failure";

}  // namespace

#define TSL_EXPORT extern "C" __attribute__((visibility("default")))

TSL_EXPORT void nemo_speech_asr_recognition_options_default(NemoRecognitionOptions* options) {
    *options = NemoRecognitionOptions{};
    // Set after the struct has been cleared, as the line above would otherwise wipe it.
    options->size = sizeof(NemoRecognitionOptions);
    options->reserved0 = 0x5a5a;  // a default the program must leave alone
}

// The model and compute blocks are read without a test and must be given. The streaming block may
// be null, and then the logged line has no streaming part.
TSL_EXPORT int32_t nemo_speech_asr_create(const NemoCreateOptions* options, void** recognizer) {
    const auto* model = static_cast<const NemoModelBlock*>(options->model);
    const auto* compute = static_cast<const NemoComputeBlock*>(options->compute);
    std::string line = "create size=" + std::to_string(options->size) +
                       " threads=" + std::to_string(compute->threads) +
                       " model=" + model->model_path;
    if (options->streaming != nullptr) {
        const auto* streaming = static_cast<const NemoStreamingBlock*>(options->streaming);
        line += " streaming=" + std::to_string(streaming->chunk_seconds) + "/" +
                std::to_string(streaming->lookahead_chunks);
    }
    log_call(line);
    *recognizer = &recognizer_tag;
    return 0;
}

TSL_EXPORT void nemo_speech_asr_destroy(void*) {
    log_call("destroy");
}

TSL_EXPORT int32_t nemo_speech_asr_recognize_f32(void*, const NemoRecognitionOptions* options,
                                                 const float*, uint64_t count, int32_t rate,
                                                 void** result) {
    // The "kept" value shows whether the caller preserved the default from
    // nemo_speech_asr_recognition_options_default: 0x5a5a is logged as 23130.
    log_call("recognize count=" + std::to_string(count) + " rate=" + std::to_string(rate) +
             " language=" + (options->language ? options->language : "(null)") +
             " partials=" + std::to_string(options->emit_partials) + " channels=" +
             std::to_string(options->channels) + " kept=" + std::to_string(options->reserved0));
    // "!" gives a final result without an alternative, while an unset variable gives one
    // alternative with empty text. The audio has no influence on either.
    const std::string text = env_or("TSL_FAKE_NEMO_RECOGNIZED", "");
    *result = new Result{text == "!" ? "" : text, text != "!", true};
    return 0;
}

TSL_EXPORT int32_t nemo_speech_asr_streaming_recognize(void*, const NemoRecognitionOptions* options,
                                                       void** stream) {
    log_call(std::string("stream language=") + (options->language ? options->language : "(null)") +
             " partials=" + std::to_string(options->emit_partials));
    // The script is read when the stream opens and belongs to that stream, so a later change of
    // the environment affects only streams opened afterwards.
    auto* made = new Stream;
    for (const auto& drain : split_on(env_or("TSL_FAKE_NEMO_DRAINS", ""), '|')) {
        std::deque<Result> results;
        // An empty part stays an empty drain: "p:a||f:b" means a partial, then a drain without
        // results, then a final.
        if (!drain.empty()) {
            for (const auto& item : split_on(drain, ';')) {
                results.push_back(parse_result(item));
            }
        }
        made->drains.push_back(std::move(results));
    }
    *stream = made;
    return 0;
}

// Samples are only counted in the log. Which results come next depends on how often the caller has
// drained, not on how much it has pushed.
TSL_EXPORT int32_t nemo_speech_asr_stream_push_f32(void*, const float*, uint64_t count, int32_t) {
    log_call("push " + std::to_string(count));
    return 0;
}

TSL_EXPORT int32_t nemo_speech_asr_stream_force_endpoint(void*) {
    log_call("endpoint");
    return 0;
}

TSL_EXPORT int32_t nemo_speech_asr_stream_finish(void*) {
    log_call("finish");
    return 0;
}

// A null result with status 0 ends a drain. For "p:a;p:b|f:c" the calls give a, b, null, c, null,
// and null from then on.
TSL_EXPORT int32_t nemo_speech_asr_stream_next(void* stream, void** result) {
    auto* open = static_cast<Stream*>(stream);
    *result = nullptr;
    if (open->drains.empty()) {
        return 0;
    }
    auto& drain = open->drains.front();
    // A drain is removed here and not when its last result is taken. Otherwise the next call would
    // go straight on to the following drain, without the null between them.
    if (drain.empty()) {
        open->drains.pop_front();  // this drain ends here
        return 0;
    }
    *result = new Result(drain.front());
    drain.pop_front();
    return 0;
}

// Releases the stream together with the drains that were not read. Results already handed out are
// copies and are destroyed separately.
TSL_EXPORT void nemo_speech_asr_stream_close(void* stream) {
    log_call("close");
    delete static_cast<Stream*>(stream);
}

// Both answers are nonzero, so a caller that tests the whole byte would take a partial for a
// final.
TSL_EXPORT uint8_t nemo_speech_asr_result_is_final(void* result) {
    // Only the lowest bit counts.
    return static_cast<Result*>(result)->final ? 0xf1 : 0xf0;
}

TSL_EXPORT uint64_t nemo_speech_asr_result_alternative_count(void* result) {
    return static_cast<Result*>(result)->has_text ? 1 : 0;
}

// The index is ignored, as there is at most one alternative. The pointer is valid until the result
// is destroyed.
TSL_EXPORT const char* nemo_speech_asr_result_transcript(void* result, uint64_t) {
    return static_cast<Result*>(result)->text.c_str();
}

TSL_EXPORT void nemo_speech_asr_result_destroy(void* result) {
    delete static_cast<Result*>(result);
}

TSL_EXPORT const char* nemo_speech_asr_last_error() {
    return last_error.c_str();
}

#ifndef TSL_FAKE_WITHOUT_VERSION
// Absent when TSL_FAKE_WITHOUT_VERSION is defined, which gives a library that lacks this symbol.
TSL_EXPORT const char* nemo_speech_asr_version() {
    static std::string version;
    version = env_or("TSL_FAKE_NEMO_VERSION", "nemo-speech-asr 0.1.0");
    return version.c_str();
}
#endif
