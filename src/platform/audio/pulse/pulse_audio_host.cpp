/*
 * Answers device queries from a fresh snapshot of the server. take_snapshot() opens one
 * connection, sends three requests in turn (server information, sources, sinks) and waits for each
 * one, while the callbacks fill the Snapshot passed to them as userdata. Those callbacks run
 * inside wait(), on the calling thread, so the Snapshot needs no lock. default_device() and
 * devices() read the result; build_input_stream() takes no snapshot and passes the device's id on
 * as the source to record from.
 */
#include "platform/audio/pulse/pulse_audio_host.h"

#include "platform/audio/pulse/pulse_connection.h"
#include "platform/audio/pulse/pulse_input_stream.h"

#include <pulse/introspect.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsl::platform::audio::pulse {

namespace {

// What the server reports in one connection: its defaults and every device.
struct Snapshot {
    std::optional<std::string> default_source;
    std::optional<std::string> default_sink;
    // default_device() reads this list and sink_names with one index, so the source and sink
    // callbacks append to both.
    std::vector<AudioDevice> devices;
    // Server-side sink name of each device that is a sink (empty for sources), same order.
    std::vector<std::string> sink_names;
};

// The server converts to what we ask for: 16-bit devices stay 16-bit, everything else (24- and
// 32-bit integers, floats, 8-bit and companded formats) is delivered as 32-bit float.
Result<StreamConfig> config_from(const pa_sample_spec& spec) {
    if (pa_sample_spec_valid(&spec) == 0) {
        return fail("the device reports no valid sample format");
    }
    // Both byte orders count as 16-bit, because the stream later asks for the machine's own order
    // and the server converts. A 24-bit device at 96000 Hz with 2 channels gives {96000, 2, F32}.
    const bool is_16_bit = spec.format == PA_SAMPLE_S16LE || spec.format == PA_SAMPLE_S16BE;
    return StreamConfig{spec.rate, spec.channels,
                        is_16_bit ? SampleFormat::I16 : SampleFormat::F32};
}

std::optional<std::string> description_of(const char* description) {
    if (description == nullptr) {
        return std::nullopt;
    }
    return std::string(description);
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) noexcept {
    auto* snapshot = static_cast<Snapshot*>(userdata);
    if (info == nullptr) {
        return;
    }
    if (info->default_source_name != nullptr) {
        snapshot->default_source = info->default_source_name;
    }
    if (info->default_sink_name != nullptr) {
        snapshot->default_sink = info->default_sink_name;
    }
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) noexcept {
    // A nonzero eol marks the end of the list or an error and brings no device. Monitor sources
    // are skipped because on_sink_info() lists them through their sinks; otherwise a loopback
    // would appear twice.
    if (eol != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    auto* snapshot = static_cast<Snapshot*>(userdata);
    try {
        snapshot->devices.push_back(AudioDevice{info->name, description_of(info->description),
                                                config_from(info->sample_spec), std::nullopt});
        snapshot->sink_names.emplace_back();
    } catch (...) {
        // Out of memory inside a C callback: the device is left out of the list.
    }
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) noexcept {
    if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) {
        return;
    }
    auto* snapshot = static_cast<Snapshot*>(userdata);
    try {
        // The id is the monitor source, since a stream records from a source and not from a sink.
        // The sink's own name goes to sink_names for matching the default: a sink "speakers" with
        // the monitor "speakers.monitor" gets the id "speakers.monitor" and the sink name
        // "speakers".
        snapshot->devices.push_back(AudioDevice{info->monitor_source_name,
                                                description_of(info->description), std::nullopt,
                                                config_from(info->sample_spec)});
        snapshot->sink_names.emplace_back(info->name);
    } catch (...) {
        // Out of memory inside a C callback: the device is left out of the list.
    }
}

Result<Snapshot> take_snapshot() {
    auto connection = PulseConnection::open();
    if (!connection) {
        return fail(std::move(connection).error());
    }
    Snapshot snapshot;
    pa_context* c = connection->context();
    if (auto s = connection->wait(pa_context_get_server_info(c, on_server_info, &snapshot),
                                  "could not read the PulseAudio server information");
        !s) {
        return fail(std::move(s).error());
    }
    // Sources are requested before sinks, so devices() lists the inputs ahead of the outputs.
    if (auto s = connection->wait(pa_context_get_source_info_list(c, on_source_info, &snapshot),
                                  "could not list the PulseAudio sources");
        !s) {
        return fail(std::move(s).error());
    }
    if (auto s = connection->wait(pa_context_get_sink_info_list(c, on_sink_info, &snapshot),
                                  "could not list the PulseAudio sinks");
        !s) {
        return fail(std::move(s).error());
    }
    return snapshot;
}

class PulseAudioHost final : public AudioHost {
public:
    std::optional<AudioDevice> default_device(Direction direction) override {
        auto snapshot = take_snapshot();
        if (!snapshot) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < snapshot->devices.size(); ++i) {
            const AudioDevice& device = snapshot->devices[i];
            const bool is_sink = !snapshot->sink_names[i].empty();
            // The server's default source may itself be a monitor, whose name equals the id of a
            // sink's entry. The is_sink test keeps that entry, which has no input configuration,
            // from being returned as an input; the answer is then absent. A default the server did
            // not name is an empty optional and matches no device.
            if (direction == Direction::Input && !is_sink &&
                snapshot->default_source == device.id) {
                return device;
            }
            if (direction == Direction::Output && is_sink &&
                snapshot->default_sink == snapshot->sink_names[i]) {
                return device;
            }
        }
        return std::nullopt;
    }

    Result<std::vector<AudioDevice>> devices() override {
        auto snapshot = take_snapshot();
        if (!snapshot) {
            return fail(std::move(snapshot).error());
        }
        return std::move(snapshot->devices);
    }

    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                            const StreamConfig& config,
                                                            DataCallback on_data,
                                                            ErrorCallback on_error) override {
        return open_pulse_input_stream(device.id, config, std::move(on_data), std::move(on_error));
    }
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host() {
    return std::make_unique<PulseAudioHost>();
}

}  // namespace tsl::platform::audio::pulse
