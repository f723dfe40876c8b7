/*
 * Checks how audio devices are listed and how one is chosen for capture, against a scripted host
 * whose devices, default and failures are set up before each call under test.
 * enumerate_audio_devices pairs each row with its device, resolve_capture_device picks one device
 * by name, default or position, and collect_audio_devices joins the input and output rows.
 * row_text and describe flatten rows and results into strings, so one comparison covers a whole
 * row or selection and a mismatch prints in full.
 */
#include "audio_devices/device_listing.h"

#include "app/wire/event_payloads.h"
#include "platform/audio/scripted_audio_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsl::audio_devices {
namespace {

using platform::audio::AudioDevice;
using platform::audio::Direction;
using platform::audio::SampleFormat;
using platform::audio::scripted_input;
using platform::audio::scripted_output;
using platform::audio::ScriptedAudioHost;
using platform::audio::StreamConfig;

constexpr StreamConfig kMono48k{48000, 1, SampleFormat::F32};
constexpr StreamConfig kStereo44k{44100, 2, SampleFormat::I16};

// Joins the fields with bars, so a 48 kHz input that is not the default reads
// "Microphone|input|-|48000". A missing sample rate is written as "null", which keeps it apart
// from a rate of 0.
std::string row_text(const AudioDeviceInfo& info) {
    return info.name + "|" + std::string(to_string(info.kind)) + "|" +
           (info.is_default ? "default" : "-") + "|" +
           (info.sample_rate ? std::to_string(*info.sample_rate) : "null");
}

std::vector<std::string> rows_of(const std::vector<AudioDeviceInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row_text(row));
    }
    return out;
}

// One row of the selection table. An absent request and an empty one are separate inputs here,
// because the selection reports them differently (null against "") although both lead to the
// default.
struct ResolveCase {
    const char* name;
    std::optional<std::string> requested;
    std::optional<std::string> default_id;
    bool enumeration_fails;
    // Expected: the device id and selection, "nothing", or the error text.
    std::string expected;
};

// Tells three outcomes apart: a failed call, a successful call that found no device, and a chosen
// device. The error must be tested first, since the inner optional exists only in a successful
// result. The device id goes in front of the JSON because the JSON carries only names and could
// not tell two namesakes apart.
std::string describe(const Result<std::optional<ResolvedDevice>>& r) {
    if (!r) {
        return "error: " + r.error().message();
    }
    if (!*r) {
        return "nothing";
    }
    return (*r)->device.id + " " + app::to_json((*r)->selection);
}

// The default is the device the system names, also when another device has the same name; a
// name the user chose still finds the first device of that name.
TEST(EnumerateAudioDevices, MarksTheSystemsDefaultAmongNamesakesAndNamesUnreadableByPosition) {
    ScriptedAudioHost host;
    host.add_device(scripted_input("a", "Microphone", kMono48k));
    host.add_device(scripted_output("s", "Speakers", kStereo44k));  // not an input: not counted
    host.add_device(scripted_input("b", "Microphone", kStereo44k));
    // Without a readable name the row is named by its place among the inputs. This is the third
    // input after "a" and "b", so it becomes "<unknown input device 3>"; counting the speakers as
    // well would give 4.
    host.add_device(scripted_input("c", std::nullopt, kMono48k));
    AudioDevice broken = scripted_input("d", "Broken Mic", kMono48k);
    // An input whose configuration cannot be read stays in the list with a null sample rate; one
    // busy device must neither drop its row nor fail the listing.
    broken.input_config = Result<StreamConfig>(fail("device busy"));
    host.add_device(broken);
    // Marking the default by name would flag both "Microphone" rows or the wrong one. Only the row
    // of "b", the one at 44100 Hz, may carry the mark.
    host.set_default(Direction::Input, "b");  // same name as "a"

    auto inputs = enumerate_audio_devices(host, AudioDeviceKind::Input);
    ASSERT_TRUE(inputs);
    std::vector<AudioDeviceInfo> rows;
    for (const auto& c : *inputs) {
        rows.push_back(c.info);
    }
    EXPECT_EQ(rows_of(rows), (std::vector<std::string>{
                                 "Microphone|input|-|48000",
                                 "Microphone|input|default|44100",
                                 "<unknown input device 3>|input|-|48000",
                                 "Broken Mic|input|-|null",
                             }));
    // The rows keep the order in which the host lists the devices, which decides which namesake a
    // request by name finds.
    EXPECT_EQ((*inputs)[0].device.id, "a");

    // With no request the default wins by identity, so the result is "b" although "a" has the same
    // name and comes first.
    EXPECT_EQ(
        describe(resolve_capture_device(host, AudioDeviceKind::Input, std::nullopt)),
        R"(b {"kind":"input","requestedName":null,"selectedName":"Microphone","fellBack":false,"usedDefault":true})");
    // The same name as an explicit request finds "a". usedDefault is then false, although the
    // selected name equals that of the default.
    EXPECT_EQ(
        describe(resolve_capture_device(host, AudioDeviceKind::Input, "Microphone")),
        R"(a {"kind":"input","requestedName":"Microphone","selectedName":"Microphone","fellBack":false,"usedDefault":false})");
}

