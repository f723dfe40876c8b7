// The whisper engine on tiny models that whisper.cpp really loads and runs.
#include "stt/whisper_engine.h"
#include "stt/whisper_params.h"

#include "common/log.h"
#include "stt/selection/engine_construction.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace tsl::stt {
namespace {

// Few decoding threads keep these tests quick on a busy machine.
const bool kWhisperEngineFewThreads = setenv("TESSALINE_STT_THREADS", "2", 1) == 0;

// Builds a 16 kHz mono sine of amplitude 0.3. The sample count is truncated to a whole number, so
// 2.5 seconds give 40000 samples. Results depend on the model file, so the sound only has to be
// non-empty and of the right length.
std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    return samples;
}

// The end is derived from the same duration as the samples, so times and audio agree: 1.0 second
// starting at 5000 gives 16000 samples and the span 5000 to 6000.
Utterance speech_utterance_of(double seconds, std::uint64_t start_ms = 0,
                              Speaker source = Speaker::Other) {
    return Utterance{tone(seconds), start_ms, start_ms + static_cast<std::uint64_t>(seconds * 1000),
                     source};
}

class WhisperSttTest : public testing::Test {
protected:
    // Writes the model to a file of its own (tiny1.bin, tiny2.bin and so on), so a test may hold
    // several engines without one model replacing the file of another.
    std::string model(const test::TinyWhisperModelSpec& spec) {
        const auto path = dir_ / ("tiny" + std::to_string(++models_) + ".bin");
        const auto written = test::write_tiny_whisper_model(path, spec);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed write the path is still returned, and the engine's own
        // load error follows.
        EXPECT_TRUE(written) << (written ? "" : render_report(written.error()));
        return path;
    }

    test::TempDir dir_;
    // GoogleTest builds a new fixture for each test, so the numbering starts again at 1.
    int models_ = 0;
};

// The model's segment times count from the start of the utterance. The engine adds the utterance's
// own start, so 0 to 1 second of speech at 5000 becomes 5000 to 6000.
TEST_F(WhisperSttTest, TranscribesTheModelsWordsOnTheUtteranceTimeline) {
    WhisperStt engine(model(test::tiny_model_saying("hello world")), "en", nullptr);
    auto segment = engine.transcribe(speech_utterance_of(1.0, 5000));
    ASSERT_TRUE(segment) << render_report(segment.error());
    EXPECT_EQ(*segment, (Segment{true, "hello world", 5000, 6000, Speaker::Other}));
    // The variable is set during static initialisation, before a test body runs. This shows that
    // setenv succeeded, so the engines here really see the thread override.
    EXPECT_TRUE(kWhisperEngineFewThreads);
}

// Without a configured language whisper.cpp must detect it: its own default would transcribe
// everything as English.
TEST_F(WhisperSttTest, AbsentLanguageLetsWhisperDetectIt) {
    // The words do not decide the detected language. The spec sets it separately, which lets the
    // test tell detection from configuration.
    auto spec = test::tiny_model_saying("guten tag");
    spec.detected_language = "de";
    const auto path = model(spec);

    // An absent language means detection, and last_language() then reports what the model found.
    WhisperStt detecting(path, std::nullopt, nullptr);
    ASSERT_TRUE(detecting.transcribe(speech_utterance_of(1.0)));
    EXPECT_EQ(detecting.last_language(), "de");

    // The same model file would still detect "de", so "en" here proves that a configured language
    // wins over detection.
    WhisperStt configured(path, "en", nullptr);
    ASSERT_TRUE(configured.transcribe(speech_utterance_of(1.0)));
    EXPECT_EQ(configured.last_language(), "en");
}

// The engine keeps its whisper state between calls. Three equal runs show that no text, time or
// prompt from one run leaks into the next.
TEST_F(WhisperSttTest, ReusedStateGivesTheSameTextEveryRun) {
    WhisperStt engine(model(test::tiny_model_saying("how do i reset my password", 3.0)), "en",
                      nullptr);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        // The utterance ends at 1000 + 2500 = 3500, but the model's segment lasts 3.0 seconds. The
        // expected end of 4000 shows that segment times come from the model and are not cut to the
        // utterance.
        auto segment = engine.transcribe(speech_utterance_of(2.5, 1000, Speaker::User));
        ASSERT_TRUE(segment);
        EXPECT_EQ(*segment,
                  (Segment{true, "how do i reset my password", 1000, 4000, Speaker::User}));
    }
}

