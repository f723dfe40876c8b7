// The NeMo-Speech and audio.cpp engines over scripted fake runtimes (fakes/): loading and its
// identity checks, the exact calls and records, Nemotron's drains, held text and finish, Qwen's
// offsets, language table and expected-language filter.
#include "platform/library/dynamic_library.h"
#include "stt/candidate/artifact_checks.h"
#include "stt/nemo/nemo_engines.h"
#include "stt/qwen/qwen_engine.h"
#include "stt/pilot_fixture.h"
#include "stt/scoped_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tsl::test {
namespace {

using stt::Segment;
using stt::Speaker;
using stt::UnavailableBecause;

// Runs the engine builders and the engines they return against fake runtime libraries that are
// scripted through environment variables and append their calls to a log file. A test makes a
// FakeRoot, sets the script variables, builds engines, feeds them pieces of silence, then compares
// the returned segments and the log lines. The pins are computed while the root is constructed, so
// a file changed afterwards no longer matches them. The log path is set in the constructor, before
// a build can load a runtime.
struct FakeRoot {
    // The order of these members matters: `files` is laid out inside `dir` and `pins` hashes what
    // `files` has just copied. The folder is also destroyed last.
    TempDir dir;
    PilotRoot files;
    stt::PilotPins pins;
    ScopedEnv env;

    // The pins are taken after the given libraries are copied in, so a deliberately different
    // library still passes the checksum and a test can reach the checks that come after it.
    explicit FakeRoot(const std::string& nemo = TSL_FAKE_NEMO_RUNTIME,
                      const std::string& qwen = TSL_FAKE_AUDIOCPP_RUNTIME)
        : files(PilotRoot::make(dir / "stt", nemo, qwen)), pins(files.pins()) {
        // The log lies in this root's own folder, so each FakeRoot starts with no recorded calls.
        env.set("TSL_FAKE_RUNTIME_LOG", dir / "calls.log");
    }

