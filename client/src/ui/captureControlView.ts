/**
 * The page-side capture states made from the native capture state, and the rules the shell needs
 * of them. Painting the capture pill and its buttons comes with the capture control itself.
 */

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

const WIRE_STATES: Readonly<Record<string, CaptureUiState>> = {
    idle: "ready",
    "checking-microphone": "checking-microphone",
    running: "listening",
    paused: "paused",
    stopped: "ended",
    "device-lost": "device-lost",
    "device-degraded": "device-degraded",
};

/**
 * The UI state of a "capture-state" payload ({state, failure}) or a bare wire-state text; null for
 * anything else. A failure kind other than "transcription" keeps the audio-device row.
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

/** "pause" or "resume" where the Pause/Go button is shown, else null. */
export function captureToggleAction(state: CaptureUiState): CaptureToggleAction | null {
    switch (state) {
        case "listening":
        case "device-degraded":
        case "transcription-degraded":
            return "pause";
        case "paused":
            return "resume";
        default:
            return null;
    }
}

/** True while a consented session still exists natively. */
export function isConsentedCaptureActive(state: CaptureUiState): boolean {
    return state !== "ready" && state !== "checking-microphone" && state !== "ended";
}

/** True in the states in which the native side keeps the session's global shortcuts. */
export function captureStateKeepsHotkeys(state: CaptureUiState): boolean {
    return captureToggleAction(state) !== null;
}