// The error text carries the kind of device that was asked for, so the same host failure reads
// differently for inputs and outputs.
TEST(EnumerateAudioDevices, NoDefaultMarksNothingAndFailureNamesTheKind) {
    ScriptedAudioHost host;
    host.add_device(scripted_output("s", "Speakers", kStereo44k));
    auto outputs = enumerate_audio_devices(host, AudioDeviceKind::Output);
    ASSERT_TRUE(outputs);
    // The size is asserted before the row is indexed, because a failed ASSERT leaves the test and
    // so prevents an access past the end.
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_FALSE((*outputs)[0].info.is_default);

    host.fail_enumeration("server gone");
    EXPECT_EQ(enumerate_audio_devices(host, AudioDeviceKind::Output).error().message(),
              "output-device enumeration failed: server gone");
    EXPECT_EQ(enumerate_audio_devices(host, AudioDeviceKind::Input).error().message(),
              "input-device enumeration failed: server gone");
}

TEST(ResolveCaptureDevice, ChoosesByExactNameThenDefaultThenFirst) {
    // fellBack and usedDefault are independent. fellBack means a non-empty request was not met by
    // name, usedDefault that the system's default was taken. "Gone" without a default gives true
    // and false, as the first device is used; "Headset Mic" during a failed enumeration gives
    // false and true, as the default happens to have the requested name.
    const ResolveCase cases[] = {
        {"no request takes the default", std::nullopt, "b", false,
         R"(b {"kind":"input","requestedName":null,"selectedName":"Headset Mic","fellBack":false,"usedDefault":true})"},
        {"exact request", "Desk Mic", "b", false,
         R"(a {"kind":"input","requestedName":"Desk Mic","selectedName":"Desk Mic","fellBack":false,"usedDefault":false})"},
        {"other letter case is not found", "desk mic", "b", false,
         R"(b {"kind":"input","requestedName":"desk mic","selectedName":"Headset Mic","fellBack":true,"usedDefault":true})"},
        {"empty request is no request", "", "b", false,
         R"(b {"kind":"input","requestedName":"","selectedName":"Headset Mic","fellBack":false,"usedDefault":true})"},
        {"no default: the first device", "Gone", std::nullopt, false,
         R"(a {"kind":"input","requestedName":"Gone","selectedName":"Desk Mic","fellBack":true,"usedDefault":false})"},
        {"enumeration fails: the default directly", "Desk Mic", "b", true,
         R"(b {"kind":"input","requestedName":"Desk Mic","selectedName":"Headset Mic","fellBack":true,"usedDefault":true})"},
        {"enumeration fails, request is the default", "Headset Mic", "b", true,
         R"(b {"kind":"input","requestedName":"Headset Mic","selectedName":"Headset Mic","fellBack":false,"usedDefault":true})"},
        {"enumeration fails without a default", std::nullopt, std::nullopt, true,
         "error: input-device enumeration failed: no server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host, so a scripted failure or default cannot leak into the next
        // one.
        ScriptedAudioHost host;
        host.add_device(scripted_input("a", "Desk Mic", kMono48k));
        host.add_device(scripted_input("b", "Headset Mic", kMono48k));
        // The default may be absent. In that case a working enumeration still offers "a" as the
        // first device, while a failing one leaves nothing to choose and its error is returned.
        host.set_default(Direction::Input, c.default_id);
        if (c.enumeration_fails) {
            // The devices remain registered while listing fails, so "Desk Mic" exists but cannot
            // be found by name. The default is reached without the list, which is why "b" is still
            // selected.
            host.fail_enumeration("no server");
        }
        EXPECT_EQ(describe(resolve_capture_device(host, AudioDeviceKind::Input, c.requested)),
                  c.expected);
    }
}

TEST(ResolveCaptureDevice, NoDeviceOfTheKindIsNothingAndAnUnreadableDefaultIsNamed) {
    ScriptedAudioHost host;
    host.add_device(scripted_input("a", "Desk Mic", kMono48k));
    // An input is present but no output, so the answer is an empty success and not an error. The
    // unmatched name "Speakers" does not turn it into a failure either.
    EXPECT_EQ(describe(resolve_capture_device(host, AudioDeviceKind::Output, "Speakers")),
              "nothing");

    host.add_device(scripted_output("s", std::nullopt, kStereo44k));
    host.set_default(Direction::Output, "s");
    // With listing broken, the default is reached directly and has no position to be named by, so
    // its unreadable name becomes "<unknown default>" instead of a numbered one.
    host.fail_enumeration("no server");
    EXPECT_EQ(
        describe(resolve_capture_device(host, AudioDeviceKind::Output, std::nullopt)),
        R"(s {"kind":"output","requestedName":null,"selectedName":"<unknown default>","fellBack":false,"usedDefault":true})");
}

TEST(CollectAudioDevices, InputsThenOutputsAndEitherFailureFailsTheList) {
    ScriptedAudioHost host;
    // The output is added before the input on purpose: the expected rows start with the input, so
    // the order comes from the kind of device and not from the order of registration.
    host.add_device(scripted_output("s", "Speakers", kStereo44k));
    host.add_device(scripted_input("m", "Microphone", kMono48k));
    host.set_default(Direction::Output, "s");
    auto rows = collect_audio_devices(host);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows_of(*rows), (std::vector<std::string>{"Microphone|input|-|48000",
                                                        "Speakers|output|default|44100"}));

    // The count of 1 lets one enumeration succeed before the failure starts, which depends on
    // inputs being listed first. The rows already gathered are not returned as a partial list.
    host.fail_enumeration("no server", 1);  // the input listing works, the output one fails
    EXPECT_EQ(collect_audio_devices(host).error().message(),
              "output-device enumeration failed: no server");
}

}  // namespace
}  // namespace tsl::audio_devices
