/**
 * The entry script's side of the window mode: painting the mode the native side reports, the
 * toggle, the tray item and the mode key asking for a switch, one switch at a time (every request
 * made meanwhile joins it), and the return to the full window before a consent dialog.
 */
import { captureStateKeepsHotkeys, type CaptureUiState } from "../ui/captureControlView";
import { applyWindowMode, otherWindowMode, readWindowMode, type WindowMode, type WindowModeElements } from "../ui/windowModeView";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import { createDisposableStore, listenTo, type Disposer } from "./disposables";
import { findControl, findElements } from "./elements";
import { setHiddenAttribute } from "./hiddenAttribute";
import { canTakeFocus, focusLeftBehind, isRendered } from "./keys";

export interface WindowModeDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
    captureState(): CaptureUiState;
    /** True while the settings sheet is open: it then holds the focus. */
    sheetOpen(): boolean;
}

export interface WindowModeControl {
    readonly current: WindowMode;
    paintWindowMode(mode: WindowMode): void;
    /** Completes when the switch is over; never fails. */
    requestWindowMode(target: WindowMode): Promise<void>;
    windowModeKeyPressed(source: "global" | "window"): void;
    /** Completes once the window is full, or the attempt is over. */
    returnToFullWindow(): Promise<void>;
    /**
     * Wires and shows the toggle, then paints the mode `window_mode` answers, or "full" when the
     * query fails or answers no mode; the disposer unwires the toggle.
     */
    wireAndLoad(): Promise<Disposer>;
}

/** The toggle's handles, or null when any of them is missing. */
export function windowModeElements(doc: Document): WindowModeElements | null {
    const found = findElements(doc, ["window-mode-toggle", "window-mode-label", "icon-hud", "icon-full"] as const);
    if (found === null) {
        return null;
    }
    return {
        body: doc.body,
        button: found["window-mode-toggle"],
        buttonLabel: found["window-mode-label"],
        iconHud: found["icon-hud"],
        iconFull: found["icon-full"],
    };
}

/** True while a consent dialog is shown: consent is never asked in the HUD. */
function consentShown(doc: Document): boolean {
    return doc.querySelector(".consent.visible") !== null;
}

export function createWindowModeControl(deps: WindowModeDeps): WindowModeControl {
    const { doc, invoke, dbg } = deps;
    let currentWindowMode: WindowMode = "full";
    let windowModeInFlight: Promise<void> | null = null;

    // Marked unusable rather than disabled while a switch runs: a disabled toggle would drop the
    // keyboard focus it holds to the page's body. A press meanwhile joins the switch in flight.
    const setToggleUnusable = (unusable: boolean): void => {
        const button = findControl(doc, "window-mode-toggle");
        if (button !== null) {
            button.setAttribute("aria-disabled", unusable ? "true" : "false");
        }
    };

    // After a switch the focus stays where it was; when that control is not shown in the new mode
    // (the header's settings buttons in the HUD), the toggle takes it, unless a dialog or the
    // settings sheet holds the focus.
    const keepFocusInPage = (): void => {
        const button = findControl(doc, "window-mode-toggle");
        if (button === null || !focusLeftBehind(doc) || consentShown(doc) || deps.sheetOpen()) {
            return;
        }
        if (canTakeFocus(button) && isRendered(button)) {
            button.focus();
        }
    };

    const paintWindowMode = (mode: WindowMode): void => {
        const changed = mode !== currentWindowMode;
        currentWindowMode = mode;
        const elements = windowModeElements(doc);
        if (elements !== null) {
            applyWindowMode(elements, mode);
        } else {
            doc.body.setAttribute("data-window-mode", mode);
        }
        if (changed) {
            keepFocusInPage();
        }
    };

    const switchWindowMode = async (mode: WindowMode): Promise<void> => {
        setToggleUnusable(true);
        try {
            paintWindowMode(readWindowMode(await invoke("set_window_mode", { mode })) ?? mode);
        } catch (error: unknown) {
            dbg(`set_window_mode failed: ${errorMessage(error)}`);
            try {
                paintWindowMode(readWindowMode(await invoke("window_mode")) ?? currentWindowMode);
            } catch {
                paintWindowMode(currentWindowMode);
            }
        } finally {
            setToggleUnusable(false);
            keepFocusInPage();
        }
    };

    const requestWindowMode = (mode: WindowMode): Promise<void> => {
        if (windowModeInFlight !== null) {
            return windowModeInFlight;
        }
        if (mode === "hud" && consentShown(doc)) {
            return Promise.resolve();
        }
        const running = switchWindowMode(mode).finally(() => {
            windowModeInFlight = null;
        });
        windowModeInFlight = running;
        return running;
    };

    return {
        get current() {
            return currentWindowMode;
        },
        paintWindowMode,
        requestWindowMode,
        windowModeKeyPressed(source) {
            const target = otherWindowMode(currentWindowMode);
            if (!captureStateKeepsHotkeys(deps.captureState())) {
                dbg(`window mode key ignored: no session is running (${source})`);
                return;
            }
            dbg(`window mode ${target} requested from ${source}`);
            void requestWindowMode(target);
        },
        async returnToFullWindow() {
            if (windowModeInFlight !== null) {
                await windowModeInFlight;
            }
            if (currentWindowMode === "hud") {
                await requestWindowMode("full");
            }
        },
        async wireAndLoad() {
            const subscriptions = createDisposableStore();
            const button = doc.getElementById("window-mode-toggle");
            if (button !== null) {
                subscriptions.add(listenTo(button, "click", () => void requestWindowMode(otherWindowMode(currentWindowMode))));
                setHiddenAttribute(button, false);
            }
            try {
                paintWindowMode(readWindowMode(await invoke("window_mode")) ?? "full");
            } catch (error: unknown) {
                dbg(`window_mode query failed: ${errorMessage(error)}`);
                paintWindowMode("full");
            }
            return () => subscriptions.dispose();
        },
    };
}
