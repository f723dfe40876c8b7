// A scripted audio.cpp runtime for engine tests. Environment:
//   TSL_FAKE_AUDIOCPP_VERSION  the build version (default "0.8.1")
//   TSL_FAKE_AUDIOCPP_ABI      the ABI number (default 512)
//   TSL_FAKE_AUDIOCPP_EVENTS   the events of consecutive pushes, pushes separated by "|", events
//                              by ";": "text@Language" partial, "F:text@Language" final, "7" a
//                              partial whose text answers status 7, "F7" the same for a final
//   TSL_FAKE_AUDIOCPP_FINAL    the final result of a finish, "text@Language"
// Every call that matters is logged (fake_runtime_log.h).
#include "fake_runtime_log.h"
#include "stt/qwen/audiocpp_c_abi.h"

#include <deque>
#include <string>

namespace {

using namespace tsl::test::fake;

// A nonzero status is what audiocpp_result_text answers in place of the text, which lets a script
// make the reading of a result fail.
struct Result {
    std::string text;
    std::string language;
    int32_t status = 0;
};

// Holds its result by value, so freeing the event also ends the result inside it.
struct Event {
    Result result;
    bool final = false;
};

// The front of pushes is the script for the next push. The events of the current push that have
// not been handed out yet are in waiting.
struct Session {
    std::deque<std::deque<Event>> pushes;
    std::deque<Event> waiting;
};

// Only the addresses of the two tags are used, as non-null handles. Nothing is allocated for them,
// so their free functions just log.
int registry_tag = 0;
int model_tag = 0;
std::string last_error = "fake failure";

// Splits at the first '@': "hello@English" gives the text "hello" and the language "English".
// Without an '@' the whole item is text and the language stays empty. Only an item that is exactly
// "7" sets the status.
Result parse_result(const std::string& item) {
    Result result;
    if (item == "7") {
        result.status = 7;
        return result;
    }
    const auto at = item.find('@');
    result.text = item.substr(0, at);
    if (at != std::string::npos) {
        result.language = item.substr(at + 1);
    }
    return result;
}

}  // namespace

// C linkage keeps the names unmangled and the visibility keeps them exported, so that they can be
// looked up by name in the built library.
#define TSL_EXPORT extern "C" __attribute__((visibility("default")))

// Read again at each call. The value must begin with a number, since std::stoul throws otherwise.
TSL_EXPORT uint32_t audiocpp_abi_version() {
    return static_cast<uint32_t>(std::stoul(env_or("TSL_FAKE_AUDIOCPP_ABI", "512")));
}

TSL_EXPORT const char* audiocpp_build_version() {
    // Static, so that the returned pointer outlives the call. The next call assigns the string
    // again, which may invalidate an earlier pointer.
    static std::string version;
    version = env_or("TSL_FAKE_AUDIOCPP_VERSION", "0.8.1");
    return version.c_str();
}

TSL_EXPORT const char* audiocpp_last_error() {
    return last_error.c_str();
}

TSL_EXPORT int32_t audiocpp_registry_create(const void*, void** registry) {
    log_call("registry");
    *registry = &registry_tag;
    return 0;
}

TSL_EXPORT void audiocpp_registry_free(void*) {
    log_call("registry free");
}

TSL_EXPORT int32_t audiocpp_model_load(void*, const char* path,
                                       const AudiocppModelLoadOptions* options, const void*,
                                       void** model) {
    log_call(std::string("model ") + options->family + " " + path);
    *model = &model_tag;
    return 0;
}

TSL_EXPORT void audiocpp_model_free(void*) {
    log_call("model free");
}

// The answer is fixed and does not depend on the family passed to audiocpp_model_load, which only
// goes to the log.
TSL_EXPORT const char* audiocpp_model_family(void*) {
    return "qwen3_asr";
}

TSL_EXPORT int32_t audiocpp_model_supports(void*, const char*, const char*) {
    return 1;
}

TSL_EXPORT int32_t audiocpp_session_create(void*, const char* task, const char* mode,
                                           const AudiocppSessionOptions* options, const void*,
                                           void** session) {
    log_call(std::string("session ") + task + " " + mode + " " + options->backend +
             " threads=" + std::to_string(options->threads));
    *session = new Session;
    return 0;
}

TSL_EXPORT void audiocpp_session_free(void* session) {
    delete static_cast<Session*>(session);
}

// The int serves as a separate handle for each request. Text and audio set on it are logged, not
// stored.
TSL_EXPORT void* audiocpp_request_create() {
    return new int(0);
}

TSL_EXPORT void audiocpp_request_free(void* request) {
    delete static_cast<int*>(request);
}

