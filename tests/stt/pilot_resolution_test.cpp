// Pinned pilot files: digests, manifests, file checks, runtime identity, and the resolution of a
// preference over resource roots with its fall-backs and reason texts. Fixture roots hold fake
// runtime and model files whose pins the tests compute with sha256sum.
#include "common/log.h"
#include "platform/cpu/machine_facts.h"
#include "stt/candidate/artifact_checks.h"
#include "stt/candidate/candidate_manifests.h"
#include "stt/candidate/host_profile.h"
#include "stt/pilot_fixture.h"
#include "stt/selection/pilot_installation.h"
#include "stt/selection/pilot_resolution.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tsl::test {
namespace {

using stt::SttPreference;
using stt::UnavailableBecause;

// Checks pinned files step by step, from parsing a digest to choosing which model to use, with
// small text files in place of models and runtimes. A typical test lays out a root, takes pins
// from it, then removes or alters a file so that root and pins disagree, and compares the
// resulting text. Order matters there: pins taken after the damage would match it. Two kinds of
// text are compared: detailed errors, spelled out in the tests, and the fixed reasons given to
// callers, held in the constants below.
constexpr const char* kIntegrity =
    "The installed model or runtime is missing, incomplete, or failed its integrity check.";
// Begins with the whole of the integrity text, so tests must compare complete strings; a search
// for the shorter one would accept both.
constexpr const char* kNotInstalled =
    "The installed model or runtime is missing, incomplete, or failed its integrity check. In a "
    "source checkout, scripts/fetch-model installs the model files.";
constexpr const char* kIncompatible =
    "The installed local runtime is incompatible with this Tessaline build.";
constexpr const char* kProcessor =
    "This CPU does not provide Tessaline's required AVX2/FMA/F16C/BMI2 instruction set.";

// A fixed profile that passes the processor check, so results do not depend on the machine running
// the tests. Tests of a missing feature start from it and clear one flag.
stt::HardwareProfile capable_profile() {
    stt::HardwareProfile profile;
    profile.physical_cores = 4;
    profile.logical_cores = 8;
    profile.sse42 = profile.avx2 = profile.fma = profile.f16c = profile.bmi2 = true;
    return profile;
}

// Roots made under the same `dir` hold identical bytes, so pins taken from one of them also fit
// another.
PilotRoot make_root(const TempDir& dir, const std::string& name) {
    // Any files serve as runtimes here: resolution hashes and inspects them, it loads nothing.
    std::filesystem::create_directories(dir / "src");
    write_bytes(dir / "src/nemo", "nemo runtime bytes");
    write_bytes(dir / "src/qwen", "qwen runtime bytes");
    return PilotRoot::make(dir / name, dir / "src/nemo", dir / "src/qwen");
}

// Flips the lowest bit of the last byte, turning the "s" that ends the model text into "r". The
// size stays the same, so only a hash of the content can notice. The file must not be empty.
void change_last_byte(const std::filesystem::path& file) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(-1, std::ios::end);
    const char last = static_cast<char>(stream.get());
    // Reading moved the position past the byte, so it has to be set back or the write would
    // append. A file stream also needs a seek between reading and writing.
    stream.seekp(-1, std::ios::end);
    stream.put(static_cast<char>(last ^ 0x01));
}

// Gives the captured error output as lines. A closing newline adds no empty entry, so the size of
// the list is the number of messages.
std::vector<std::string> lines_of(const log::Capture& capture) {
    std::vector<std::string> lines;
    std::istringstream in(capture.err());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(PilotDigest, ParsesSixtyFourHexDigitsOnly) {
    const std::string digits(64, 'a');
    struct Case {
        std::string text;
        const char* error;  // nullptr: parses
    };
    // Whitespace around the digits is trimmed and capitals are accepted. The last case has 31 + 1
    // + 32 = 64 characters, so it passes the length check and fails on the space inside.
    const Case cases[] = {
        {"  " + std::string(32, 'A') + std::string(32, 'f') + "\n", nullptr},
        {std::string(63, 'a'), "SHA-256 must contain exactly 64 hexadecimal characters"},
        {std::string(65, 'a'), "SHA-256 must contain exactly 64 hexadecimal characters"},
        {std::string(63, 'a') + "g", "SHA-256 contains a non-hexadecimal character"},
        {std::string(31, 'a') + " " + std::string(32, 'a'),
         "SHA-256 contains a non-hexadecimal character"},
    };
    for (const auto& c : cases) {
        const auto parsed = stt::parse_sha256_hex(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(parsed) << c.text;
            // Output is in lower case whatever the input used, so digests can be compared as text.
            EXPECT_EQ(stt::sha256_hex(*parsed), std::string(32, 'a') + std::string(32, 'f'));
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().message(), c.error);
        }
    }
}

