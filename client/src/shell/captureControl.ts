/**
 * The entry script's side of the capture pill: painting each published capture state, Pause/Go
 * from the button, the keys and the tray (de-duplicated, one command in flight), and Stop (one in
 * flight). The page never changes the state itself: the pill follows what the native side
 * publishes, and a "stopped" state ends the running cycle through `wipeSession`.
 */
import type { NoticeKind } from "../render";
import {
    applyCaptureState,
    captureFailureNotice,
    captureStateFromEvent,
    captureStateKeepsHotkeys,
    captureToggleAction,
    type CaptureToggleAction,
    cloudFailureFromEvent,
    type CaptureStateElements,
    type CaptureUiState,
} from "../ui/captureControlView";
import { pushIsRepeat } from "../ui/pushRequest";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import { createDisposableStore, listenTo, type Disposer } from "./disposables";
import { findControl, findElements } from "./elements";
import type { CaptureStateSource, StopSource, ToggleSource } from "./events";
import { focusLeftBehind, isRendered } from "./keys";

export const TOGGLE_DEDUP_MS = 250;

export interface CaptureControlDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
    showNotice(text: string, kind: NoticeKind): void;
    clearNotice(...kinds: NoticeKind[]): void;
    /** Shows a failed cloud exchange's first line while the session goes on. */
    showCloudFailure(line: string): void;
    /** The window's current session; paused and resumed after the native command succeeded. */
    session(): { pause(): unknown; resume(): unknown };
    /** Re-reads the views that follow the capture state (header chips), without waiting. */
    refreshCaptureDependents(state: CaptureUiState): void;
    /** Re-reads the shortcut settings, without waiting. */
    reloadHotkeySettings(): void;
    /** Ends the running cycle when the state becomes "ended". */
    wipeSession(): void;
    /** True while the settings sheet is open: it then holds the focus. */
    sheetOpen(): boolean;
    /** Wall clock in milliseconds; the system time by default. */
    now?(): number;
}

export interface CaptureControl {
    readonly state: CaptureUiState;
    /** Looks the pill's elements up once; false (with the log line) when any is missing. */
    lookUpElements(): boolean;
    paintCaptureState(payload: unknown, source: CaptureStateSource): void;
    captureToggleRequested(source: ToggleSource): Promise<void>;
    stopRequested(source: StopSource): Promise<void>;
    /** Wires Pause/Go and Stop to their requests; the disposer unwires them. */
    wireButtons(): Disposer;
    /** Set by the provider settings while a paused hand-off has not reconnected. */
    blockForProviderHandoff(): void;
    liftProviderHandoffBlock(): void;
    syncCaptureToggleDisabled(): void;
    /**
     * Hands the focus to Pause/Go as soon as a painted state shows it, if the focus was left
     * behind meanwhile (on the page's body or on a control no longer shown, such as the closed
     * consent dialog's Start button) and the settings sheet is closed. Dropped when the session
     * ends first.
     */
    focusToggleOnceShown(): void;
}

const REQUIRED_IDS = [
    "capture-state",
    "capture-state-label",
    "capture-state-detail",
    "capture-icon",
    "capture-toggle",
    "capture-toggle-label",
    "icon-pause",
    "icon-play",
] as const;

/** The pill's handles, or null when any required element is missing. */
export function captureStateElements(doc: Document): CaptureStateElements | null {
    const found = findElements(doc, REQUIRED_IDS);
    if (found === null) {
        return null;
    }
    const stopButton = doc.getElementById("capture-stop");
    return {
        region: found["capture-state"],
        stateLabel: found["capture-state-label"],
        stateDetail: found["capture-state-detail"],
        icon: found["capture-icon"],
        button: found["capture-toggle"],
        buttonLabel: found["capture-toggle-label"],
        iconPause: found["icon-pause"],
        iconPlay: found["icon-play"],
        ...(stopButton === null ? {} : { stopButton }),
    };
}

