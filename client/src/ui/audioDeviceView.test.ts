import { describe, expect, it } from "vitest";
import {
    deviceSelectionNotice,
    deviceSelectView,
    microphoneCheckView,
    microphoneMeterValue,
    readAudioSettingsPayload,
    type AudioDeviceInfo,
} from "./audioDeviceView";

const DEVICES: AudioDeviceInfo[] = [
    { name: "Microphone", kind: "input", isDefault: true },
    { name: "USB Headset", kind: "input", isDefault: false },
    { name: "Speakers", kind: "output", isDefault: true },
];

describe("microphoneMeterValue", () => {
    it.each([
        [0.001, 0.2],
        [0.01, 0.5333],
        [0.1, 0.8667],
        [0.2512, 1],
        [1, 1],
        [7, 1],
        [0.0001, 0],
        [0, 0],
        [-0.5, 0],
        [Number.NaN, 0],
        [Number.POSITIVE_INFINITY, 0],
    ])("level %s reads %s", (level, expected) => {
        expect(microphoneMeterValue(level)).toBeCloseTo(expected, 3);
    });

    it("holds the mapped level after a successful check and drops it after an error", () => {
        expect(microphoneCheckView("success", 0.1).meterValue).toBeCloseTo(0.8667, 3);
        expect(microphoneCheckView("error", 0.1).meterValue).toBe(0);
        expect(microphoneCheckView("idle", 0.1).meterValue).toBe(0);
    });
});

describe("deviceSelectView", () => {
    it.each([
        {
            name: "a saved microphone that is gone, with a default",
            devices: DEVICES,
            requested: "Old Mic",
            labels: ["Follow system default — Microphone", "Microphone — system default", "USB Headset", "Old Mic — unavailable"],
            selected: "Old Mic",
            unavailable: ["Old Mic"],
            status: "Saved microphone “Old Mic” is unavailable. Start will use system default “Microphone”.",
        },
        {
            name: "a saved microphone that is gone, without any microphone",
            devices: DEVICES.filter((device) => device.kind === "output"),
            requested: "Old Mic",
            labels: ["Follow system default — none available", "Old Mic — unavailable"],
            selected: "Old Mic",
            unavailable: ["", "Old Mic"],
            status: "Saved microphone “Old Mic” is unavailable and the system reports no fallback.",
        },
        {
            name: "a saved microphone that is present",
            devices: DEVICES,
            requested: "USB Headset",
            labels: ["Follow system default — Microphone", "Microphone — system default", "USB Headset"],
            selected: "USB Headset",
            unavailable: [],
            status: "Selected microphone: USB Headset.",
        },
        {
            name: "nothing saved (an empty name counts as nothing)",
            devices: DEVICES,
            requested: "",
            labels: ["Follow system default — Microphone", "Microphone — system default", "USB Headset"],
            selected: "",
            unavailable: [],
            status: "Following system default microphone: Microphone.",
        },
        {
            name: "nothing saved and no microphone at all",
            devices: [],
            requested: null,
            labels: ["Follow system default — none available"],
            selected: "",
            unavailable: [""],
            status: "No microphone is currently available.",
        },
    ])("$name", ({ devices, requested, labels, selected, unavailable, status }) => {
        const view = deviceSelectView(devices, "input", requested);
        expect(view.options.map((option) => option.label)).toEqual(labels);
        expect(view.options.filter((option) => option.selected).map((option) => option.value)).toEqual([selected]);
        expect(view.options.filter((option) => option.unavailable).map((option) => option.value)).toEqual(unavailable);
        expect(view.status).toBe(status);
    });

    it("names output devices as such", () => {
        expect(deviceSelectView(DEVICES, "output", null).status).toBe("Following system default output device: Speakers.");
    });
});

describe("deviceSelectionNotice", () => {
    it.each([
        [{ fellBack: false, requestedName: "USB Headset", usedDefault: false }, "Using microphone “Microphone”."],
        [{ fellBack: true, requestedName: null, usedDefault: true }, "Using microphone “Microphone”."],
        [
            { fellBack: true, requestedName: "USB Headset", usedDefault: true },
            "Saved microphone “USB Headset” is unavailable. Using system default “Microphone”. Reconnect it and start a new session to try again.",
        ],
        [
            { fellBack: true, requestedName: "USB Headset", usedDefault: false },
            "Saved microphone “USB Headset” is unavailable. Using available fallback “Microphone”. Reconnect it and start a new session to try again.",
        ],
    ])("%j", (fields, sentence) => {
        expect(deviceSelectionNotice({ kind: "input", selectedName: "Microphone", ...fields })).toBe(sentence);
    });
});

describe("readAudioSettingsPayload", () => {
    const valid = {
        devices: [{ name: "Microphone", kind: "input", isDefault: true, sampleRate: 48000 }],
        preferences: { inputDevice: null, outputDevice: "Speakers", headsetMode: true },
        issue: null,
        path: "/home/ada/.config/tessaline/settings.json",
    };

    it("reads the reply of list_audio_devices", () => {
        expect(readAudioSettingsPayload(valid)).toEqual({
            devices: [{ name: "Microphone", kind: "input", isDefault: true }],
            preferences: { inputDevice: null, outputDevice: "Speakers", headsetMode: true },
            issue: null,
            path: "/home/ada/.config/tessaline/settings.json",
        });
    });

    it.each([
        ["no devices list", { ...valid, devices: null }],
        ["a device of another kind", { ...valid, devices: [{ name: "x", kind: "both", isDefault: false }] }],
        ["a device name that is not text", { ...valid, devices: [{ name: 3, kind: "input", isDefault: false }] }],
        ["a saved name that is not text", { ...valid, preferences: { ...valid.preferences, inputDevice: 3 } }],
        ["a path that is missing", { ...valid, path: undefined }],
    ])("refuses %s", (_name, payload) => {
        expect(readAudioSettingsPayload(payload)).toBeNull();
    });
});