TEST(PilotManifest, ShapeChecksNameTheKind) {
    // The path and the blank digest are never used: this check looks only at which parts a
    // manifest has.
    const auto artifact = [](stt::ArtifactRole role) {
        return stt::PinnedArtifact{"a (rev)", "/x", {}, role};
    };
    struct Case {
        stt::CandidateManifest manifest;
        const char* error;
    };
    const stt::RuntimeIdentity identity{"n", "v", 1};
    // The checks run in order: some artifact, then a model, then the runtime. The third case has
    // an identity but no runtime file and the fourth the reverse, and both give the same text
    // because both halves are required. Whisper passes with a model alone.
    const Case cases[] = {
        {{{}, identity, stt::LocalCandidate::Qwen},
         "qwen candidate manifest has no pinned artifacts"},
        {{{artifact(stt::ArtifactRole::Runtime)}, identity, stt::LocalCandidate::Parakeet},
         "parakeet candidate manifest has no pinned model"},
        {{{artifact(stt::ArtifactRole::Model)}, identity, stt::LocalCandidate::Nemotron},
         "nemotron candidate manifest has no pinned runtime identity and artifact"},
        {{{artifact(stt::ArtifactRole::Runtime), artifact(stt::ArtifactRole::Model)},
          std::nullopt,
          stt::LocalCandidate::Qwen},
         "qwen candidate manifest has no pinned runtime identity and artifact"},
        {{{artifact(stt::ArtifactRole::Model)}, std::nullopt, stt::LocalCandidate::Whisper},
         nullptr},
    };
    for (const auto& c : cases) {
        const auto checked = stt::check_candidate_manifest(c.manifest);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().error.message(), c.error);
        }
    }
}

TEST(PilotManifest, NemoRuntimeNeedsAParentFolderAndPinsParseWhenBuilt) {
    // Only the two pins of this candidate are filled in. The manifest below still builds, so the
    // other pins are not parsed for it.
    stt::PilotPins pins;
    pins.nemo_runtime = {kFixtureRevision, std::string(64, '0')};
    pins.nemotron_model = {kFixtureRevision, std::string(64, '1')};
    const auto descriptor = stt::nemotron_descriptor(pins);
    // A bare file name has no parent path, which leaves no folder in which to find the libraries
    // the runtime depends on.
    const auto orphan =
        stt::nemo_candidate_manifest(pins, descriptor, "nemo_speech_asr_c.dll", "/m");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().error.message(),
              "nemotron runtime path 'nemo_speech_asr_c.dll' has no parent directory for native "
              "dependencies");

    const auto manifest = stt::nemo_candidate_manifest(pins, descriptor, "/r/nemo.dll", "/m");
    ASSERT_TRUE(manifest);
    // The runtime comes first and the model second. Each name carries the pinned revision, which
    // is how later error texts can show it.
    ASSERT_EQ(manifest->artifacts.size(), 2u);
    EXPECT_EQ(manifest->artifacts[0].name,
              fmt::format("NeMo-Speech 0.1.0 ({}) nemo_speech_asr_c.dll", kFixtureRevision));
    EXPECT_EQ(manifest->artifacts[1].name,
              fmt::format("Nemotron 3.5 ASR streaming 0.6B Q8 GGUF ({})", kFixtureRevision));

    // Pins are kept as text, so a malformed digest shows up only when a manifest is built from it.
    // This one has 12 characters and fails on its length.
    pins.qwen_runtime = {kFixtureRevision, "not a digest"};
    const auto broken = stt::qwen_candidate_manifest(pins, "/r/q.dll", "/m");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().error.message(),
              "SHA-256 must contain exactly 64 hexadecimal characters");
}