export function createCaptureControl(deps: CaptureControlDeps): CaptureControl {
    const { doc, invoke, dbg } = deps;
    const now = deps.now ?? (() => Date.now());
    let captureState: CaptureUiState = "ready";
    let commandInFlight: CaptureToggleAction | null = null;
    let providerHandoffBlocksCapture = false;
    let lastToggleAtMs = 0;
    let captureEls: CaptureStateElements | null = null;
    let focusToggleWhenShown = false;

    // Marked unusable rather than disabled: a disabled button drops the keyboard focus it holds to
    // the page's body, and Pause/Go is pressed again and again from the keyboard.
    const syncCaptureToggleDisabled = (): void => {
        const button = findControl(doc, "capture-toggle");
        if (button !== null) {
            const unusable = commandInFlight !== null || providerHandoffBlocksCapture;
            button.setAttribute("aria-disabled", unusable ? "true" : "false");
        }
    };

    const focusToggleIfShown = (): void => {
        if (!focusToggleWhenShown) {
            return;
        }
        const toggle = findControl(doc, "capture-toggle");
        if (toggle === null || toggle.hidden || !isRendered(toggle)) {
            return;
        }
        focusToggleWhenShown = false;
        if (focusLeftBehind(doc) && !deps.sheetOpen()) {
            toggle.focus();
        }
    };

    const paintCaptureState = (payload: unknown, source: CaptureStateSource): void => {
        const state = captureStateFromEvent(payload);
        if (state === null) {
            dbg(`capture state ignored (${source}): unrecognised payload ${JSON.stringify(payload) ?? String(payload)}`);
            return;
        }
        const previousKeptHotkeys = captureStateKeepsHotkeys(captureState);
        captureState = state;
        if (state !== "paused") {
            providerHandoffBlocksCapture = false;
        }
        syncCaptureToggleDisabled();
        dbg(`capture state: ${state} (${source})`);
        if (captureEls !== null) {
            applyCaptureState(captureEls, state);
        }
        if (state === "ended") {
            focusToggleWhenShown = false;
        }
        focusToggleIfShown();
        const cloudFailure = cloudFailureFromEvent(payload);
        if (cloudFailure !== null) {
            dbg(`cloud transcription failed: ${cloudFailure}`);
            deps.showCloudFailure(cloudFailure);
        }
        const notice = captureFailureNotice(state);
        if (notice !== null) {
            deps.showNotice(notice, "capture");
        } else if (state === "listening") {
            deps.clearNotice("capture");
        }
        deps.refreshCaptureDependents(state);
        // One re-read per paint, whichever of the two rules asks for it.
        const reread = state === "device-lost" || state === "ended";
        if (reread) {
            deps.reloadHotkeySettings();
        }
        if (state === "ended") {
            deps.wipeSession();
        } else if (!reread && previousKeptHotkeys && !captureStateKeepsHotkeys(state)) {
            deps.reloadHotkeySettings();
        }
    };

    const captureToggleRequested = async (source: ToggleSource): Promise<void> => {
        const at = now();
        if (source !== "button" && pushIsRepeat(lastToggleAtMs, at, TOGGLE_DEDUP_MS)) {
            dbg(`capture toggle ignored: ${source} repeat inside ${TOGGLE_DEDUP_MS} ms`);
            return;
        }
        if (commandInFlight !== null) {
            dbg(`capture toggle ignored: the previous command is still in flight (${source})`);
            const doing = commandInFlight === "pause" ? "pausing" : "resuming";
            deps.showNotice(`Still ${doing} — press again once it is done.`, "action");
            return;
        }
        if (providerHandoffBlocksCapture) {
            dbg(`capture toggle ignored: the provider hand-off has not reconnected yet (${source})`);
            return;
        }
        const action = captureToggleAction(captureState);
        if (action === null) {
            dbg(`capture toggle ignored: nothing to pause in state ${captureState} (${source})`);
            return;
        }
        if (source !== "button") {
            lastToggleAtMs = at;
        }
        commandInFlight = action;
        syncCaptureToggleDisabled();
        try {
            await invoke(action === "pause" ? "pause_capture" : "resume_capture");
            if (action === "pause") {
                deps.session().pause();
            } else {
                deps.session().resume();
            }
            dbg(`capture ${action} requested from ${source}`);
            deps.clearNotice("action");
        } catch (error: unknown) {
            const message = errorMessage(error);
            dbg(`${action}_capture failed: ${message}`);
            deps.showNotice(`Could not ${action}: ${message}`, "action");
        } finally {
            commandInFlight = null;
            syncCaptureToggleDisabled();
        }
    };

    const stopRequested = async (source: StopSource): Promise<void> => {
        // The Stop button's disabled state is the in-flight mark.
        const stop = findControl(doc, "capture-stop");
        if (stop !== null && stop.disabled) {
            dbg(`stop ignored: the previous stop is still in flight (${source})`);
            return;
        }
        if (stop !== null) {
            stop.disabled = true;
        }
        try {
            await invoke("stop_capture");
            dbg(`stop requested from ${source}`);
            deps.clearNotice("action");
        } catch (error: unknown) {
            const message = errorMessage(error);
            dbg(`stop_capture failed: ${message}`);
            deps.showNotice(`Could not stop: ${message}`, "action");
        } finally {
            if (stop !== null) {
                stop.disabled = false;
            }
        }
    };

    return {
        get state() {
            return captureState;
        },
        lookUpElements() {
            captureEls = captureStateElements(doc);
            if (captureEls === null) {
                dbg("capture indicator markup missing — the header will not update");
            }
            return captureEls !== null;
        },
        paintCaptureState,
        captureToggleRequested,
        stopRequested,
        wireButtons() {
            const subscriptions = createDisposableStore();
            const toggle = doc.getElementById("capture-toggle");
            if (toggle !== null) {
                subscriptions.add(listenTo(toggle, "click", () => void captureToggleRequested("button")));
            }
            const stop = doc.getElementById("capture-stop");
            if (stop !== null) {
                subscriptions.add(listenTo(stop, "click", () => void stopRequested("button")));
            }
            return () => subscriptions.dispose();
        },
        blockForProviderHandoff() {
            providerHandoffBlocksCapture = true;
            syncCaptureToggleDisabled();
        },
        liftProviderHandoffBlock() {
            providerHandoffBlocksCapture = false;
            syncCaptureToggleDisabled();
        },
        syncCaptureToggleDisabled,
        focusToggleOnceShown() {
            focusToggleWhenShown = true;
            focusToggleIfShown();
        },
    };
}
