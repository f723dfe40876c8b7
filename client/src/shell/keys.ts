/** Window keys for the session's shortcuts and the consent dialogs' focus trap. */
import type { HotkeyAction, KeyChord } from "../ui/hotkeyBinding";
import { bindingFor, type HotkeySettingsPayload } from "../ui/hotkeySettingsView";
import type { PushSource } from "../ui/pushRequest";

/** True when the focus is in a text field, a select or editable content: window keys then rest. */
export function typingSomewhere(doc: Document): boolean {
    const active = doc.activeElement;
    if (active === null) {
        return false;
    }
    if (active.tagName === "INPUT" || active.tagName === "TEXTAREA" || active.tagName === "SELECT") {
        return true;
    }
    return "isContentEditable" in active && active.isContentEditable === true;
}

/**
 * True when a control can take the focus: it is enabled and no `hidden` attribute, on it or on a
 * part of the page around it, keeps it from being shown.
 */
export function canTakeFocus(element: HTMLElement): boolean {
    if ("disabled" in element && element.disabled === true) {
        return false;
    }
    return element.closest("[hidden]") === null;
}

/**
 * True for Tab and Shift+Tab. WebKitGTK reports Shift+Tab with the key "Unidentified" and the code
 * "Tab", so the code counts as well as the key.
 */
export function isTabKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
    return event.key === "Tab" || event.code === "Tab";
}

function focusableWithin(dialog: Element): HTMLElement[] {
    const candidates = dialog.querySelectorAll<HTMLElement>("button, select, input");
    return [...candidates].filter((element) => {
        if (!canTakeFocus(element)) {
            return false;
        }
        if (element instanceof HTMLInputElement && element.type === "radio") {
            return element.checked;
        }
        return true;
    });
}

/**
 * Tab on the last of `stops` moves to the first and Shift+Tab on the first to the last; with
 * `enterFromElsewhere`, Tab from an element that is no stop moves to the first and Shift+Tab to the
 * last. Any other Tab is left to the browser, as is a Tab with no stops at all.
 */
export function wrapTabAmong(
    stops: readonly HTMLElement[],
    event: KeyboardEvent,
    active: Element | null,
    enterFromElsewhere: boolean,
): void {
    if (!isTabKey(event) || stops.length === 0) {
        return;
    }
    const first = stops[0]!;
    const last = stops[stops.length - 1]!;
    let target: HTMLElement | null = null;
    if (enterFromElsewhere && !stops.includes(active as HTMLElement)) {
        target = event.shiftKey ? last : first;
    } else if (event.shiftKey && active === first) {
        target = last;
    } else if (!event.shiftKey && active === last) {
        target = first;
    }
    if (target !== null) {
        event.preventDefault();
        target.focus();
    }
}

/**
 * Moves Tab to the next of `stops` and Shift+Tab to the previous one, wrapping at both ends; from
 * an element that is no stop Tab enters at the first and Shift+Tab at the last. Every Tab is taken
 * from the browser, so the order is that of `stops`, not of the document.
 */
export function cycleTabAmong(stops: readonly HTMLElement[], event: KeyboardEvent, active: Element | null): void {
    if (!isTabKey(event) || stops.length === 0) {
        return;
    }
    const at = stops.indexOf(active as HTMLElement);
    let next: number;
    if (at < 0) {
        next = event.shiftKey ? stops.length - 1 : 0;
    } else {
        next = (at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length;
    }
    event.preventDefault();
    stops[next]!.focus();
}

/** True when the element is rendered: it has a layout box, so neither it nor a part around it is hidden. */
export function isRendered(element: Element): boolean {
    return element.getClientRects().length > 0;
}

/**
 * True when the keyboard focus was left behind: on nothing, on the page's body, or on a control no
 * longer shown (a disabled control drops its focus to the body; a hidden one keeps it unseen).
 */
export function focusLeftBehind(doc: Document): boolean {
    const focused = doc.activeElement;
    return focused === null || focused === doc.body || !isRendered(focused);
}

/**
 * The start-consent dialog's Tab stops: its own controls, then the given header buttons that are
 * shown (they stay above the dialog's backdrop, so the settings can be opened before a session).
 */
export function consentTabStops(dialog: Element, headerButtons: readonly HTMLElement[]): HTMLElement[] {
    const shown = headerButtons.filter((button) => canTakeFocus(button) && isRendered(button));
    return [...focusableWithin(dialog), ...shown];
}

/** The start-consent dialog's first control: the microphone list where the audio form is shown, else Start. */
export function consentFirstControl(doc: Document): HTMLElement | null {
    const microphone = doc.getElementById("audio-input-device");
    if (microphone !== null && canTakeFocus(microphone)) {
        return microphone;
    }
    return doc.getElementById("consent-start");
}

/** Keeps Tab and Shift+Tab inside the dialog: from the last to the first and back. */
export function trapTabWithin(dialog: Element, event: KeyboardEvent): void {
    if (isTabKey(event)) {
        wrapTabAmong(focusableWithin(dialog), event, dialog.ownerDocument.activeElement, false);
    }
}

export interface WindowKeyPress extends KeyChord {
    readonly repeat: boolean;
    preventDefault(): void;
}

export interface WindowKeyDeps {
    settings(): HotkeySettingsPayload;
    matchesBinding(chord: KeyChord, binding: string): boolean;
    typingSomewhere(): boolean;
    requestPush(source: PushSource): void;
    captureToggleRequested(source: "window"): void;
    windowModeKeyPressed(source: "window"): void;
}

/** Push, pause and mode, in that order; the first match takes the key. Hide has no window key. */
const WINDOW_KEY_ACTIONS: readonly HotkeyAction[] = ["push", "pause", "mode"];

export function createWindowKeyHandler(deps: WindowKeyDeps): (event: WindowKeyPress) => void {
    return (event) => {
        if (event.repeat || deps.typingSomewhere()) {
            return;
        }
        for (const action of WINDOW_KEY_ACTIONS) {
            if (!deps.matchesBinding(event, bindingFor(deps.settings(), action))) {
                continue;
            }
            event.preventDefault();
            if (action === "push") {
                deps.requestPush("window");
            } else if (action === "pause") {
                deps.captureToggleRequested("window");
            } else {
                deps.windowModeKeyPressed("window");
            }
            return;
        }
    };
}