TEST(PilotArtifact, FileChecksGiveTheIntegrityTexts) {
    TempDir dir;
    const auto root = make_root(dir, "root");
    const auto pins = root.pins();
    std::filesystem::create_directories(dir / "a directory");
    // Every path gets the digest of the Qwen model, so only that file can pass. The dereference
    // relies on that digest being well formed.
    const auto artifact = [&](const std::filesystem::path& path) {
        return *stt::pinned_artifact(stt::ArtifactRole::Model, "M (rev)", path,
                                     pins.qwen_model.sha256);
    };
    const std::string label = "qwen model 'M (rev)'";
    struct Case {
        std::filesystem::path path;
        std::string error;
        UnavailableBecause kind;
    };
    // An absent file counts as not installed, while something present but wrong is an integrity
    // failure; callers get different advice for the two. The last case is a proper file with other
    // content, and its message shows both digests.
    const Case cases[] = {
        {dir / "absent", fmt::format("{} is missing at '{}'", label, dir / "absent"),
         UnavailableBecause::NotInstalled},
        {dir / "a directory",
         fmt::format("{} at '{}' is not a regular file", label, dir / "a directory"),
         UnavailableBecause::Integrity},
        {root.nemotron_model(),
         fmt::format("{} checksum mismatch at '{}': expected {}, got {}", label,
                     root.nemotron_model().string(), pins.qwen_model.sha256,
                     pins.nemotron_model.sha256),
         UnavailableBecause::Integrity},
    };
    for (const auto& c : cases) {
        const auto verified =
            stt::verify_artifact_checksum(artifact(c.path), stt::LocalCandidate::Qwen);
        ASSERT_FALSE(verified) << c.path;
        EXPECT_EQ(verified.error().error.message(), c.error);
        EXPECT_EQ(verified.error().kind, c.kind) << c.path;
    }
    EXPECT_TRUE(
        stt::verify_artifact_checksum(artifact(root.qwen_model()), stt::LocalCandidate::Qwen));
    // Inspection follows links and reads no content.
    std::filesystem::create_symlink(root.nemotron_model(), dir / "link");
    // The link leads to the Nemotron model, whose bytes do not match the Qwen digest. Inspection
    // passes all the same, because it compares no hash.
    EXPECT_TRUE(stt::inspect_artifact(artifact(dir / "link"), stt::LocalCandidate::Qwen));
}

TEST(PilotArtifact, WhatIsLoadedIsTheFileThatWasHashedEvenAfterASwap) {
    TempDir dir;
    write_bytes(dir / "model", "the checked bytes");
    write_bytes(dir / "other", "bytes put in its place");
    const auto pinned = *stt::pinned_artifact(stt::ArtifactRole::Model, "M (rev)", dir / "model",
                                              sha256_by_tool(dir / "model"));
    // The returned object holds the hashed file open, so it has to live as long as its descriptor
    // path is in use.
    auto verified = stt::verify_artifact_checksum(pinned, stt::LocalCandidate::Nemotron);
    ASSERT_TRUE(verified);
    // The name now belongs to the other file, but the open descriptor still refers to the first
    // one.
    std::filesystem::rename(dir / "other", dir / "model");
    std::ifstream through(verified->descriptor_path());
    std::string content((std::istreambuf_iterator<char>(through)), {});
    // Reading through the path "model" would give the replaced bytes here.
    EXPECT_EQ(content, "the checked bytes");
}

TEST(PilotIdentity, ExactNameVersionAndAbiOrTheIncompatibleText) {
    const stt::RuntimeIdentity expected{"audio.cpp", "0.8.1", 512};
    EXPECT_TRUE(stt::check_runtime_identity(expected, stt::LocalCandidate::Qwen, "audio.cpp",
                                            "0.8.1", 512));
    // Version and ABI both differ while the name matches. The message prints all three values on
    // both sides, so the reader can see which of them disagree.
    const auto other =
        stt::check_runtime_identity(expected, stt::LocalCandidate::Qwen, "audio.cpp", "0.8.2", 511);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().error.message(),
              "qwen runtime is incompatible: expected audio.cpp 0.8.1 ABI 512, got audio.cpp "
              "0.8.2 ABI 511");
    EXPECT_EQ(stt::availability_reason_text(other.error().kind), kIncompatible);
}

