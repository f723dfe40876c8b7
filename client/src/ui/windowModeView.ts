/**
 * The two window modes as pure data: the toggle's record per mode, the readers of a mode payload,
 * and `applyWindowMode`, which writes a mode into the body and the toggle it is given. The layout
 * itself follows the body's data-window-mode in the stylesheet.
 */
import { setHiddenAttribute } from "../shell/hiddenAttribute";

export type WindowMode = "full" | "hud";

export interface WindowModeView {
    readonly label: string;
    readonly ariaLabel: string;
    readonly icon: WindowMode;
    readonly target: WindowMode;
    // What the mode shows at its default window size; the stylesheet decides what really shows.
    readonly showsTranscript: boolean;
    readonly showsHistory: boolean;
    readonly showsFooter: boolean;
    readonly showsCaptureControls: boolean;
    readonly showsSuggestion: boolean;
    readonly showsSourceBadge: boolean;
    readonly showsIndicator: boolean;
}

export interface WindowModeElements {
    readonly body: HTMLElement;
    readonly button: HTMLElement;
    readonly buttonLabel: HTMLElement;
    readonly iconHud: Element;
    readonly iconFull: Element;
}

const VIEWS: Readonly<Record<WindowMode, WindowModeView>> = {
    full: {
        label: "HUD",
        ariaLabel: "Switch to HUD mode — a compact window that stays on top",
        icon: "hud",
        target: "hud",
        showsTranscript: true,
        showsHistory: true,
        showsFooter: true,
        showsCaptureControls: true,
        showsSuggestion: true,
        showsSourceBadge: true,
        showsIndicator: true,
    },
    hud: {
        label: "Full",
        ariaLabel: "Back to the full window — this keeps the session running",
        icon: "full",
        target: "full",
        showsTranscript: false,
        showsHistory: false,
        showsFooter: false,
        showsCaptureControls: true,
        showsSuggestion: true,
        showsSourceBadge: true,
        showsIndicator: true,
    },
};

/** A copy of the mode's view record. */
export function windowModeView(mode: WindowMode): WindowModeView {
    return { ...VIEWS[mode] };
}

export function isWindowMode(value: unknown): value is WindowMode {
    return value === "full" || value === "hud";
}

/** The mode of a {mode} payload, or null. */
export function readWindowMode(payload: unknown): WindowMode | null {
    if (typeof payload !== "object" || payload === null) {
        return null;
    }
    const mode = (payload as Record<string, unknown>)["mode"];
    return isWindowMode(mode) ? mode : null;
}

/** The mode the toggle switches to from `mode`. */
export function otherWindowMode(mode: WindowMode): WindowMode {
    return VIEWS[mode].target;
}

export function applyWindowMode(elements: WindowModeElements, mode: WindowMode): void {
    const view = VIEWS[mode];
    elements.body.setAttribute("data-window-mode", mode);
    elements.button.setAttribute("aria-label", view.ariaLabel);
    elements.buttonLabel.textContent = view.label;
    setHiddenAttribute(elements.iconHud, view.icon !== "hud");
    setHiddenAttribute(elements.iconFull, view.icon !== "full");
}