TSL_EXPORT int32_t audiocpp_request_set_text(void*, const char* text, const char* language) {
    log_call(std::string("request text='") + text + "' language=" + language);
    return 0;
}

TSL_EXPORT int32_t audiocpp_request_set_audio(void*, const float*, uint64_t count, int32_t rate,
                                              int32_t channels) {
    log_call("request audio " + std::to_string(count) + " " + std::to_string(rate) + " " +
             std::to_string(channels));
    return 0;
}

// Reads the script anew and drops what an earlier stream left over. "a@English;F:b@English||F7"
// gives three pushes: a partial and a final, then no event, then a final whose text answers status
// 7.
TSL_EXPORT int32_t audiocpp_stream_start(void* session, void*) {
    auto* open = static_cast<Session*>(session);
    open->pushes.clear();
    open->waiting.clear();
    for (const auto& push : split_on(env_or("TSL_FAKE_AUDIOCPP_EVENTS", ""), '|')) {
        std::deque<Event> events;
        // split_on returns one empty part for an empty string. Without this test an empty push
        // would turn into an event with empty text.
        if (!push.empty()) {
            for (const auto& item : split_on(push, ';')) {
                // Tests for the prefix "F", so the text of a partial must not begin with a capital
                // F: "Fine" would be read as a final "ine".
                const bool final = item.rfind("F", 0) == 0;
                std::string rest = final ? item.substr(1) : item;
                // Removes the colon of "F:text". "F7" has none, and its rest "7" goes to
                // parse_result as a status.
                if (final && !rest.empty() && rest[0] == ':') {
                    rest = rest.substr(1);
                }
                events.push_back(Event{parse_result(rest), final});
            }
        }
        open->pushes.push_back(std::move(events));
    }
    log_call("start");
    return 0;
}

TSL_EXPORT int32_t audiocpp_stream_push(void* session, const float*, uint64_t count, int32_t,
                                        int32_t, int64_t offset, void** event) {
    auto* open = static_cast<Session*>(session);
    log_call("push offset=" + std::to_string(offset) + " count=" + std::to_string(count));
    *event = nullptr;
    // The next scripted push replaces events that were not fetched. Once the script has run out,
    // waiting is kept and its remaining events still come out.
    if (!open->pushes.empty()) {
        open->waiting = std::move(open->pushes.front());
        open->pushes.pop_front();
    }
    // A push hands out at most one event, and the others wait for audiocpp_stream_next_event.
    // Status 0 with a null event means there is none.
    if (!open->waiting.empty()) {
        *event = new Event(open->waiting.front());
        open->waiting.pop_front();
    }
    return 0;
}

// Meant to be called until the event is null. Each event is a heap copy that the caller releases
// with audiocpp_event_free.
TSL_EXPORT int32_t audiocpp_stream_next_event(void* session, void** event) {
    auto* open = static_cast<Session*>(session);
    *event = nullptr;
    if (!open->waiting.empty()) {
        *event = new Event(open->waiting.front());
        open->waiting.pop_front();
    }
    return 0;
}

// Takes the result from the environment, not from the session, so events still waiting do not
// affect it. An unset variable gives an empty text.
TSL_EXPORT int32_t audiocpp_stream_finish(void*, void** result) {
    log_call("finish");
    *result = new Result(parse_result(env_or("TSL_FAKE_AUDIOCPP_FINAL", "")));
    return 0;
}

// Leaves the session's queues as they are; they are cleared by the next audiocpp_stream_start.
TSL_EXPORT int32_t audiocpp_stream_reset(void*) {
    log_call("reset");
    return 0;
}

TSL_EXPORT void audiocpp_result_free(void* result) {
    delete static_cast<Result*>(result);
}

// The pointers lead into the result and are valid until it, or the event around it, is freed. With
// a nonzero status neither output is written. An empty language is reported as null.
TSL_EXPORT int32_t audiocpp_result_text(void* result, const char** text, const char** language) {
    const auto* made = static_cast<const Result*>(result);
    if (made->status != 0) {
        return made->status;
    }
    *text = made->text.c_str();
    *language = made->language.empty() ? nullptr : made->language.c_str();
    return 0;
}

TSL_EXPORT void audiocpp_event_free(void* event) {
    delete static_cast<Event*>(event);
}

TSL_EXPORT int32_t audiocpp_event_is_final(void* event) {
    return static_cast<Event*>(event)->final ? 1 : 0;
}

// The result is borrowed from the event. It must not go to audiocpp_result_free, because it was
// not allocated on its own.
TSL_EXPORT void* audiocpp_event_as_result(void* event) {
    return &static_cast<Event*>(event)->result;
}
