// The native side of a suggestion's latency: a request frame sent on the broker socket until its
// first delta (and its final answer) is received, with the offline mock through the real stand-in
// broker; and the broker start until its readiness line. The page measures trigger to first delta
// painted on top of this.
#include "broker/fixture_broker.h"
#include "broker/start_broker.h"
#include "common/log.h"
#include "standins/broker_client.h"
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tsl;
using nlohmann::json;

std::uint16_t port_of(const std::string& url) {
    // ws://127.0.0.1:PORT/ws
    const auto colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

json passages() {
    return json::array({{{"text", "To reset a password, open Settings, then Security, then Reset."},
                         {"source", "kb:reset.md#0"},
                         {"sourceLabel", "Reset guide"}}});
}

struct QuietLog {
    QuietLog() {
        previous = log::set_sink([](log::Stream, std::string_view) {});
    }
    ~QuietLog() { log::set_sink(previous); }
    log::Sink previous;
};

void BM_BrokerRequestToFirstDelta(benchmark::State& state) {
    QuietLog quiet;
    ::unsetenv("TESSALINE_BROKER_URL");
    broker::BrokerStart started = broker::start_broker(
        test::built_broker(), broker::BrokerLaunchSpec("mock", std::nullopt, std::nullopt));
    if (started.info.kind != broker::BrokerKind::Bundled) {
        state.SkipWithError(started.info.error.value_or("the broker did not start").c_str());
        return;
    }
    // The bundled broker takes only the page that brings its launch token.
    auto socket = test::BrokerSocket::open(port_of(*started.info.url), "tessaline://app",
                                           "/ws?token=" + test::token_of(started.info.url));
    if (!socket) {
        state.SkipWithError(socket.error().c_str());
        return;
    }
    (*socket)->start_session();
    std::int64_t id = 0;
    double final_ms = 0;
    for (auto _ : state) {
        ++id;
        const json frame = test::request_frame(id, "question", "Other: how do I reset my password?",
                                               passages(), "0123456789abcdef0123456789abcdef");
        const auto began = std::chrono::steady_clock::now();
        (*socket)->send(frame);
        auto first = (*socket)->receive();
        const auto first_at = std::chrono::steady_clock::now();
        if (!first || !first->contains("delta")) {
            state.SkipWithError("no delta");
            return;
        }
        (*socket)->receive_until([id](const json& f) { return test::ends_request(f, id); });
        const auto final_at = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(first_at - began).count());
        final_ms += std::chrono::duration<double, std::milli>(final_at - began).count();
    }
    state.counters["final_ms"] = final_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BrokerRequestToFirstDelta)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(50))
    ->Repetitions(tsl::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_BrokerStartUntilReady(benchmark::State& state) {
    QuietLog quiet;
    ::unsetenv("TESSALINE_BROKER_URL");
    for (auto _ : state) {
        broker::BrokerStart started = broker::start_broker(
            test::built_broker(), broker::BrokerLaunchSpec("mock", std::nullopt, std::nullopt));
        if (started.info.kind != broker::BrokerKind::Bundled) {
            state.SkipWithError("the broker did not start");
            return;
        }
        state.PauseTiming();
        started.process.reset();  // stopped outside the measured time
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BrokerStartUntilReady)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tsl::bench::iterations(10));

}  // namespace
