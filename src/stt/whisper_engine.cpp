/*
 * Transcribes utterances with whisper.cpp, loading the model and creating the decoding state on
 * first need and keeping both for later calls. Engines given the same slot share one loaded model,
 * while each has its own state and carried prompt. transcribe resolves the thread count, ensures
 * model and state exist, runs the decoder, joins the segment texts and then updates the prompt for
 * the next utterance.
 */
#include "stt/whisper_engine.h"

#include "common/log.h"
#include "common/text.h"
#include "stt/transcript_text.h"
#include "stt/whisper_log.h"
#include "stt/whisper_model_file.h"
#include "stt/whisper_params.h"

#include <whisper.h>

#include <algorithm>
#include <climits>

namespace tsl::stt {
namespace {

struct StateFree {
    void operator()(whisper_state* state) const noexcept { whisper_free_state(state); }
};

}  // namespace

// The decoding state keeps the model it was made from alive; it is freed first.
struct WhisperStt::DecodingState {
    WhisperModel model;
    std::unique_ptr<whisper_state, StateFree> state;
};

WhisperStt::WhisperStt(std::string model_path, std::optional<std::string> language,
                       std::shared_ptr<WhisperModelSlot> slot, WhisperOptions options)
    : model_path_(std::move(model_path)),
      language_(std::move(language)),
      slot_(slot ? std::move(slot) : std::make_shared<WhisperModelSlot>()),
      options_(options) {}

// Defined here because unique_ptr needs the complete DecodingState to destroy it, and the header
// only declares that type.
WhisperStt::~WhisperStt() = default;
WhisperStt::WhisperStt(WhisperStt&&) noexcept = default;
WhisperStt& WhisperStt::operator=(WhisperStt&&) noexcept = default;

const WhisperThreads& WhisperStt::threads() {
    if (!threads_) {
        threads_ = whisper_threads();
    }
    return *threads_;
}

Result<WhisperModel> WhisperStt::load_model() {
    // Once this engine holds the model, later calls skip the slot's lock.
    if (model_) {
        return model_;
    }
    // The flag is set before loading, so a retry after a failed load does not log the system
    // details again.
    const bool logged_before = system_info_logged_;
    system_info_logged_ = true;

    std::lock_guard lock(slot_->mutex);
    if (!slot_->model) {
        // Must come before the whisper.cpp calls below, which would otherwise write to its default
        // log.
        silence_whisper_logs();
        if (!logged_before) {
            log::info("[stt] whisper system info: {}", trim(whisper_print_system_info()));
            log::info("[stt] threads: {}", describe_whisper_threads(threads()));
        }
        const auto error = [&](std::string cause) {
            // whisper.cpp opens the path's bytes as they are; only the message needs text.
            return fail(Error(fmt::format("loading whisper model '{}'", utf8_lossy(model_path_)))
                            .caused_by(std::move(cause)));
        };
        if (auto checked = check_whisper_model_file(model_path_); !checked) {
            return error(checked.error().message());
        }
        whisper_context* loaded = whisper_init_from_file_with_params_no_state(
            model_path_.c_str(), whisper_model_params());
        if (loaded == nullptr) {
            return error("whisper.cpp could not load the model file");
        }
        // The slot is filled only on success, so after a failure the next call tries the file
        // again. The deleter runs when the slot and the engines and states holding the model have
        // all let go.
        slot_->model = WhisperModel(loaded, [](whisper_context* c) { whisper_free(c); });
    }
    model_ = slot_->model;
    return model_;
}

Status WhisperStt::preload() {
    // Both callers of load_model resolve the threads first, so its own use of threads() under the
    // slot's lock just reads the stored value.
    threads();
    auto model = load_model();
    if (!model) {
        return fail(std::move(model).error());
    }
    return {};
}

Result<std::vector<Segment>> WhisperStt::push(const Utterance& utterance) {
    return batch_push(*this, utterance);
}

std::string WhisperStt::last_language() const {
    if (!state_) {
        return {};
    }
    const char* name = whisper_lang_str(whisper_full_lang_id_from_state(state_->state.get()));
    return name ? std::string(name) : std::string();
}

Result<Segment> WhisperStt::transcribe(const Utterance& utterance) {
    // whisper.cpp's parameters hold plain C string pointers, so these two strings must outlive the
    // decoding call.
    const std::string language = language_.value_or("auto");
    const std::string prompt = carried_prompt_;
    const std::int32_t thread_count = threads().chosen;

    // The state is created once and kept even when a later step fails, which lets the next
    // utterance reuse it.
    if (!state_) {
        auto model = load_model();
        if (!model) {
            return fail(std::move(model).error());
        }
        whisper_state* created = whisper_init_state(model->get());
        if (created == nullptr) {
            return fail("whisper create_state: whisper.cpp could not create a decoding state");
        }
        state_ = std::make_unique<DecodingState>(
            DecodingState{std::move(*model), std::unique_ptr<whisper_state, StateFree>(created)});
    }

    const auto params = whisper_decoding_params(options_, language, thread_count, prompt);

    if (utterance.samples.empty()) {
        return fail("whisper full: the utterance holds no samples");
    }
    // Checked before the cast to int below, which could not represent a larger count.
    if (utterance.samples.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail("whisper full: the utterance is too long for whisper.cpp");
    }
    whisper_context* model = state_->model.get();
    whisper_state* state = state_->state.get();
    const int status = whisper_full_with_state(model, state, params, utterance.samples.data(),
                                               static_cast<int>(utterance.samples.size()));
    if (status != 0) {
        return fail(fmt::format("whisper full: whisper.cpp returned status {}", status));
    }

    std::string text;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        // The first segment gives the start and the last one the end; with no segments both stay 0
        // and the result has no duration.
        if (i == 0) {
            t0 = whisper_full_get_segment_t0_from_state(state, i);
        }
        t1 = whisper_full_get_segment_t1_from_state(state, i);
        const char* piece = whisper_full_get_segment_text_from_state(state, i);
        if (piece == nullptr) {
            return fail(
                fmt::format("segment text: whisper.cpp returned no text for segment {}", i));
        }
        append_segment_text(text, utf8_lossy(piece));
    }

    // A text such as "[Music]" still yields a final segment, but an empty one, and it never enters
    // the carried prompt.
    if (is_bracketed_annotation(text)) {
        text.clear();
    } else if (options_.context && !text.empty()) {
        carried_prompt_ = next_carried_prompt(carried_prompt_, text);
    }

    Segment segment;
    segment.final = true;
    // whisper.cpp counts time in units of 10 ms. With the utterance at 5,000 ms, t0 = 120 and t1 =
    // 350 give 6,200 and 8,500 ms. Negative times are raised to 0 first, since the unsigned cast
    // would turn them into huge values.
    segment.start_ms =
        utterance.start_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(t0, 0)) * 10;
    segment.end_ms =
        utterance.start_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(t1, 0)) * 10;
    segment.source = utterance.source;
    segment.text = std::move(text);
    return segment;
}

}  // namespace tsl::stt
