/**
 * Routing of the seven native events to the views. Each handler takes the raw payload; a payload
 * of the wrong shape is ignored (the capture state logs its own refusal).
 */
import type { CaptureUiState, CaptureToggleAction } from "../ui/captureControlView";
import { captureToggleAction } from "../ui/captureControlView";
import type { PushSource } from "../ui/pushRequest";
import type { WindowMode } from "../ui/windowModeView";
import { otherWindowMode, readWindowMode } from "../ui/windowModeView";
import type { Dbg } from "./dbg";

export type NativeEventName =
    "transcript-segment" | "hotkey" | "capture-state" | "microphone-level" | "audio-device-selection" | "window-mode" | "tray-action";

export type ToggleSource = "button" | "global" | "window" | "tray";
export type StopSource = "button" | "tray";
export type CaptureStateSource = "event" | "startup query";

export interface EventRouteDeps {
    onSegment(payload: unknown): void;
    requestPush(source: PushSource): void;
    captureToggleRequested(source: ToggleSource): void;
    stopRequested(source: StopSource): void;
    windowModeKeyPressed(source: "global" | "window"): void;
    paintCaptureState(payload: unknown, source: CaptureStateSource): void;
    onMicrophoneLevel(payload: unknown): void;
    showDeviceSelection(payload: unknown): void;
    paintWindowMode(mode: WindowMode): void;
    requestWindowMode(target: WindowMode): void;
    captureState(): CaptureUiState;
    currentWindowMode(): WindowMode;
    dbg: Dbg;
}

export type EventHandlers = Readonly<Record<NativeEventName, (payload: unknown) => void>>;

function actionOf(payload: unknown): unknown {
    return typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>)["action"] : undefined;
}

export function createEventHandlers(deps: EventRouteDeps): EventHandlers {
    return {
        "transcript-segment": (payload) => deps.onSegment(payload),
        hotkey: (payload) => {
            switch (actionOf(payload)) {
                case "push":
                    deps.requestPush("global");
                    break;
                case "pause":
                    deps.captureToggleRequested("global");
                    break;
                case "mode":
                    deps.windowModeKeyPressed("global");
                    break;
                default:
                    break;
            }
        },
        "capture-state": (payload) => deps.paintCaptureState(payload, "event"),
        "microphone-level": (payload) => deps.onMicrophoneLevel(payload),
        "audio-device-selection": (payload) => deps.showDeviceSelection(payload),
        "window-mode": (payload) => {
            const mode = readWindowMode(payload);
            if (mode !== null) {
                deps.paintWindowMode(mode);
            }
        },
        "tray-action": (payload) => {
            const action = actionOf(payload);
            switch (action) {
                case "pause":
                case "resume": {
                    const state = deps.captureState();
                    if (captureToggleAction(state) === (action as CaptureToggleAction)) {
                        deps.captureToggleRequested("tray");
                    } else {
                        deps.dbg(`tray ${action} ignored: the session is ${state}`);
                    }
                    break;
                }
                case "stop":
                    deps.stopRequested("tray");
                    break;
                case "window-mode":
                    deps.requestWindowMode(otherWindowMode(deps.currentWindowMode()));
                    break;
                default:
                    break;
            }
        },
    };
}