// Several whisper segments become one Segment. Its start is 100 + 200 = 300 from the first, its
// end 100 + 1400 = 1500 from the last, and the gap between 0.5 and 0.52 seconds leaves no trace.
TEST_F(WhisperSttTest, SegmentsJoinWithOneSpaceAndSpanFirstStartToLastEnd) {
    test::TinyWhisperModelSpec spec;
    spec.segments = {{0.2, 0.5, "Hello."}, {0.52, 1.4, "world"}};
    WhisperStt engine(model(spec), "en", nullptr);
    auto segment = engine.transcribe(speech_utterance_of(1.5, 100));
    ASSERT_TRUE(segment);
    EXPECT_EQ(*segment, (Segment{true, "Hello. world", 300, 1500, Speaker::Other}));
}

// Hearing nothing is a success, not an error. The caller gets a final segment with empty text
// whose start and end are both the utterance start, 7000, so it has no length.
TEST_F(WhisperSttTest, NoSegmentsGiveAnEmptyFinalSegmentAtTheUtteranceStart) {
    WhisperStt engine(model(test::TinyWhisperModelSpec{}), "en", nullptr);
    auto segment = engine.transcribe(speech_utterance_of(1.0, 7000));
    ASSERT_TRUE(segment);
    EXPECT_EQ(*segment, (Segment{true, "", 7000, 7000, Speaker::Other}));
}

// With the context option on, each transcript is added to a prompt for later runs. Three engines
// cover plain text, an annotation and the option left at its default.
TEST_F(WhisperSttTest, ContextCarriesTextButNotAnnotations) {
    WhisperOptions context_on;
    context_on.context = true;
    WhisperStt engine(model(test::tiny_model_saying("Guten Tag.")), "de", nullptr, context_on);
    ASSERT_TRUE(engine.transcribe(speech_utterance_of(1.0)));
    // The second run makes the carried prompt hold both transcripts joined by one space, which
    // shows that text is appended and not replaced.
    ASSERT_TRUE(engine.transcribe(speech_utterance_of(1.0)));
    EXPECT_EQ(engine.carried_prompt(), "Guten Tag. Guten Tag.");

    WhisperStt annotating(model(test::tiny_model_saying("(music)")), "de", nullptr, context_on);
    auto segment = annotating.transcribe(speech_utterance_of(1.0));
    ASSERT_TRUE(segment);
    // A transcript that is only an annotation is reduced to empty text, and nothing of it reaches
    // the prompt, where it could steer later decoding.
    EXPECT_EQ(segment->text, "");
    EXPECT_EQ(annotating.carried_prompt(), "");

    // No options are passed, so this also pins that the default carries no context.
    WhisperStt context_off(model(test::tiny_model_saying("Guten Tag.")), "de", nullptr);
    ASSERT_TRUE(context_off.transcribe(speech_utterance_of(1.0)));
    EXPECT_EQ(context_off.carried_prompt(), "");
}

// The tiny model answers the same whatever the decoder, so the choices are checked where the
// engine hands them to whisper.cpp.
TEST(WhisperModelParams, CpuOnlyWithoutFlashAttentionOrTokenTimestamps) {
    // The library's own defaults serve as the reference for the dtw fields, so these checks
    // compare against the linked whisper.cpp and not against copied numbers.
    const whisper_context_params defaults = whisper_context_default_params();
    const whisper_context_params params = whisper_model_params();
    // whisper.cpp turns the GPU on by default, so this must be switched off explicitly for the
    // engine to stay on the CPU.
    EXPECT_FALSE(params.use_gpu);
    EXPECT_FALSE(params.flash_attn);
    EXPECT_EQ(params.gpu_device, 0);
    EXPECT_FALSE(params.dtw_token_timestamps);
    EXPECT_EQ(params.dtw_aheads_preset, defaults.dtw_aheads_preset);
    EXPECT_EQ(params.dtw_n_top, defaults.dtw_n_top);
    EXPECT_EQ(params.dtw_mem_size, defaults.dtw_mem_size);
}

