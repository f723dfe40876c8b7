// The cloud engine's latency for one 5 s utterance (167 capture frames) against the fake realtime
// service on 127.0.0.1, which takes a fixed 50 ms to answer after the commit. The iteration time
// runs from the call with the whole utterance (its last sample) to the transcript returned; the
// counters split it by the service's own timestamps:
//   connect_ms  the call until the service has completed the WebSocket handshake (resolve, TCP,
//               TLS, upgrade);
//   upload_ms   the handshake until the commit has arrived (session.update, the audio converted
//               to 24 kHz PCM16 Base64 and sent in five appends, the commit);
//   wait_ms     the commit until the transcript is returned (the service's wait, the events
//               read and parsed, the close sent);
//   our_side_ms everything but the service's own 50 ms wait.
#include "stt_cloud/fake_realtime_server.h"
#include "stt_cloud/openai_realtime_stt.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace tsl;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kServiceWait{50};
constexpr std::size_t kUtteranceSamples = 167 * 480;  // 5.01 s of whole 30 ms frames

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

stt::Utterance spoken_utterance() {
    stt::Utterance utterance{std::vector<float>(kUtteranceSamples), 0, 5010, stt::Speaker::Other};
    for (std::size_t i = 0; i < utterance.samples.size(); ++i) {
        utterance.samples[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    }
    return utterance;
}

void BM_CloudUtteranceToTranscript(benchmark::State& state) {
    const bool tls = state.range(0) == 1;
    test::TempDir dir;
    const test::TestPki pki = test::make_test_pki(dir, "Bench Authority");
    ::setenv("SSL_CERT_FILE", pki.ca_file.c_str(), 1);
    test::RealtimeScript script;
    script.greeting = {R"({"type":"session.created","session":{}})"};
    script.events = {test::delta_event("how do I "),
                     test::completed_event("how do I reset my password")};
    script.reply_delay = kServiceWait;
    test::FakeRealtimeServer service(tls ? &pki : nullptr, script);
    auto runtime = stt_cloud::CloudRuntime::create();
    if (!runtime) {
        state.SkipWithError("no runtime");
        return;
    }
    stt_cloud::OpenAiRealtimeStt engine(
        std::move(*runtime),
        stt_cloud::CloudSttConfig{service.url(), "gpt-realtime-whisper", "sk-bench", "en"});
    const stt::Utterance utterance = spoken_utterance();

    double connect = 0, upload = 0, wait = 0, ours = 0;
    int done = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        const auto segment = engine.transcribe(utterance);
        const auto ended = Clock::now();
        if (!segment) {
            state.SkipWithError(render_joined(segment.error()).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
        const auto exchanges = service.exchanges(++done);
        const auto& seen = exchanges.back();
        connect += ms(seen.opened - began);
        upload += ms(seen.committed - seen.opened);
        wait += ms(ended - seen.committed);
        ours += ms(ended - began) - ms(kServiceWait);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["connect_ms"] = connect / n;
    state.counters["upload_ms"] = upload / n;
    state.counters["wait_ms"] = wait / n;
    state.counters["our_side_ms"] = ours / n;
    ::unsetenv("SSL_CERT_FILE");
}
BENCHMARK(BM_CloudUtteranceToTranscript)
    ->ArgName("tls")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(30))
    ->Repetitions(tsl::bench::repetitions(3))
    ->ReportAggregatesOnly(true);

}  // namespace
