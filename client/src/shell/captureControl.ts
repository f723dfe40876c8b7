/**
 * The entry script's capture-state keeping, as the shell's start-up and routing call it. This build
 * keeps the state and its log lines; painting the pill, Pause/Go and Stop, their commands and the
 * session wipe come with the capture control itself.
 */
import { captureStateFromEvent, type CaptureUiState } from "../ui/captureControlView";
import type { Dbg } from "./dbg";
import type { CaptureStateSource, StopSource, ToggleSource } from "./events";

export interface CaptureControl {
    readonly state: CaptureUiState;
    paintCaptureState(payload: unknown, source: CaptureStateSource): void;
    captureToggleRequested(source: ToggleSource): void;
    stopRequested(source: StopSource): void;
    /** Wires Pause/Go and Stop to their requests. */
    wireButtons(): void;
}

export function createCaptureControl(deps: { dbg: Dbg }): CaptureControl {
    let state: CaptureUiState = "ready";
    return {
        get state() {
            return state;
        },
        paintCaptureState(payload, source) {
            const next = captureStateFromEvent(payload);
            if (next === null) {
                deps.dbg(`capture state ignored (${source}): unrecognised payload ${JSON.stringify(payload) ?? String(payload)}`);
                return;
            }
            state = next;
            deps.dbg(`capture state: ${next} (${source})`);
        },
        captureToggleRequested() {},
        stopRequested() {},
        wireButtons() {},
    };
}
