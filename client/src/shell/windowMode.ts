/**
 * The entry script's window-mode keeping. This build follows the native mode (the body's
 * data-window-mode selects the layout); the toggle button, the mode key and the tray request come
 * with the window-mode view itself.
 */
import { readWindowMode, type WindowMode } from "../ui/windowModeView";
import { errorMessage, type Invoke } from "./bridge";
import type { Warn } from "./resolve";

export interface WindowModeControl {
    readonly current: WindowMode;
    paintWindowMode(mode: WindowMode): void;
    requestWindowMode(target: WindowMode): void;
    windowModeKeyPressed(source: "global" | "window"): void;
    /** Wires the toggle and paints the mode `window_mode` answers. */
    wireAndLoad(): Promise<void>;
}

export function createWindowModeControl(deps: { body: HTMLElement | null; invoke: Invoke; warn: Warn }): WindowModeControl {
    let current: WindowMode = "full";
    const paintWindowMode = (mode: WindowMode): void => {
        current = mode;
        deps.body?.setAttribute("data-window-mode", mode);
    };
    return {
        get current() {
            return current;
        },
        paintWindowMode,
        requestWindowMode() {},
        windowModeKeyPressed() {},
        async wireAndLoad() {
            try {
                const mode = readWindowMode(await deps.invoke("window_mode"));
                if (mode !== null) {
                    paintWindowMode(mode);
                }
            } catch (error: unknown) {
                deps.warn(`window_mode unavailable: ${errorMessage(error)}`);
            }
        },
    };
}
