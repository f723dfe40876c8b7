// A cloud engine's failed exchanges are reported by their first line and still returned as they
// were; successful calls report nothing.
#include "app/session/cloud_failure_reporting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsl::test {
namespace {

// Fails every transcription with `error` when it is set.
class ScriptedEngine final : public stt::SttEngine {
public:
    explicit ScriptedEngine(std::optional<Error> error) : error_(std::move(error)) {}
    Result<stt::Segment> transcribe(const stt::Utterance& utterance) override {
        if (error_) {
            return fail(*error_);
        }
        return stt::Segment{true, "heard", utterance.start_ms, utterance.end_ms, utterance.source};
    }
    Result<std::vector<stt::Segment>> push(const stt::Utterance& utterance) override {
        return stt::batch_push(*this, utterance);
    }
    Result<std::vector<stt::Segment>> finish() override {
        if (error_) {
            return fail(*error_);
        }
        return std::vector<stt::Segment>{};
    }

private:
    std::optional<Error> error_;
};

TEST(CloudFailureReporting, EachFailedCallIsReportedByItsFirstLineAndReturnedUnchanged) {
    const Error refused = Error("connecting to 127.0.0.1:9").caused_by("Connection refused");
    std::vector<std::string> reported;
    auto engine =
        app::report_cloud_failures(std::make_unique<ScriptedEngine>(refused),
                                   [&](std::string_view line) { reported.emplace_back(line); });
    const stt::Utterance utterance{{0.1F, 0.2F}, 10, 20, stt::Speaker::Other};

    const auto transcribed = engine->transcribe(utterance);
    ASSERT_FALSE(transcribed);
    EXPECT_EQ(fmt::format("{:#}", transcribed.error()), fmt::format("{:#}", refused));
    EXPECT_FALSE(engine->push(utterance));
    EXPECT_FALSE(engine->finish());
    EXPECT_TRUE(engine->reset());
    EXPECT_EQ(reported,
              std::vector<std::string>(3, "connecting to 127.0.0.1:9: Connection refused"));

    // A message of several lines gives its first one.
    EXPECT_EQ(app::first_failure_line(Error("cloud STT reported an error: first\nsecond")),
              "cloud STT reported an error: first");

    reported.clear();
    auto working =
        app::report_cloud_failures(std::make_unique<ScriptedEngine>(std::nullopt),
                                   [&](std::string_view line) { reported.emplace_back(line); });
    const auto heard = working->transcribe(utterance);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text, "heard");
    EXPECT_EQ(heard->source, stt::Speaker::Other);
    EXPECT_TRUE(working->push(utterance));
    EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace tsl::test
