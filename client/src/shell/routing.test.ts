import { describe, expect, it, vi } from "vitest";
import type { CaptureUiState } from "../ui/captureControlView";
import { captureStateFromEvent } from "../ui/captureControlView";
import { createEventHandlers, type EventRouteDeps, type NativeEventName } from "./events";
import { createWindowKeyHandler } from "./keys";
import { matchesBinding } from "../ui/hotkeyBinding";
import { emptyHotkeySettings } from "../ui/hotkeySettingsView";

function routeDeps(state: CaptureUiState = "listening", mode: "full" | "hud" = "full") {
    const calls: string[] = [];
    const record =
        (name: string) =>
        (...args: unknown[]): void => {
            calls.push(`${name}(${args.map((a) => JSON.stringify(a)).join(", ")})`);
        };
    const deps: EventRouteDeps = {
        onSegment: record("onSegment"),
        requestPush: record("requestPush"),
        captureToggleRequested: record("captureToggleRequested"),
        stopRequested: record("stopRequested"),
        windowModeKeyPressed: record("windowModeKeyPressed"),
        paintCaptureState: record("paintCaptureState"),
        onMicrophoneLevel: record("onMicrophoneLevel"),
        showDeviceSelection: record("showDeviceSelection"),
        paintWindowMode: record("paintWindowMode"),
        requestWindowMode: record("requestWindowMode"),
        captureState: () => state,
        currentWindowMode: () => mode,
        dbg: record("dbg"),
    };
    return { deps, calls };
}

describe("native event routing", () => {
    it.each([
        ["hotkey", { action: "push" }, "listening", ['requestPush("global")']],
        ["hotkey", { action: "pause" }, "listening", ['captureToggleRequested("global")']],
        ["hotkey", { action: "mode" }, "listening", ['windowModeKeyPressed("global")']],
        ["hotkey", { action: "hide" }, "listening", []],
        ["hotkey", "push", "listening", []],
        ["capture-state", { state: "running", failure: null }, "ready", ['paintCaptureState({"state":"running","failure":null}, "event")']],
        ["microphone-level", 0.4, "checking-microphone", ["onMicrophoneLevel(0.4)"]],
        ["audio-device-selection", { kind: "input" }, "ready", ['showDeviceSelection({"kind":"input"})']],
        ["window-mode", { mode: "hud" }, "ready", ['paintWindowMode("hud")']],
        ["window-mode", { mode: "tiny" }, "ready", []],
        ["window-mode", null, "ready", []],
        ["tray-action", { action: "pause" }, "listening", ['captureToggleRequested("tray")']],
        ["tray-action", { action: "pause" }, "transcription-degraded", ['captureToggleRequested("tray")']],
        ["tray-action", { action: "resume" }, "paused", ['captureToggleRequested("tray")']],
        ["tray-action", { action: "pause" }, "paused", ['dbg("tray pause ignored: the session is paused")']],
        ["tray-action", { action: "resume" }, "device-lost", ['dbg("tray resume ignored: the session is device-lost")']],
        ["tray-action", { action: "stop" }, "ready", ['stopRequested("tray")']],
        ["tray-action", { action: "window-mode" }, "ready", ['requestWindowMode("hud")']],
        ["tray-action", { action: "quit" }, "listening", []],
    ] as const)("%s %j in state %s", (event, payload, state, expected) => {
        const { deps, calls } = routeDeps(state as CaptureUiState);
        createEventHandlers(deps)[event as NativeEventName](payload);
        expect(calls).toEqual(expected);
    });

    it("the tray's window-mode item asks for the other mode of the current one", () => {
        const { deps, calls } = routeDeps("ready", "hud");
        createEventHandlers(deps)["tray-action"]({ action: "window-mode" });
        expect(calls).toEqual(['requestWindowMode("full")']);
    });
});

describe("capture state from the wire", () => {
    it.each([
        [{ state: "device-lost", failure: "transcription" }, "transcription-lost"],
        [{ state: "device-lost", failure: "audio-device" }, "device-lost"],
        [{ state: "device-lost" }, "device-lost"],
        [{ state: "device-lost", failure: "gremlins" }, "device-lost"],
        [{ state: "device-degraded", failure: "transcription" }, "transcription-degraded"],
        [{ state: "running", failure: "transcription" }, "listening"],
        [{ state: "stopped", failure: null }, "ended"],
        ["paused", "paused"],
        ["started", null],
        [3, null],
        [{ state: 3 }, null],
        [{ state: "toString" }, null],
    ] as const)("%j is %s", (wire, ui) => {
        expect(captureStateFromEvent(wire)).toBe(ui);
    });
});

describe("window keys", () => {
    const press = (key: string, repeat = false) => ({
        key,
        code: `Key${key.toUpperCase()}`,
        ctrlKey: true,
        altKey: true,
        shiftKey: false,
        metaKey: false,
        repeat,
        preventDefault: vi.fn(),
    });

    function handler(typing = false) {
        const calls: string[] = [];
        const onKey = createWindowKeyHandler({
            settings: emptyHotkeySettings,
            matchesBinding,
            typingSomewhere: () => typing,
            requestPush: (source) => calls.push(`push ${source}`),
            captureToggleRequested: (source) => calls.push(`toggle ${source}`),
            windowModeKeyPressed: (source) => calls.push(`mode ${source}`),
        });
        return { onKey, calls };
    }

    it.each([
        ["g", ["push window"]],
        ["h", ["toggle window"]],
        ["o", ["mode window"]],
        ["s", []],
    ] as const)("key %s", (key, expected) => {
        const { onKey, calls } = handler();
        const event = press(key);
        onKey(event);
        expect(calls).toEqual(expected);
        expect(event.preventDefault).toHaveBeenCalledTimes(expected.length);
    });

    it("auto-repeats and keys typed into a field are left alone", () => {
        const repeating = handler();
        repeating.onKey(press("g", true));
        expect(repeating.calls).toEqual([]);
        const typing = handler(true);
        typing.onKey(press("g"));
        expect(typing.calls).toEqual([]);
    });
});
