// whisper.cpp as our build patches it: a decode's abort callback reaches the CPU backend, so it is
// asked between the steps of every graph (and a decode asked to stop ends within one step), not
// only after the whole encoder pass and after each decoder call.
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Asked {
    int calls = 0;
    int stop_at = -1;  // the call that answers "stop"; -1: never
};

int decode_counting(whisper_context* context, Asked& asked) {
    whisper_state* state = whisper_init_state(context);
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 1;
    params.language = "en";
    params.print_progress = false;
    params.abort_callback = [](void* data) {
        auto* a = static_cast<Asked*>(data);
        return ++a->calls == a->stop_at;
    };
    params.abort_callback_user_data = &asked;
    const std::vector<float> audio(16000, 0.1f);
    const int status = whisper_full_with_state(context, state, params, audio.data(),
                                               static_cast<int>(audio.size()));
    whisper_free_state(state);
    return status;
}

TEST(PatchedWhisper, ADecodeIsAskedToStopBetweenTheStepsOfItsGraphs) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("graph-stop-" + std::to_string(getpid()) + ".bin");
    ASSERT_TRUE(tsl::test::write_tiny_whisper_model(path.string(),
                                                    tsl::test::tiny_model_saying("one two three")));
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    std::filesystem::remove(path);
    ASSERT_NE(context, nullptr);

    // Unpatched, the callback is asked once after the encoder and once per decoder call: about
    // ten times for this transcript. Patched, at every node of the conv, encoder, cross and
    // decoder graphs.
    Asked counted;
    EXPECT_EQ(decode_counting(context, counted), 0);
    EXPECT_GT(counted.calls, 200);

    // Asked to stop at the third step, the decode ends there with a failure.
    Asked stopped{0, 3};
    EXPECT_NE(decode_counting(context, stopped), 0);
    EXPECT_EQ(stopped.calls, 3);
    whisper_free(context);
}

}  // namespace