// What the engine does not choose stays as whisper.cpp ships it: timestamps, segmentation, the
// fallback thresholds, the audio context and no callbacks.
void expect_whisper_defaults_kept(const whisper_full_params& params,
                                  const whisper_full_params& defaults) {
    // Both arguments must be built for the same sampling strategy. The values are plain copies, so
    // even the float thresholds compare exactly.
    EXPECT_EQ(params.n_max_text_ctx, defaults.n_max_text_ctx);
    EXPECT_EQ(params.offset_ms, defaults.offset_ms);
    EXPECT_EQ(params.duration_ms, defaults.duration_ms);
    EXPECT_EQ(params.no_timestamps, defaults.no_timestamps);
    EXPECT_EQ(params.single_segment, defaults.single_segment);
    EXPECT_EQ(params.token_timestamps, defaults.token_timestamps);
    EXPECT_EQ(params.max_len, defaults.max_len);
    EXPECT_EQ(params.max_tokens, defaults.max_tokens);
    EXPECT_EQ(params.audio_ctx, defaults.audio_ctx);
    EXPECT_EQ(params.tdrz_enable, defaults.tdrz_enable);
    EXPECT_EQ(params.detect_language, defaults.detect_language);
    EXPECT_EQ(params.suppress_blank, defaults.suppress_blank);
    EXPECT_EQ(params.suppress_nst, defaults.suppress_nst);
    EXPECT_EQ(params.carry_initial_prompt, defaults.carry_initial_prompt);
    EXPECT_EQ(params.entropy_thold, defaults.entropy_thold);
    EXPECT_EQ(params.logprob_thold, defaults.logprob_thold);
    EXPECT_EQ(params.no_speech_thold, defaults.no_speech_thold);
    EXPECT_EQ(params.vad, defaults.vad);
    // The print flags are compared with false and not with the defaults, because whisper.cpp ships
    // with progress and timestamp printing turned on.
    EXPECT_FALSE(params.print_special);
    EXPECT_FALSE(params.print_progress);
    EXPECT_FALSE(params.print_realtime);
    EXPECT_FALSE(params.print_timestamps);
    EXPECT_EQ(params.new_segment_callback, nullptr);
    EXPECT_EQ(params.progress_callback, nullptr);
    EXPECT_EQ(params.encoder_begin_callback, nullptr);
    EXPECT_EQ(params.abort_callback, nullptr);
    EXPECT_EQ(params.logits_filter_callback, nullptr);
    EXPECT_EQ(params.grammar_rules, nullptr);
}

// Runs each decoder choice through whisper_decoding_params and checks the strategy, its search
// width and the temperature schedule, then that the remaining fields kept their defaults.
TEST(WhisperDecodingParams, EachDecoderChoiceSetsItsStrategyAndSchedule) {
    const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    struct Case {
        DecoderChoice decoder;
        whisper_sampling_strategy strategy;
        // In best_of and beam_size, -1 means that the field does not belong to the row's strategy
        // and is not checked.
        int best_of;
        int beam_size;
        float temperature;
        // The step by which whisper.cpp raises the temperature when a decoding fails its
        // thresholds. From 0.0 a step of 0.2 allows tries up to 1.0, while a step of 0.0 leaves a
        // single try.
        float temperature_inc;
    };
    // Shipped takes its schedule from the library, whereas the other rows state theirs as numbers,
    // so a changed library default moves only the Shipped row.
    const Case cases[] = {
        {DecoderChoice::Shipped, WHISPER_SAMPLING_GREEDY, 1, -1, defaults.temperature,
         defaults.temperature_inc},
        {DecoderChoice::Greedy, WHISPER_SAMPLING_GREEDY, 1, -1, 0.0f, 0.0f},
        {DecoderChoice::Beam, WHISPER_SAMPLING_BEAM_SEARCH, -1, 5, 0.0f, 0.0f},
        {DecoderChoice::Temperature, WHISPER_SAMPLING_GREEDY, 1, -1, 0.0f, 0.2f},
    };
    // whisper_full_params holds bare character pointers and owns no text. The language and prompt
    // are therefore named strings that outlive the parameters built from them.
    const std::string language = "auto";
    // The prompt is filled although the context is off in these cases, so the null initial_prompt
    // checked below shows that the option decides and not the text.
    const std::string prompt = "earlier words";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(stt::to_string(c.decoder)));
        const auto params =
            whisper_decoding_params(WhisperOptions{false, c.decoder}, language, 3, prompt);
        EXPECT_EQ(params.strategy, c.strategy);
        // Only greedy rows state a best_of, so the beam row skips this check.
        if (c.best_of > 0) {
            EXPECT_EQ(params.greedy.best_of, c.best_of);
        }
        if (c.beam_size > 0) {
            EXPECT_EQ(params.beam_search.beam_size, c.beam_size);
            EXPECT_EQ(params.beam_search.patience, -1.0f);
        }
        EXPECT_EQ(params.temperature, c.temperature);
        EXPECT_EQ(params.temperature_inc, c.temperature_inc);
        EXPECT_STREQ(params.language, "auto");
        EXPECT_EQ(params.n_threads, 3);
        EXPECT_FALSE(params.translate);
        EXPECT_TRUE(params.no_context);
        EXPECT_EQ(params.initial_prompt, nullptr);
        // The reference is rebuilt with the row's own strategy, since whisper.cpp's defaults
        // depend on it.
        expect_whisper_defaults_kept(params, whisper_full_default_params(c.strategy));
    }
}

