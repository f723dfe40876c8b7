import { describe, expect, it } from "vitest";
import { FakeDocument } from "../../test/support/fakeDom";
import {
    applyCaptureState,
    captureControlView,
    captureFailureNotice,
    captureStateFromEvent,
    captureStateKeepsHotkeys,
    captureToggleAction,
    isConsentedCaptureActive,
    sessionStartFailure,
    type CaptureStateElements,
    type CaptureUiState,
} from "./captureControlView";

const PILL_IDS = [
    "capture-state",
    "capture-state-label",
    "capture-state-detail",
    "capture-icon",
    "capture-toggle",
    "capture-toggle-label",
    "icon-pause",
    "icon-play",
    "capture-stop",
];

function pill() {
    const doc = new FakeDocument(PILL_IDS);
    const elements = {
        region: doc.el("capture-state"),
        stateLabel: doc.el("capture-state-label"),
        stateDetail: doc.el("capture-state-detail"),
        icon: doc.el("capture-icon"),
        button: doc.el("capture-toggle"),
        buttonLabel: doc.el("capture-toggle-label"),
        iconPause: doc.el("icon-pause"),
        iconPlay: doc.el("icon-play"),
        stopButton: doc.el("capture-stop"),
    } as unknown as CaptureStateElements;
    return { doc, elements };
}

/** What the header shows for a payload: label, icon, Pause/Go (label or "-" when hidden), Stop, notice. */
function painted(payload: unknown) {
    const state = captureStateFromEvent(payload);
    if (state === null) {
        return null;
    }
    const { doc, elements } = pill();
    applyCaptureState(elements, state);
    const toggle = doc.el("capture-toggle");
    const glyph = doc.el("icon-pause").hidden ? "play" : "pause";
    expect(doc.el("icon-play").hidden).toBe(glyph === "pause");
    return {
        state: doc.el("capture-state").getAttribute("data-state"),
        label: doc.el("capture-state-label").textContent,
        icon: doc.el("capture-icon").getAttribute("data-icon"),
        toggle: toggle.hidden ? "-" : `${doc.el("capture-toggle-label").textContent}/${glyph}`,
        stop: !doc.el("capture-stop").hidden,
        notice: captureFailureNotice(state),
    };
}

const LOST_STT = "Speech-to-text stopped, so nothing new is transcribed. Press Stop, then start a new session to reload it.";
const LOST_AUDIO =
    "No microphone or call-audio device is open, so nothing is being heard. Check the devices, press Stop, then start a new session.";
const DEGRADED_AUDIO =
    "One audio source did not come back; the other is still transcribed. Check the device, press Stop, then start a new session.";
const DEGRADED_STT =
    "Speech-to-text stopped for one side of the call; the other side is still transcribed. Press Stop, then start a new session.";

describe("the capture pill per native payload", () => {
    it.each([
        [{ state: "idle", failure: null }, "ready", "Ready", "mic-slash", "-", false, null],
        [{ state: "checking-microphone" }, "checking-microphone", "Checking mic", "mic", "-", false, null],
        [{ state: "running", failure: null }, "listening", "Listening", "mic", "Pause/pause", true, null],
        [{ state: "running", failure: "transcription" }, "listening", "Listening", "mic", "Pause/pause", true, null],
        ["paused", "paused", "Paused", "mic-slash", "Go/play", true, null],
        [{ state: "stopped", failure: null }, "ended", "Ended", "mic-slash", "-", false, null],
        [{ state: "device-lost", failure: "transcription" }, "transcription-lost", "STT stopped", "mic-slash", "-", true, LOST_STT],
        [{ state: "device-lost", failure: "audio-device" }, "device-lost", "No audio", "mic-slash", "-", true, LOST_AUDIO],
        [{ state: "device-lost" }, "device-lost", "No audio", "mic-slash", "-", true, LOST_AUDIO],
        [{ state: "device-lost", failure: "cosmic-rays" }, "device-lost", "No audio", "mic-slash", "-", true, LOST_AUDIO],
        [
            { state: "device-degraded", failure: "audio-device" },
            "device-degraded",
            "Audio problem",
            "mic-warn",
            "Pause/pause",
            true,
            DEGRADED_AUDIO,
        ],
        [
            { state: "device-degraded", failure: "transcription" },
            "transcription-degraded",
            "STT problem",
            "mic-warn",
            "Pause/pause",
            true,
            DEGRADED_STT,
        ],
    ] as const)("%j paints %s", (payload, state, label, icon, toggle, stop, notice) => {
        expect(painted(payload)).toEqual({ state, label, icon, toggle, stop, notice });
    });

    it.each([["started"], [3], [{ state: 3 }], [{ failure: "transcription" }], [null], [["running"]]])(
        "%j is no capture state",
        (payload) => {
            expect(painted(payload)).toBeNull();
        },
    );

    it("the accessible texts follow the row, and the ended row offers a new start in words only", () => {
        const { doc, elements } = pill();
        applyCaptureState(elements, "transcription-lost");
        expect(doc.el("capture-state-detail").textContent).toBe("STT stopped — speech-to-text failed, nothing new is being transcribed");
        expect(doc.el("capture-toggle").getAttribute("aria-label")).toBe("Go — resume listening");
        applyCaptureState(elements, "ended");
        expect(doc.el("capture-toggle").getAttribute("aria-label")).toBe("Start — a new session needs consent again");
        expect(doc.el("capture-toggle-label").textContent).toBe("Start");
        applyCaptureState(elements, "listening");
        expect(doc.el("capture-state-detail").textContent).toBe("Listening — Tessaline is capturing this call");
        expect(doc.el("capture-toggle").hidden).toBe(false);
    });

    it("a pill without a Stop button is painted all the same", () => {
        const { doc, elements } = pill();
        const { stopButton: _dropped, ...withoutStop } = elements;
        applyCaptureState(withoutStop, "ready");
        expect(doc.el("capture-state-label").textContent).toBe("Ready");
        // The ready row hides Stop; the handle that was not given stays as it was.
        expect(doc.el("capture-stop").hidden).toBe(false);
    });

    it("callers get a copy of the record", () => {
        const view = captureControlView("listening") as { stateLabel: string };
        view.stateLabel = "Tampered";
        expect(captureControlView("listening").stateLabel).toBe("Listening");
    });
});

describe("what each UI state allows", () => {
    it.each([
        ["ready", null, false, false, false],
        ["checking-microphone", null, false, false, true],
        ["listening", "pause", true, true, true],
        ["paused", "resume", true, true, false],
        ["ended", null, false, false, false],
        ["device-lost", null, false, true, false],
        ["device-degraded", "pause", true, true, false],
        ["transcription-lost", null, false, true, false],
        ["transcription-degraded", "pause", true, true, false],
    ] as const)("%s: toggle %s, keeps shortcuts %s, consented %s, pulses %s", (state, action, keeps, consented, pulse) => {
        const ui = state as CaptureUiState;
        expect(captureToggleAction(ui)).toBe(action);
        expect(captureStateKeepsHotkeys(ui)).toBe(keeps);
        expect(isConsentedCaptureActive(ui)).toBe(consented);
        expect(captureControlView(ui).pulse).toBe(pulse);
    });

    it("a start failure names its stage in the notice and its kind", () => {
        expect(sessionStartFailure("capture", "no microphone")).toEqual({
            text: "Listening did not start: no microphone",
            kind: "capture",
        });
        expect(sessionStartFailure("connection", "WS connect failed: ws://127.0.0.1:9/ws")).toEqual({
            text: "Connection failed: WS connect failed: ws://127.0.0.1:9/ws",
            kind: "connection",
        });
    });
});
