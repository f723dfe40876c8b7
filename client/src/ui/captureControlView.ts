/**
 * The capture pill and its two buttons as pure data: the nine page-side capture states made from
 * the native capture state, the view record of each, the failure notices, the start-failure
 * notice, and `applyCaptureState`, which writes a state into the element handles it is given.
 */
import { setHiddenAttribute } from "../shell/hiddenAttribute";

export type CaptureUiState =
    | "ready"
    | "checking-microphone"
    | "listening"
    | "paused"
    | "ended"
    | "device-lost"
    | "device-degraded"
    | "transcription-lost"
    | "transcription-degraded";

export type CaptureToggleAction = "pause" | "resume";
export type CaptureStateIcon = "mic" | "mic-warn" | "mic-slash";

export interface CaptureControlView {
    readonly stateLabel: string;
    readonly statusText: string;
    readonly stateIcon: CaptureStateIcon;
    readonly pulse: boolean;
    readonly label: string;
    readonly ariaLabel: string;
    readonly icon: "pause" | "play";
    readonly action: CaptureToggleAction;
    readonly buttonHidden: boolean;
    readonly stopHidden: boolean;
}

/** The step of a session start that was running when it failed. */
export type SessionStartStage = "capture" | "connection";

export interface SessionStartFailure {
    readonly text: string;
    readonly kind: "capture" | "connection";
}

/** The handles `applyCaptureState` writes; the Stop button is optional. */
export interface CaptureStateElements {
    readonly region: HTMLElement;
    readonly stateLabel: HTMLElement;
    readonly stateDetail: HTMLElement;
    readonly icon: HTMLElement;
    readonly button: HTMLElement;
    readonly buttonLabel: HTMLElement;
    readonly iconPause: Element;
    readonly iconPlay: Element;
    readonly stopButton?: HTMLElement;
}

const WIRE_STATES: Readonly<Record<string, CaptureUiState>> = {
    idle: "ready",
    "checking-microphone": "checking-microphone",
    running: "listening",
    paused: "paused",
    stopped: "ended",
    "device-lost": "device-lost",
    "device-degraded": "device-degraded",
};

const PAUSE = { label: "Pause", ariaLabel: "Pause listening", icon: "pause", action: "pause" } as const;
const GO = { label: "Go", ariaLabel: "Go — resume listening", icon: "play", action: "resume" } as const;

const VIEWS: Readonly<Record<CaptureUiState, CaptureControlView>> = {
    ready: {
        stateLabel: "Ready",
        statusText: "Ready — Tessaline is not listening yet",
        stateIcon: "mic-slash",
        pulse: false,
        ...PAUSE,
        buttonHidden: true,
        stopHidden: true,
    },
    "checking-microphone": {
        stateLabel: "Checking mic",
        statusText: "Checking mic — a three-second local test is running, no call session has started",
        stateIcon: "mic",
        pulse: true,
        ...PAUSE,
        buttonHidden: true,
        stopHidden: true,
    },
    listening: {
        stateLabel: "Listening",
        statusText: "Listening — Tessaline is capturing this call",
        stateIcon: "mic",
        pulse: true,
        ...PAUSE,
        buttonHidden: false,
        stopHidden: false,
    },
    paused: {
        stateLabel: "Paused",
        statusText: "Paused — Tessaline is not listening",
        stateIcon: "mic-slash",
        pulse: false,
        ...GO,
        buttonHidden: false,
        stopHidden: false,
    },
    ended: {
        stateLabel: "Ended",
        statusText: "Ended — this session is over and its buffers are gone",
        stateIcon: "mic-slash",
        pulse: false,
        label: "Start",
        ariaLabel: "Start — a new session needs consent again",
        icon: "play",
        action: "resume",
        buttonHidden: true,
        stopHidden: true,
    },
    "device-lost": {
        stateLabel: "No audio",
        statusText: "No audio — no capture device is available, nothing is being heard",
        stateIcon: "mic-slash",
        pulse: false,
        ...GO,
        buttonHidden: true,
        stopHidden: false,
    },
    "device-degraded": {
        stateLabel: "Audio problem",
        statusText: "Audio problem — one source did not come back, Tessaline may not be hearing everything",
        stateIcon: "mic-warn",
        pulse: false,
        ...PAUSE,
        buttonHidden: false,
        stopHidden: false,
    },
    "transcription-lost": {
        stateLabel: "STT stopped",
        statusText: "STT stopped — speech-to-text failed, nothing new is being transcribed",
        stateIcon: "mic-slash",
        pulse: false,
        ...GO,
        buttonHidden: true,
        stopHidden: false,
    },
    "transcription-degraded": {
        stateLabel: "STT problem",
        statusText: "STT problem — speech-to-text failed for one side, Tessaline may not be hearing everything",
        stateIcon: "mic-warn",
        pulse: false,
        ...PAUSE,
        buttonHidden: false,
        stopHidden: false,
    },
};