TEST(PilotResolution, ResourceRootFirstThenBuildTimeRootWithOneLinePerFailingRoot) {
    TempDir dir;
    const auto resource = make_root(dir, "resource");
    const auto build_time = make_root(dir, "build-time");
    // These pins fit the resource root as well, since both roots were made from the same bytes;
    // the only thing wrong with that root is the file removed next.
    const auto pins = build_time.pins();
    std::filesystem::remove(resource.qwen_model());

    log::Capture capture;
    // Roots are tried in the order given, and a root that fails does not stop the search.
    const auto found = stt::resolve_candidate_in_roots(
        {resource.root, build_time.root}, capable_profile(), pins, SttPreference::Qwen);
    ASSERT_TRUE(found) << found.error();
    // Both paths come from the second root. The first root still has its runtime, but files of two
    // roots are not mixed.
    EXPECT_EQ(found->model_path, build_time.qwen_model().string());
    EXPECT_EQ(found->runtime_path, build_time.qwen_runtime().string());
    EXPECT_EQ(found->kind, stt::LocalCandidate::Qwen);
    const auto lines = lines_of(capture);
    // Exactly one line: the failing root is reported and the one that works is not.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], fmt::format("[stt] qwen resources at '{}' are unavailable: qwen model "
                                    "'Qwen3-ASR 0.6B Q8 audio.cpp GGUF ({})' is missing at '{}'",
                                    resource.root.string(), kFixtureRevision,
                                    resource.qwen_model().string()));

    // The application folder gets "stt" appended and comes before the build-time root.
    const auto roots = stt::stt_resource_roots(std::filesystem::path("/opt/app"), "/src/stt");
    EXPECT_EQ(roots, (std::vector<std::filesystem::path>{"/opt/app/stt", "/src/stt"}));
    // Here "/src" plus "stt" is the build-time root itself, so it is listed once and not searched
    // twice.
    EXPECT_EQ(stt::stt_resource_roots(std::filesystem::path("/src"), "/src/stt"),
              std::vector<std::filesystem::path>{"/src/stt"});
    EXPECT_EQ(stt::stt_resource_roots(std::nullopt, "/src/stt"),
              std::vector<std::filesystem::path>{"/src/stt"});
    // With no roots there is no failure to report, so this case has a text of its own.
    EXPECT_EQ(
        stt::resolve_candidate_in_roots({}, capable_profile(), pins, SttPreference::Qwen).error(),
        "No local pilot resource directory was found.");
}

TEST(PilotResolution, ChangedLastByteFailsActivationButNotTheInspectingView) {
    TempDir dir;
    const auto root = make_root(dir, "root");
    const auto pins = root.pins();
    // The pins above describe the unchanged file, which still exists with the same size.
    change_last_byte(root.nemotron_model());
    log::Capture capture;
    const auto activated = stt::resolve_candidate_in_roots({root.root}, capable_profile(), pins,
                                                           SttPreference::Nemotron);
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error(), kIntegrity);
    EXPECT_NE(capture.err().find("checksum mismatch"), std::string::npos);
    // The availability view only inspects the file and does not hash it, which keeps it quick for
    // large models. A model it lists as available can therefore still fail when it is activated.
    EXPECT_TRUE(
        stt::candidate_availability({root.root}, capable_profile(), pins, SttPreference::Nemotron));
}

TEST(PilotResolution, ReasonsComeFromTheKindOfFailureNotFromWordsInAPath) {
    TempDir dir;
    // A missing file under a folder whose name holds "ABI" and "version" is still a file that
    // is not installed.
    const auto root = make_root(dir, "ABI version 2");
    const auto pins = root.pins();
    std::filesystem::remove(root.parakeet_model());
    log::Capture capture;
    EXPECT_EQ(stt::resolve_candidate_in_roots({root.root}, capable_profile(), pins,
                                              SttPreference::Parakeet)
                  .error(),
              kNotInstalled);
    // Inspection is enough to notice an absent file, so both routes agree on the reason here.
    EXPECT_EQ(
        stt::candidate_availability({root.root}, capable_profile(), pins, SttPreference::Parakeet)
            .error(),
        kNotInstalled);

    // A directory at the model's path.
    std::filesystem::create_directories(root.parakeet_model());
    // This call works on one root and returns the detailed error with its kind; the calls above
    // reduce that to the reason text.
    const auto resolved = stt::resolve_candidate(pins, root.root, SttPreference::Parakeet);
    ASSERT_FALSE(resolved);
    EXPECT_NE(resolved.error().error.message().find("' is not a regular file"), std::string::npos);
    EXPECT_EQ(stt::availability_reason_text(resolved.error().kind), kIntegrity);
}

