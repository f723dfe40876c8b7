/*
 * Runs whisper.cpp decodes over one loaded model that several streams share. Loading checks the
 * file, opens the model without a state and warms up a few states. Finals then come through
 * recognise, which waits for its threads, and partials through recognise_if_free, which gives up
 * when none are left. Both go on to decode, which borrows a state and confines the thread to the
 * leased processors, and to decode_with, which calls whisper.cpp and joins the text. The last two
 * functions translate between callers' language names and whisper.cpp's.
 */
#include "whisper_recogniser.h"

#include "common/text.h"
#include "platform/cpu/thread_processors.h"
#include "stt/whisper_log.h"
#include "stt/whisper_model_file.h"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace tsl::standins {

namespace {

// The first decode with a fresh whisper.cpp state costs about half as much again as later ones,
// so each of the states that two speakers use at once decodes a short silence over a small window
// while the model loads (about a tenth of a second each on one thread of the base size), which
// takes most of that cost: nothing of it is left to run beside the speakers' decodes.
constexpr int kWarmStates = 2;
// Half a second at 16 kHz.
constexpr std::size_t kWarmUpSamples = 8000;
// Whisper's encoder has 1500 positions for 30 s, 20 ms each, so 64 of them cover 1.28 s, more than
// the warm-up audio.
constexpr int kWarmUpAudioCtx = 64;

// The milliseconds of TSL_BENCH_SLOW_FIRST_WHOLE_FINAL_MS (nothing when unset or not a count from
// 1 to 60000).
std::chrono::milliseconds slow_first_whole_final() {
    const char* value = std::getenv(kSlowFirstWholeFinalVariable);
    if (value == nullptr) {
        return {};
    }
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    // No digits, trailing text and values out of range all count as unset: "250" gives 250 ms,
    // "250ms" and "0" give none. A number too big for long comes back from strtol as its limit and
    // fails the range test.
    if (end == value || *end != '\0' || ms < 1 || ms > 60000) {
        return {};
    }
    return std::chrono::milliseconds(ms);
}

}  // namespace

Result<std::shared_ptr<WhisperRecogniser>> WhisperRecogniser::load(const std::string& path,
                                                                   ProcessorUseSource read) {
    stt::silence_whisper_logs();
    if (auto checked = stt::check_whisper_model_file(path); !checked) {
        return fail(std::move(checked).error());
    }
    auto meter = ProcessorUseMeter::start(std::move(read));
    if (!meter) {
        return fail(std::move(meter).error());
    }
    // The context is opened without a state because each simultaneous decode needs a state of its
    // own, while the weights are shared.
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = true;
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (context == nullptr) {
        return fail(fmt::format("whisper.cpp could not load the model '{}'", path));
    }
    // From here the recogniser owns the context, and its destructor frees it.
    std::shared_ptr<WhisperRecogniser> recogniser(
        new WhisperRecogniser(context, std::move(*meter), slow_first_whole_final()));
    recogniser->warm_up();
    return recogniser;
}

// States are freed before the context they were made from. Only idle ones are in the list, so
// every decode must have given its state back by the time this loop runs.
WhisperRecogniser::~WhisperRecogniser() {
    closing_.store(true);
    for (auto* state : idle_states_) {
        whisper_free_state(state);
    }
    whisper_free(context_);
}

void WhisperRecogniser::warm_up() {
    const std::vector<float> silence(kWarmUpSamples, 0.0f);
    for (int made = 0; made < kWarmStates; ++made) {
        // Makes a state directly instead of through take_state, which would hand back the one just
        // warmed and leave a single warm state after both rounds.
        whisper_state* state = whisper_init_state(context_);
        if (state == nullptr) {
            return;  // the first decode makes its state, and says so when it cannot
        }
        (void)decode_with(state, silence.data(), silence.size(), "en", 1, kWarmUpAudioCtx, {});
        give_back_state(state);
    }
}