const FAILURE_NOTICES: Readonly<Partial<Record<CaptureUiState, string>>> = {
    "device-lost":
        "No microphone or call-audio device is open, so nothing is being heard. Check the devices, press Stop, then start a new session.",
    "device-degraded":
        "One audio source did not come back; the other is still transcribed. Check the device, press Stop, then start a new session.",
    "transcription-lost": "Speech-to-text stopped, so nothing new is transcribed. Press Stop, then start a new session to reload it.",
    "transcription-degraded":
        "Speech-to-text stopped for one side of the call; the other side is still transcribed. Press Stop, then start a new session.",
};

/**
 * The UI state of a "capture-state" payload ({state, failure}) or a bare wire-state text; null for
 * anything else. A failure kind other than "transcription" keeps the audio-device row, so a failed
 * pipeline is never shown as listening.
 */
export function captureStateFromEvent(wire: unknown): CaptureUiState | null {
    let state: unknown = wire;
    let failure: unknown = null;
    if (typeof wire === "object" && wire !== null) {
        state = (wire as Record<string, unknown>)["state"];
        failure = (wire as Record<string, unknown>)["failure"];
    }
    if (typeof state !== "string" || !Object.hasOwn(WIRE_STATES, state)) {
        return null;
    }
    const ui = WIRE_STATES[state]!;
    if (failure === "transcription") {
        if (ui === "device-lost") {
            return "transcription-lost";
        }
        if (ui === "device-degraded") {
            return "transcription-degraded";
        }
    }
    return ui;
}

/** The first line of a failed cloud exchange that a "capture-state" payload carries, else null. */
export function cloudFailureFromEvent(wire: unknown): string | null {
    if (typeof wire !== "object" || wire === null) {
        return null;
    }
    const line = (wire as Record<string, unknown>)["cloudFailure"];
    return typeof line === "string" && line !== "" ? line : null;
}

/** A copy of the state's view record. */
export function captureControlView(state: CaptureUiState): CaptureControlView {
    return { ...VIEWS[state] };
}

/** The row's action where its Pause/Go button is shown, else null. */
export function captureToggleAction(state: CaptureUiState): CaptureToggleAction | null {
    const view = VIEWS[state];
    return view.buttonHidden ? null : view.action;
}

/** True while a consented session still exists natively: a page loaded then skips the consent. */
export function isConsentedCaptureActive(state: CaptureUiState): boolean {
    return state !== "ready" && state !== "checking-microphone" && state !== "ended";
}

/** True in the states in which the native side keeps the session's global shortcuts. */
export function captureStateKeepsHotkeys(state: CaptureUiState): boolean {
    return captureToggleAction(state) !== null;
}

/** The fixed notice of a failure state, or null. */
export function captureFailureNotice(state: CaptureUiState): string | null {
    return FAILURE_NOTICES[state] ?? null;
}

export function sessionStartFailure(stage: SessionStartStage, message: string): SessionStartFailure {
    return stage === "capture"
        ? { text: `Listening did not start: ${message}`, kind: "capture" }
        : { text: `Connection failed: ${message}`, kind: "connection" };
}

/** Writes the state into the pill and its buttons, in a fixed order. */
export function applyCaptureState(elements: CaptureStateElements, state: CaptureUiState): void {
    const view = VIEWS[state];
    elements.region.setAttribute("data-state", state);
    elements.stateLabel.textContent = view.stateLabel;
    elements.stateDetail.textContent = view.statusText;
    elements.icon.setAttribute("data-icon", view.stateIcon);
    elements.button.hidden = view.buttonHidden;
    elements.button.setAttribute("aria-label", view.ariaLabel);
    elements.buttonLabel.textContent = view.label;
    setHiddenAttribute(elements.iconPause, view.icon !== "pause");
    setHiddenAttribute(elements.iconPlay, view.icon !== "play");
    if (elements.stopButton !== undefined) {
        elements.stopButton.hidden = view.stopHidden;
    }
}