    // Reads the log afresh at each call, so a later call also sees what the engines did in
    // between. When no runtime has written anything the file does not open and the list is empty.
    std::vector<std::string> calls() const {
        std::ifstream in(dir / "calls.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // True if some log line starts with `prefix`: `rfind` with position 0 can match only at the
    // start of the line.
    bool called(const std::string& prefix) const {
        for (const auto& line : calls()) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Without an argument the language is absent, which the engines treat differently from a
    // configured one: Nemotron then asks for de-DE, Parakeet passes a null language and Qwen asks
    // for Auto.
    stt::PilotResult<stt::SpeakerEngines> nemotron(std::optional<std::string> language = {}) {
        return stt::build_nemotron_engines(pins, files.nemo_runtime(), files.nemotron_model(),
                                           language);
    }
    stt::PilotResult<stt::SpeakerEngines> parakeet(std::optional<std::string> language = {}) {
        return stt::build_parakeet_engines(pins, files.nemo_runtime(), files.parakeet_model(),
                                           language);
    }
    stt::PilotResult<stt::SpeakerEngines> qwen(std::optional<std::string> language = {}) {
        return stt::build_qwen_engines(pins, files.qwen_runtime(), files.qwen_model(), language);
    }
};

// Silence is enough because the recognised text comes from the script. Times assume 16 samples per
// millisecond, so 3200 samples from 1000 end at 1200; the division drops a remainder, so 1000
// samples count as 62 ms.
stt::Utterance piece(std::uint64_t start_ms, std::size_t samples, Speaker source = Speaker::User) {
    return stt::Utterance{std::vector<float>(samples, 0.0f), start_ms, start_ms + samples / 16,
                          source};
}

TEST(NemoRuntimeLoad, CreatesTheRecognizerFromTheHashedFilesWithTheExactRecords) {
    FakeRoot root;
    auto engines = root.nemotron();
    ASSERT_TRUE(engines) << fmt::format("{:#}", engines.error().error);
    const auto calls = root.calls();
    ASSERT_FALSE(calls.empty());
    // The compared prefix stops before the descriptor number, which can differ from run to run. A
    // model path under /proc/self/fd means the runtime opens the file through a descriptor held by
    // this process, not by looking up its name again.
    EXPECT_EQ(calls[0].rfind("create size=80 threads=-1 model=/proc/self/fd/", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find(" streaming=0.160000/3"), std::string::npos) << calls[0];

    // The second root points the log variable at its own file, so the Parakeet calls do not mix
    // with those above.
    FakeRoot batch;
    ASSERT_TRUE(batch.parakeet());
    EXPECT_EQ(batch.calls()[0].find("streaming"), std::string::npos);
}

TEST(NemoRuntimeLoad, AnotherVersionStringIsIncompatibleAndCreatesNothing) {
    // The first string differs only by a trailing space, so it fails only if the comparison is
    // exact and nothing is trimmed.
    for (const char* version : {"nemo-speech-asr 0.1.0 ", "nemo-speech-asr 0.1.1"}) {
        FakeRoot root;
        root.env.set("TSL_FAKE_NEMO_VERSION", version);
        const auto engines = root.parakeet();
        ASSERT_FALSE(engines);
        EXPECT_EQ(engines.error().kind, UnavailableBecause::IncompatibleRuntime);
        EXPECT_EQ(engines.error().error.message(),
                  fmt::format("NeMo-Speech runtime is incompatible: expected version string "
                              "'nemo-speech-asr 0.1.0', got '{}'",
                              version));
        // No create line means the version is compared before a recognizer is asked for.
        EXPECT_FALSE(root.called("create"));
    }
}

TEST(NemoRuntimeLoad, AMissingExportNamesItselfInTheChain) {
    // The pins describe this variant, so its checksum is right and the failure comes from the
    // symbol lookup.
    FakeRoot root(TSL_FAKE_NEMO_RUNTIME_WITHOUT_VERSION);
    const auto engines = root.nemotron();
    ASSERT_FALSE(engines);
    // The chain runs from the outermost context to the innermost cause: which runtime, which
    // symbol, then the loader's own text. That last one is only searched, since the loader adds
    // wording of its own.
    const auto& chain = engines.error().error.chain();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0],
              fmt::format("NeMo-Speech runtime '{}' is missing its required stable v1 C ABI",
                          std::filesystem::canonical(root.files.nemo_runtime()).string()));
    EXPECT_EQ(chain[1], "missing symbol nemo_speech_asr_version");
    EXPECT_NE(chain[2].find("undefined symbol: nemo_speech_asr_version"), std::string::npos);
    EXPECT_FALSE(root.called("create"));
}

TEST(NemoRuntimeLoad, AChangedRuntimeIsRefusedBeforeAnythingIsLoaded) {
    FakeRoot root;
    // Overwrites the library after the pins were taken. This variant would also fail on its
    // missing symbol, so getting the checksum message instead shows that hashing comes before the
    // symbol lookup.
    copy_into(TSL_FAKE_NEMO_RUNTIME_WITHOUT_VERSION, root.files.nemo_runtime());
    const auto engines = root.nemotron();
    ASSERT_FALSE(engines);
    EXPECT_EQ(engines.error().kind, UnavailableBecause::Integrity);
    EXPECT_NE(engines.error().error.message().find("checksum mismatch"), std::string::npos);
}

TEST(NemoRuntimeLoad, ALibrarySwappedInAfterTheHashIsNotTheOneLoaded) {
    FakeRoot root;
    const auto pinned =
        *stt::pinned_artifact(stt::ArtifactRole::Runtime, "R (rev)", root.files.nemo_runtime(),
                              root.pins.nemo_runtime.sha256);
    // The result keeps the hashed file open, and the load below goes through that open file
    // instead of the path.
    auto verified = stt::verify_artifact_checksum(pinned, stt::LocalCandidate::Nemotron);
    ASSERT_TRUE(verified);
    // The variant without a version export now sits at the path.
    copy_into(TSL_FAKE_NEMO_RUNTIME_WITHOUT_VERSION, root.dir / "swap.dll");
    // A rename gives the name to another file and leaves the opened one untouched. Copying
    // straight over the path could rewrite the very file that is held open, and the test would
    // then prove nothing.
    std::filesystem::rename(root.dir / "swap.dll", root.files.nemo_runtime());
    auto library = platform::DynamicLibrary::load(verified->file);
    ASSERT_TRUE(library) << library.error().message();
    // Only the hashed library exports this symbol, so finding it tells the two files apart.
    EXPECT_TRUE((*library)->symbol("nemo_speech_asr_version"));
}

TEST(NemotronEngine, DrainsHoldTheLatestTextAndFinishGivesOneFinalSegment) {
    FakeRoot root;
    // `||` separates the drain after the push from the one at finish, and `;` separates events
    // within a drain. `p` marks a partial and `f` a final text.
    root.env.set("TSL_FAKE_NEMO_DRAINS", "p:guten;p: ;f:guten tag||f:");
    auto engines = root.nemotron();
    ASSERT_TRUE(engines);
    auto& engine = *engines->user;
    EXPECT_TRUE(engine.capabilities().incremental);
    EXPECT_TRUE(engine.streams_live());

    const auto partials = engine.push(piece(1000, 3200));
    ASSERT_TRUE(partials) << partials.error().message();
    // Three events give two segments. The blank partial does not wipe out "guten", and the final
    // text "guten tag" is held back for finish instead of being returned here.
    EXPECT_EQ(*partials, (std::vector<Segment>{{false, "guten", 1000, 1200, Speaker::User},
                                               {false, "guten", 1000, 1200, Speaker::User}}));
    const auto finished = engine.finish();
    ASSERT_TRUE(finished);
    // The empty final text of the second drain does not replace the held "guten tag".
    EXPECT_EQ(*finished, (std::vector<Segment>{{true, "guten tag", 1000, 1200, Speaker::User}}));
    // The first line is compared with itself because it holds a varying descriptor number. The
    // rest fixes the order: the endpoint is signalled before finish, and the stream is closed
    // last.
    EXPECT_EQ(root.calls(),
              (std::vector<std::string>{root.calls()[0], "stream language=de-DE partials=1",
                                        "push 3200", "endpoint", "finish", "close"}));

    // A closed engine: finish and reset make no runtime call.
    const auto before = root.calls().size();
    EXPECT_TRUE(engine.finish()->empty());
    EXPECT_TRUE(engine.reset());
    EXPECT_EQ(root.calls().size(), before);
}

TEST(NemotronEngine, NothingRecognisedStillEndsWithAnEmptyFinalSegment) {
    FakeRoot root;
    root.env.set("TSL_FAKE_NEMO_DRAINS", "p!||f!");
    auto engines = root.nemotron();
    ASSERT_TRUE(engines);
    const auto segment = engines->other->transcribe(piece(0, 1600, Speaker::Other));
    ASSERT_TRUE(segment) << segment.error().message();
    // The script gives no words, yet the caller still receives a final segment covering the whole
    // piece: 1600 samples are 100 ms.
    EXPECT_EQ(*segment, (Segment{true, "", 0, 100, Speaker::Other}));
}

TEST(NemotronEngine, LanguageMapping) {
    // Only an absent language, "de" and "en" are mapped. Other values pass through unchanged, so
    // "de-at" does not become "de-DE".
    const std::pair<std::optional<std::string>, std::string> cases[] = {{std::nullopt, "de-DE"},
                                                                        {"de", "de-DE"},
                                                                        {"en", "en-US"},
                                                                        {"fr", "fr"},
                                                                        {"de-at", "de-at"}};
    for (const auto& [configured, expected] : cases) {
        EXPECT_EQ(stt::nemotron_language(configured), expected);
    }
}

TEST(ParakeetEngine, OneRecognitionPerUtteranceWithTheLanguageAsConfigured) {
    FakeRoot root;
    root.env.set("TSL_FAKE_NEMO_RECOGNIZED", "hallo welt");
    {
        // The inner scope ends these engines before the second pair is built; both pairs write to
        // the same log.
        auto engines = root.parakeet();
        ASSERT_TRUE(engines);
        const auto segment = engines->user->transcribe(piece(500, 8000));
        ASSERT_TRUE(segment);
        EXPECT_EQ(*segment, (Segment{true, "hallo welt", 500, 1000, Speaker::User}));
    }
    root.env.set("TSL_FAKE_NEMO_RECOGNIZED", "!");
    auto french = root.parakeet(std::string("fr"));
    ASSERT_TRUE(french);
    // A push already returns the final segment here, because Parakeet recognises each piece as a
    // complete utterance.
    const auto empty = french->other->push(piece(0, 1600, Speaker::Other));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (std::vector<Segment>{{true, "", 0, 100, Speaker::Other}}));
    std::vector<std::string> recognitions;
    for (const auto& line : root.calls()) {
        if (line.rfind("recognize", 0) == 0) {
            recognitions.push_back(line);
        }
    }
    // With no configured language the runtime receives a null pointer and not a German default as
    // with Nemotron; "fr" goes through as written.
    EXPECT_EQ(
        recognitions,
        (std::vector<std::string>{
            "recognize count=8000 rate=16000 language=(null) partials=0 channels=1 kept=23130",
            "recognize count=1600 rate=16000 language=fr partials=0 channels=1 kept=23130"}));
    // The user engine is given audio marked Other and must fail, since each engine serves one
    // speaker only.
    const auto isolated = french->user->transcribe(piece(0, 1600, Speaker::Other));
    ASSERT_FALSE(isolated);
    EXPECT_EQ(isolated.error().message(),
              "Parakeet microphone session received Other audio; microphone and loopback state "
              "must stay isolated");
}

TEST(QwenEngine, PiecesCarryTheirSampleOffsetsWhichRestartWithEachUtterance) {
    FakeRoot root;
    // The script writes a text, then `@`, then the language the runtime claims to have detected.
    root.env.set("TSL_FAKE_AUDIOCPP_FINAL", "fertig@German");
    auto engines = root.qwen();
    ASSERT_TRUE(engines) << fmt::format("{:#}", engines.error().error);
    auto& engine = *engines->user;
    ASSERT_TRUE(engine.push(piece(0, 3200)));
    ASSERT_TRUE(engine.push(piece(200, 3200)));
    ASSERT_TRUE(engine.push(piece(400, 1000)));
    ASSERT_TRUE(engine.finish());
    ASSERT_TRUE(engine.push(piece(0, 3200)));
    // This utterance is dropped without a finish, so the next push shows that reset restarts the
    // offset too.
    ASSERT_TRUE(engine.reset());
    ASSERT_TRUE(engine.push(piece(0, 3200)));
    std::vector<std::string> pushes;
    for (const auto& line : root.calls()) {
        if (line.rfind("push", 0) == 0) {
            pushes.push_back(line);
        }
    }
    // Each offset is the number of samples pushed earlier in the same utterance: 0, then 3200,
    // then 3200 + 3200 = 6400. After finish and after reset it is 0 again.
    EXPECT_EQ(pushes,
              (std::vector<std::string>{"push offset=0 count=3200", "push offset=3200 count=3200",
                                        "push offset=6400 count=1000", "push offset=0 count=3200",
                                        "push offset=0 count=3200"}));
    EXPECT_TRUE(root.called("session asr streaming cpu threads="));
    EXPECT_TRUE(root.called("request text='' language=Auto"));
    EXPECT_TRUE(root.called("request audio 0 16000 1"));
}

TEST(QwenEngine, LanguageTable) {
    // `name` is the language requested from the runtime; `expected` is the one that detected
    // languages are later compared with, or none for no filtering.
    struct Case {
        std::optional<std::string> configured;
        std::string name;
        std::optional<std::string> expected;
    };
    // German is requested as Auto and enforced by the filter afterwards. Region parts are ignored,
    // and case and underscores do not matter, so "PT_br" gives Portuguese. An unknown code such as
    // "xx" is passed on as it is, and "german" keeps its spelling but still sets the expected
    // language.
    const Case cases[] = {
        {std::nullopt, "Auto", "German"},
        {"de", "Auto", "German"},
        {"de-at", "Auto", "German"},
        {"en-gb", "English", std::nullopt},
        {"yue", "Cantonese", std::nullopt},
        {"fil-ph", "Filipino", std::nullopt},
        {"xx", "xx", std::nullopt},
        {"german", "german", "German"},
        {"PT_br", "Portuguese", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto language = stt::qwen_language(c.configured);
        EXPECT_EQ(language.name, c.name) << c.configured.value_or("(absent)");
        EXPECT_EQ(language.expected, c.expected) << c.configured.value_or("(absent)");
    }
}

TEST(QwenEngine, PartialsAccumulateTheAcceptedTextsAndTheFinalIsTheRuntimes) {
    FakeRoot root;
    // Under the expected language German: an english event is dropped, a GERMAN one counts, an
    // empty one adds nothing, a non-final status 7 is skipped.
    root.env.set("TSL_FAKE_AUDIOCPP_EVENTS", "Hallo@German;@German;Nein@english|7;Welt@GERMAN");
    root.env.set("TSL_FAKE_AUDIOCPP_FINAL", "Hallo Welt!@German");
    auto engines = root.qwen();
    ASSERT_TRUE(engines);
    auto& engine = *engines->user;
    const auto first = engine.push(piece(0, 3200));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, (std::vector<Segment>{{false, "Hallo", 0, 200, Speaker::User}}));
    const auto second = engine.push(piece(200, 3200));
    ASSERT_TRUE(second) << second.error().message();
    // Accepted texts are joined with no space between them. The span runs from the start of the
    // first piece to the end of the latest, here 0 to 400.
    EXPECT_EQ(*second, (std::vector<Segment>{{false, "HalloWelt", 0, 400, Speaker::User}}));
    const auto finished = engine.finish();
    ASSERT_TRUE(finished);
    // The final text is the runtime's own "Hallo Welt!", not the accumulated "HalloWelt".
    EXPECT_EQ(*finished, (std::vector<Segment>{{true, "Hallo Welt!", 0, 400, Speaker::User}}));

    // A final result detected as another language is emptied; a blank one always passes.
    root.env.set("TSL_FAKE_AUDIOCPP_EVENTS", "");
    root.env.set("TSL_FAKE_AUDIOCPP_FINAL", "Hello@English");
    // The same engine starts a new utterance after finish and picks up the changed script without
    // being rebuilt. A filtered result is still a success, only with empty text.
    const auto other = engine.transcribe(piece(0, 1600));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->text, "");

