// Our NeMo-Speech runtime as the program loads it, over a tiny whisper model: a Nemotron stream
// fed as the live worker feeds it, against a Parakeet recognition of the same audio. The model says
// its sentence once per 30 s window of audio, so only a decode of all of the audio says it twice.
#include "stt/nemo/nemo_c_abi.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

template <class F>
F symbol_of(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

struct NemoRuntimeUnderTest {
    void* library = dlopen(TSL_NEMO_RUNTIME_FILE, RTLD_NOW | RTLD_LOCAL);
    nemo_options_default_fn options_default =
        symbol_of<nemo_options_default_fn>(library, "nemo_speech_asr_recognition_options_default");
    nemo_create_fn create = symbol_of<nemo_create_fn>(library, "nemo_speech_asr_create");
    nemo_destroy_fn destroy = symbol_of<nemo_destroy_fn>(library, "nemo_speech_asr_destroy");
    nemo_recognize_f32_fn recognize =
        symbol_of<nemo_recognize_f32_fn>(library, "nemo_speech_asr_recognize_f32");
    nemo_streaming_recognize_fn stream_open =
        symbol_of<nemo_streaming_recognize_fn>(library, "nemo_speech_asr_streaming_recognize");
    nemo_stream_push_f32_fn push =
        symbol_of<nemo_stream_push_f32_fn>(library, "nemo_speech_asr_stream_push_f32");
    nemo_stream_fn endpoint =
        symbol_of<nemo_stream_fn>(library, "nemo_speech_asr_stream_force_endpoint");
    nemo_stream_next_fn next =
        symbol_of<nemo_stream_next_fn>(library, "nemo_speech_asr_stream_next");
    nemo_stream_close_fn close =
        symbol_of<nemo_stream_close_fn>(library, "nemo_speech_asr_stream_close");
    nemo_result_is_final_fn is_final =
        symbol_of<nemo_result_is_final_fn>(library, "nemo_speech_asr_result_is_final");
    nemo_result_transcript_fn transcript =
        symbol_of<nemo_result_transcript_fn>(library, "nemo_speech_asr_result_transcript");
    nemo_result_destroy_fn result_destroy =
        symbol_of<nemo_result_destroy_fn>(library, "nemo_speech_asr_result_destroy");

    ~NemoRuntimeUnderTest() {
        if (library != nullptr) {
            dlclose(library);
        }
    }

    std::string take_text(void* result) {
        const char* text = transcript(result, 0);
        std::string taken = text != nullptr ? text : "";
        result_destroy(result);
        return taken;
    }
};

TEST(NemoRuntimeStream, PartialsFollowTheAudioAndTheFinalIsTheBatchRecognitionOfAllOfIt) {
    NemoRuntimeUnderTest nemo;
    ASSERT_NE(nemo.library, nullptr) << dlerror();
    const auto model = std::filesystem::temp_directory_path() /
                       ("nemo-stream-model-" + std::to_string(getpid()) + ".bin");
    ASSERT_TRUE(tsl::test::write_tiny_whisper_model(
        model.string(), tsl::test::tiny_model_saying("the caller asks for the invoice")));
    const std::string path = model.string();
    const NemoComputeBlock compute{sizeof(NemoComputeBlock), 2, 0};
    const NemoModelBlock model_block{sizeof(NemoModelBlock), path.c_str(), 0};
    NemoCreateOptions create{};
    create.size = sizeof(NemoCreateOptions);
    create.compute = &compute;
    create.model = &model_block;
    void* recognizer = nullptr;
    ASSERT_EQ(nemo.create(&create, &recognizer), 0);
    NemoRecognitionOptions options{};
    nemo.options_default(&options);
    options.language = "en";

    // Two of the model's windows: 32 s.
    std::vector<float> audio(32 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    }
    void* batch = nullptr;
    ASSERT_EQ(nemo.recognize(recognizer, &options, audio.data(), audio.size(), 16000, &batch), 0);
    ASSERT_NE(batch, nullptr);
    const std::string batch_text = nemo.take_text(batch);
    EXPECT_EQ(batch_text, "the caller asks for the invoice the caller asks for the invoice");

    void* stream = nullptr;
    ASSERT_EQ(nemo.stream_open(recognizer, &options, &stream), 0);
    std::vector<std::string> partials;
    const auto drain = [&] {
        for (;;) {
            void* result = nullptr;
            ASSERT_EQ(nemo.next(stream, &result), 0);
            if (result == nullptr) {
                return;
            }
            EXPECT_EQ(nemo.is_final(result), 0);
            partials.push_back(nemo.take_text(result));
        }
    };
    // The first 1.5 s at the pace of a live capture (a partial is due after a second of it), the
    // rest back to back: a stream whose audio comes faster than real time gets no new partial.
    for (std::size_t at = 0; at < audio.size(); at += 480) {
        ASSERT_EQ(nemo.push(stream, audio.data() + at,
                            std::min<std::size_t>(480, audio.size() - at), 16000),
                  0);
        drain();
        if (at < 24000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    // Partials are decoded in the background: wait for one.
    for (int i = 0; i < 1000 && partials.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drain();
    }
    // One partial per second of audio at most, each a view of the utterance so far.
    ASSERT_FALSE(partials.empty());
    EXPECT_LE(partials.size(), 32u);
    for (const auto& partial : partials) {
        EXPECT_EQ(partial.rfind("the caller asks for the invoice", 0), 0u) << partial;
    }

    ASSERT_EQ(nemo.endpoint(stream), 0);
    void* final = nullptr;
    ASSERT_EQ(nemo.next(stream, &final), 0);
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(nemo.is_final(final), 1);
    EXPECT_EQ(nemo.take_text(final), batch_text);
    for (int i = 0; i < 3; ++i) {
        void* after = nullptr;
        ASSERT_EQ(nemo.next(stream, &after), 0);
        EXPECT_EQ(after, nullptr);  // one final per utterance, and nothing after it
    }

    nemo.close(stream);
    nemo.destroy(recognizer);
    std::filesystem::remove(model);
}

}  // namespace