whisper_state* WhisperRecogniser::take_state() {
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_states_.empty()) {
            whisper_state* state = idle_states_.back();
            idle_states_.pop_back();
            return state;
        }
    }
    return whisper_init_state(context_);
}

// The list is not trimmed, so it grows to the largest number of decodes that ran at once and keeps
// those states until the model goes.
void WhisperRecogniser::give_back_state(whisper_state* state) {
    std::lock_guard lock(idle_mutex_);
    idle_states_.push_back(state);
}

Result<Recognition> WhisperRecogniser::recognise(const float* samples, std::size_t count,
                                                 const std::string& language, DecodeShape shape) {
    if (count == 0) {
        return Recognition{};
    }
    // May wait here for best-effort work to stop. The lease comes before the window because the
    // choice of window depends on its share, and it is held until this function returns.
    const ProcessorLease lease = budget_.take_for_final(shape.threads);
    const int full_ctx = whisper_model_n_audio_ctx(context_);
    // With a full context of 1500, both 0 and 1500 mean the whole window and 512 means a sized
    // one.
    const auto is_whole = [full_ctx](int audio_ctx) {
        return audio_ctx <= 0 || audio_ctx >= full_ctx;
    };
    const FinalWindow window =
        is_whole(shape.audio_ctx)
            ? whole_window_cost_.choose(count, lease.share(), !lease.processors().empty(), full_ctx)
            : FinalWindow{shape.audio_ctx, false};
    const int audio_ctx = window.audio_ctx;
    const bool whole = is_whole(audio_ctx);
    // Counts only windows cut down here, not those that the caller had already sized.
    if (is_whole(shape.audio_ctx) && !whole) {
        count_sized_final();
    }
    if (window.retry) {
        count_whole_window_retry();
    }
    const auto started = std::chrono::steady_clock::now();
    // The exchange comes last so that a sized final does not use up the one delay. The clock is
    // already running, so the delay is part of the cost recorded below.
    if (whole && slow_first_whole_final_.count() > 0 && !slowed_first_whole_final_.exchange(true)) {
        std::this_thread::sleep_for(slow_first_whole_final_);
    }
    auto decoded = decode(samples, count, language, lease, audio_ctx, {});
    // Only a whole window that ran on free processors of its own shows what one costs.
    if (whole && decoded && *decoded && !lease.processors().empty() && lease.share() >= 1) {
        whole_window_cost_.record(std::chrono::steady_clock::now() - started, lease.threads(),
                                  window.retry);
    }
    if (!decoded) {
        return fail(std::move(decoded).error());
    }
    // An empty answer means that the abort callback said yes. A final reports that as a failure,
    // so that it cannot be taken for silence.
    if (!*decoded) {
        return fail("the decode was stopped because the model is being unloaded");
    }
    return std::move(**decoded);
}

// Has three outcomes: an error, nothing (no threads were left or the decode was stopped), or a
// recognition. No audio gives an empty recognition, not nothing, and takes no lease.
Result<std::optional<Recognition>> WhisperRecogniser::recognise_if_free(
    const float* samples, std::size_t count, const std::string& language, DecodeShape shape,
    const std::atomic<bool>* stop) {
    if (count == 0) {
        return std::optional<Recognition>(Recognition{});
    }
    const auto lease = budget_.try_take_for_best_effort(shape.threads);
    if (!lease) {
        return std::optional<Recognition>{};
    }
    return decode(samples, count, language, *lease, shape.audio_ctx, {true, stop});
}

Result<std::optional<Recognition>> WhisperRecogniser::decode(const float* samples,
                                                             std::size_t count,
                                                             const std::string& language,
                                                             const ProcessorLease& lease,
                                                             int audio_ctx, StopWhen stop) {
    whisper_state* state = take_state();
    if (state == nullptr) {
        return fail("whisper.cpp could not create a decoding state");
    }
    // whisper.cpp's threads start from this one and inherit its processors.
    const platform::ThreadConfinement confined(lease.processors());
    auto decoded = decode_with(state, samples, count, language, lease.threads(), audio_ctx, stop);
    // The state goes back whether the decode succeeded, failed or was stopped; an early return
    // above this line would lose it.
    give_back_state(state);
    return decoded;
}