TEST(PilotProcessor, FeatureNamesAreTheFiveExactNames) {
    // The expected values are read from the machine running the test, so it holds on processors
    // with and without these features.
    const auto features = platform::processor_features();
    const struct {
        std::string_view name;
        bool expected;
    } cases[] = {{"sse4.2", features.sse42},
                 {"avx2", features.avx2},
                 {"fma", features.fma},
                 {"f16c", features.f16c},
                 {"bmi2", features.bmi2},
                 {"sse42", false},
                 {"AVX2", false},
                 {"avx512f", false},
                 {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stt::cpu_has_feature(c.name), c.expected);
    }
}

TEST(PilotResolution, AMissingProcessorFeatureMakesEveryModelUnavailableWithoutTouchingFiles) {
    TempDir dir;
    const auto root = make_root(dir, "root");
    const auto pins = root.pins();
    // Removing the root shows that no file is looked at: a search would print a line for it.
    std::filesystem::remove_all(root.root);
    // Goes through pointers to the five flags, so each turn takes away one feature and shows that
    // it is required on its own.
    for (bool stt::HardwareProfile::*feature :
         {&stt::HardwareProfile::sse42, &stt::HardwareProfile::avx2, &stt::HardwareProfile::fma,
          &stt::HardwareProfile::f16c, &stt::HardwareProfile::bmi2}) {
        // A new profile in each turn restores the flag cleared in the turn before.
        auto profile = capable_profile();
        profile.*feature = false;
        log::Capture capture;
        for (const auto kind :
             {SttPreference::Qwen, SttPreference::Parakeet, SttPreference::Nemotron}) {
            EXPECT_EQ(stt::resolve_candidate_in_roots({root.root}, profile, pins, kind).error(),
                      kProcessor);
            EXPECT_EQ(stt::candidate_availability({root.root}, profile, pins, kind).error(),
                      kProcessor);
        }
        // Nothing was logged, although a search of the removed root would have reported missing
        // files. The processor check therefore comes before the roots are visited.
        EXPECT_EQ(capture.err(), "");
    }
}

TEST(PilotResolution, PreferenceFallsBackToNemotronWithItsNoticeOrNamesBothReasons) {
    TempDir dir;
    const auto root = make_root(dir, "root");
    const auto pins = root.pins();
    // Nemotron stays complete, so only the requested model is out of reach.
    std::filesystem::remove(root.parakeet_model());
    log::Capture capture;

    const auto fallback =
        stt::resolve_stt_preference({root.root}, capable_profile(), pins, SttPreference::Parakeet);
    ASSERT_TRUE(fallback) << fallback.error();
    // The original request is kept beside the model in effect, so a caller can tell that a
    // fall-back took place.
    EXPECT_EQ(fallback->requested, SttPreference::Parakeet);
    EXPECT_EQ(fallback->effective, SttPreference::Nemotron);
    EXPECT_EQ(fallback->recommended, SttPreference::Nemotron);
    EXPECT_EQ(fallback->candidate->kind, stt::LocalCandidate::Nemotron);
    // The notice puts the reason for the requested model between its name and the fall-back
    // sentence.
    EXPECT_EQ(fallback->fallback_notice,
              "parakeet is unavailable: The installed model or runtime is missing, incomplete, or "
              "failed its integrity check. In a source checkout, scripts/fetch-model installs the "
              "model files. Nemotron is selected as the fallback.");

    const auto direct =
        stt::resolve_stt_preference({root.root}, capable_profile(), pins, SttPreference::Automatic);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->requested, SttPreference::Automatic);
    EXPECT_EQ(direct->effective, SttPreference::Nemotron);
    // Automatic leads straight to Nemotron, so nothing was replaced and there is no notice.
    EXPECT_FALSE(direct->fallback_notice);

    // Now the requested model and its fall-back are both missing.
    std::filesystem::remove(root.nemotron_model());
    // The same reason appears twice, once for each model, because each lacks its own model file.
    EXPECT_EQ(
        stt::resolve_stt_preference({root.root}, capable_profile(), pins, SttPreference::Parakeet)
            .error(),
        fmt::format("parakeet is unavailable ({0}); the recommended Nemotron installation is also "
                    "unavailable ({0})",
                    kNotInstalled));
    // Automatic has no second model to turn to, so its error names Nemotron alone.
    EXPECT_EQ(
        stt::resolve_stt_preference({root.root}, capable_profile(), pins, SttPreference::Automatic)
            .error(),
        fmt::format("the recommended Nemotron model is unavailable: {}", kNotInstalled));
}