TEST(WhisperDecodingParams, ContextCarriesThePromptOnlyWhenOn) {
    const std::string language = "de";
    const std::string prompt = "Guten Tag.";
    const auto on =
        whisper_decoding_params(WhisperOptions{true, DecoderChoice::Shipped}, language, 2, prompt);
    EXPECT_FALSE(on.no_context);
    EXPECT_STREQ(on.initial_prompt, "Guten Tag.");
    EXPECT_STREQ(on.language, "de");
    // The first utterance of a session has no earlier text. The context stays on, but an empty
    // prompt is passed as a null pointer and not as an empty string.
    const auto first = whisper_decoding_params(WhisperOptions{true, DecoderChoice::Shipped},
                                               language, 2, std::string());
    EXPECT_FALSE(first.no_context);
    EXPECT_EQ(first.initial_prompt, nullptr);
}

// An utterance without samples is an error with its own message, and it must not spoil the engine:
// the next call on the same object succeeds.
TEST_F(WhisperSttTest, EmptyUtteranceFailsAndTheEngineStaysUsable) {
    WhisperStt engine(model(test::tiny_model_saying("hello world")), "en", nullptr);
    const auto empty = engine.transcribe(Utterance{{}, 0, 0, Speaker::User});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "whisper full: the utterance holds no samples");
    EXPECT_TRUE(engine.transcribe(speech_utterance_of(1.0)));
}

// This engine works on whole utterances. push() therefore answers at once with one final segment,
// finish() succeeds with nothing left to deliver, and reset() succeeds afterwards.
TEST_F(WhisperSttTest, BatchPushReturnsOneFinalAndFinishNothing) {
    WhisperStt engine(model(test::tiny_model_saying("hello world")), "en", nullptr);
    EXPECT_FALSE(engine.capabilities().incremental);
    EXPECT_FALSE(engine.streams_live());
    auto pushed = engine.push(speech_utterance_of(1.0, 200));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed,
              (std::vector<Segment>{Segment{true, "hello world", 200, 1200, Speaker::Other}}));
    auto finished = engine.finish();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->empty());
    EXPECT_TRUE(engine.reset());
}

// Both speakers' engines share one loaded model. The test reads the load messages first and then
// transcribes on two threads at once.
TEST_F(WhisperSttTest, PairLoadsTheModelOnceAndRunsInParallel) {
    auto pair = build_whisper_engines(model(test::tiny_model_saying("hello world")), "en");
    log::Capture capture;
    ASSERT_TRUE(preload_speaker_engines(pair));
    const auto out = capture.out();
    // Position 0 means that the system info line comes first, before the thread line.
    EXPECT_EQ(out.find("[stt] whisper system info: "), 0u) << out;
    EXPECT_NE(out.find("\n[stt] threads: 2 ("), std::string::npos) << out;
    EXPECT_NE(out.find(", TESSALINE_STT_THREADS override)\n"), std::string::npos) << out;
    // Exactly two lines for two engines: a second load that reported itself would add more.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

    // Both results start as failures, so a thread that stored nothing would be noticed below.
    Result<Segment> user = fail("not run");
    Result<Segment> other = fail("not run");
    std::thread first(
        [&] { user = pair.user->transcribe(speech_utterance_of(1.0, 0, Speaker::User)); });
    std::thread second([&] { other = pair.other->transcribe(speech_utterance_of(1.0, 30)); });
    // Both joins come before the fatal assertions. Reading the results earlier would race with the
    // threads, and leaving the test with a joinable std::thread would end the program.
    first.join();
    second.join();
    ASSERT_TRUE(user);
    ASSERT_TRUE(other);
    EXPECT_EQ(user->text, "hello world");
    EXPECT_EQ(other->text, "hello world");
    // The two utterances start at 0 and 30, so a start of 30 shows that the parallel runs did not
    // swap their timelines.
    EXPECT_EQ(other->start_ms, 30u);
}

}  // namespace
}  // namespace tsl::stt