Result<std::optional<Recognition>> WhisperRecogniser::decode_with(
    whisper_state* state, const float* samples, std::size_t count, const std::string& language,
    int threads, int audio_ctx, StopWhen stop) {
    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    const bool sized = audio_ctx > 0 && audio_ctx < whisper_model_n_audio_ctx(context_);
    if (sized) {
        params.audio_ctx = audio_ctx;
    }
    // whisper.cpp asks between the steps of its graphs whether to stop: best-effort work stops
    // for a final that waits, and every decode when the model is being unloaded.
    struct StopCheck {
        const WhisperRecogniser* recogniser;
        StopWhen when;
        bool asked = false;
    } check{this, stop};
    // A C callback cannot capture, so the check travels through the user data pointer; it lives on
    // this stack frame, which outlasts the call. Once `asked` is true it stays true, even if the
    // waiting final has got its turn meanwhile.
    params.abort_callback = [](void* data) {
        auto* c = static_cast<StopCheck*>(data);
        c->asked = c->asked || c->recogniser->closing_.load() ||
                   (c->when.final_waits && c->recogniser->budget_.final_waiting()) ||
                   (c->when.asked != nullptr && c->when.asked->load());
        return c->asked;
    };
    params.abort_callback_user_data = &check;
    params.language = language.c_str();
    // States are reused, so without this the text of an earlier utterance, perhaps another
    // speaker's, could prompt this one.
    params.no_context = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_special = false;
    params.print_timestamps = false;
    const int status =
        whisper_full_with_state(context_, state, params, samples, static_cast<int>(count));
    // Tested before the status, because a stopped decode also ends with an error status and would
    // otherwise be reported as a failure.
    if (check.asked) {
        return std::optional<Recognition>{};
    }
    if (status != 0) {
        return fail(fmt::format("whisper.cpp decoding failed with status {}", status));
    }
    Recognition recognition;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state, i);
        // Segments are trimmed and joined by one space, and blank ones are skipped: " Hello", " "
        // and " world." give "Hello world.".
        const auto piece = trim(text != nullptr ? text : "");
        if (!piece.empty()) {
            if (!recognition.text.empty()) {
                recognition.text += ' ';
            }
            recognition.text += piece;
        }
    }
    recognition.language_id = whisper_full_lang_id_from_state(state);
    recognition.audio_ctx = sized ? audio_ctx : 0;
    return std::optional<Recognition>(std::move(recognition));
}

std::string whisper_language_for(std::string_view requested) {
    const std::string lower = to_lower_ascii(trim(requested));
    if (lower.empty() || lower == "auto") {
        return "auto";
    }
    // Tries the whole name, then the part before the first "_" or "-": "en-GB" is not known as
    // "en-gb" but matches as "en", and "German" matches the full name and gives "de". A name that
    // matches neither way falls back to detection.
    for (const std::string& candidate : {lower, lower.substr(0, lower.find_first_of("_-"))}) {
        // whisper_lang_id knows codes and lower-case English names.
        for (int id = 0; id <= whisper_lang_max_id(); ++id) {
            if (candidate == whisper_lang_str(id) || candidate == whisper_lang_str_full(id)) {
                return whisper_lang_str(id);
            }
        }
    }
    return "auto";
}

std::string whisper_language_name(int language_id) {
    if (language_id < 0 || language_id > whisper_lang_max_id()) {
        return "";
    }
    std::string name = whisper_lang_str_full(language_id);
    // Only the first letter is raised, and only in ASCII: "german" becomes "German".
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') {
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    }
    return name;
}

}  // namespace tsl::standins