TEST(PilotResolution, AvailabilityListAndTheSettingsViewSelection) {
    TempDir dir;
    const auto root = make_root(dir, "root");
    const auto pins = root.pins();
    // The Qwen model file stays in place; a missing runtime alone makes the candidate unavailable.
    std::filesystem::remove(root.qwen_runtime());
    const auto listed = stt::collect_stt_candidates(
        {root.root}, capable_profile(), pins,
        {SttPreference::Qwen, SttPreference::Parakeet, SttPreference::Nemotron});
    // Entries come back in the order asked for, and an available one carries no reason.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].model, SttPreference::Qwen);
    EXPECT_FALSE(listed[0].available);
    EXPECT_EQ(listed[0].reason, kNotInstalled);
    EXPECT_TRUE(listed[1].available);
    EXPECT_FALSE(listed[1].reason);
    EXPECT_TRUE(listed[2].available);

    const auto entry = [](SttPreference model, bool available,
                          std::optional<std::string> reason = std::nullopt) {
        return stt::ModelAvailability{model, available, std::move(reason)};
    };
    struct Case {
        SttPreference requested;
        std::vector<stt::ModelAvailability> availability;
        std::optional<SttPreference> effective;  // none: the issue text below
        std::string text;                        // notice, or issue
    };
    // Two cases rely on default texts. Nemotron listed as unavailable without a reason gives "The
    // installed model is unavailable.", and a list with no Nemotron entry at all gives
    // "Availability has not been checked." inside the message for Parakeet.
    const Case cases[] = {
        {SttPreference::Automatic,
         {entry(SttPreference::Nemotron, true)},
         SttPreference::Nemotron,
         ""},
        {SttPreference::Qwen,
         {entry(SttPreference::Qwen, false, "Gone."), entry(SttPreference::Nemotron, true)},
         SttPreference::Nemotron,
         "qwen is unavailable: Gone. Nemotron is selected as the fallback."},
        {SttPreference::Nemotron,
         {entry(SttPreference::Nemotron, false)},
         std::nullopt,
         "the recommended Nemotron model is unavailable: The installed model is unavailable."},
        {SttPreference::Parakeet,
         {entry(SttPreference::Parakeet, false, "Broken.")},
         std::nullopt,
         "parakeet is unavailable (Broken.); the recommended Nemotron installation is also "
         "unavailable (Availability has not been checked.)"},
    };
    for (const auto& c : cases) {
        const auto chosen = stt::selection_from_availability(c.requested, c.availability);
        if (c.effective) {
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(chosen->effective, *c.effective);
            EXPECT_EQ(chosen->requested, c.requested);
            // The choice is made from the list alone, so there are no resolved file paths to hand
            // out.
            EXPECT_FALSE(chosen->candidate);
            // An absent notice is compared as an empty text, which is what the Automatic case
            // expects.
            EXPECT_EQ(chosen->fallback_notice.value_or(""), c.text);
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error(), c.text);
        }
    }
    // Automatic has no files of its own. It must be turned into a concrete model before paths are
    // asked for, and until then the request is an error.
    EXPECT_EQ(stt::candidate_resource_paths("/r", SttPreference::Automatic).error().message(),
              "automatic is a policy choice, not a concrete model resource");
}

}  // namespace
}  // namespace tsl::test