    // Without an expected language every text passes.
    auto english = root.qwen(std::string("en"));
    ASSERT_TRUE(english) << fmt::format("{:#}", english.error().error);
    // The script is still "Hello@English", the very result that was emptied above, so the
    // different outcome comes from the configured language alone.
    const auto heard = english->other->transcribe(piece(0, 1600, Speaker::Other));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text, "Hello");
}

TEST(QwenEngine, Status7OnAFinalEventFailsThePush) {
    FakeRoot root;
    // `F7` is a final event whose read returns status 7. The same status on a non-final event is
    // skipped, so the status alone does not decide whether a push fails.
    root.env.set("TSL_FAKE_AUDIOCPP_EVENTS", "F7");
    auto engines = root.qwen();
    ASSERT_TRUE(engines);
    const auto pushed = engines->user->push(piece(0, 3200));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message(), "read Qwen stream event failed (7): fake failure");
}

TEST(QwenRuntimeLoad, AnotherBuildVersionOrAbiIsIncompatibleBeforeAnyRegistry) {
    // Each case has exactly one wrong value, which shows that version and ABI are both checked,
    // neither making up for the other.
    const std::pair<const char*, const char*> cases[] = {{"0.8.2", "512"}, {"0.8.1", "511"}};
    for (const auto& [version, abi] : cases) {
        FakeRoot root;
        root.env.set("TSL_FAKE_AUDIOCPP_VERSION", version);
        root.env.set("TSL_FAKE_AUDIOCPP_ABI", abi);
        const auto engines = root.qwen();
        ASSERT_FALSE(engines);
        EXPECT_EQ(engines.error().kind, UnavailableBecause::IncompatibleRuntime);
        EXPECT_EQ(engines.error().error.message(),
                  fmt::format("qwen runtime is incompatible: expected audio.cpp 0.8.1 ABI 512, "
                              "got audio.cpp {} ABI {}",
                              version, abi));
        EXPECT_FALSE(root.called("registry"));
    }
}

TEST(QwenRuntimeLoad, TheBuildFreesTheModelThenTheRegistryAndKeepsTheSessions) {
    FakeRoot root;
    // The engines are a temporary that is gone after this statement, so the log holds one complete
    // build with no utterance from the test.
    ASSERT_TRUE(root.qwen());
    std::vector<std::string> lifecycle;
    for (const auto& line : root.calls()) {
        if (line.rfind("push", 0) != 0) {
            // Keeps the first two words of a line, so "session asr streaming cpu ..." becomes
            // "session asr". For a line without a space the first `find` gives npos, adding 1
            // wraps to 0, the second search fails too, and the whole line is kept.
            lifecycle.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
        }
    }
    // One model serves two sessions, one for each speaker. It is released before the registry it
    // came from, and no request line appears during the build.
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"registry", "model qwen3_asr", "session asr",
                                                   "session asr", "model free", "registry free"}));
}

}  // namespace
}  // namespace tsl::test
