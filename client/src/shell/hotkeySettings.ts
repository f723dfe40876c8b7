/**
 * The shortcut section of the settings sheet and the two hints outside it: one row per action
 * that captures a chord from the keyboard, checks it and saves it through `save_hotkey_preferences`
 * (a refusal is shown verbatim under the row), the footer's push-to-suggest hint and the pause
 * button's tooltip. Holds the payload in force, which the window keys read.
 */
import { bindingLabel, chordToBinding, HOTKEY_ACTIONS, sameBinding, type HotkeyAction, type KeyChord } from "../ui/hotkeyBinding";
import {
    bindingProblem,
    emptyHotkeySettings,
    hotkeyAction,
    hotkeySettingsView,
    otherBindings,
    readHotkeySettings,
    type HotkeySettingsPayload,
} from "../ui/hotkeySettingsView";
import { errorMessage, type Invoke } from "./bridge";
import { isTabKey } from "./keys";
import { createDisposableStore, listenTo, type Disposer } from "./disposables";

export interface HotkeySettingsDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    /** The page's log line (console and native log). */
    log(message: string): void;
}

export interface HotkeySettings {
    /** The payload in force. */
    readonly settings: HotkeySettingsPayload;
    /** Reads the payload and repaints the rows and hints; a failed read keeps the payload. */
    refresh(): Promise<void>;
    /** Repaints every row and both hints. */
    render(): void;
    /** Wires each row's input, "Save key" and "Use default"; the disposer unwires them. */
    wire(): Disposer;
    /** The keydown handler of a row's input (exported for the tests). */
    captureHotkey(action: HotkeyAction, event: KeyChord & { key: string; preventDefault(): void; stopPropagation(): void }): void;
    /** Saves `binding` for `action`. */
    saveHotkey(action: HotkeyAction, binding: string): Promise<void>;
}

interface HotkeyRow {
    readonly action: HotkeyAction;
    input: HTMLInputElement | null;
    reach: HTMLElement | null;
    error: HTMLElement | null;
    apply: HTMLButtonElement | null;
    reset: HTMLButtonElement | null;
    /** The binding captured in this row and not saved yet. */
    captured: string | null;
}

function rowElement<T extends HTMLElement>(doc: Document, id: string, kind: { new (): T }): T | null {
    const element = doc.getElementById(id);
    return element instanceof kind ? element : null;
}

export function createHotkeySettings(deps: HotkeySettingsDeps): HotkeySettings {
    const { doc, invoke } = deps;
    let settings: HotkeySettingsPayload = emptyHotkeySettings();
    const rows: HotkeyRow[] = HOTKEY_ACTIONS.map((action) => ({
        action,
        input: rowElement(doc, `hotkey-${action}-input`, HTMLInputElement),
        reach: rowElement(doc, `hotkey-${action}-reach`, HTMLElement),
        error: rowElement(doc, `hotkey-${action}-error`, HTMLElement),
        apply: rowElement(doc, `hotkey-${action}-apply`, HTMLButtonElement),
        reset: rowElement(doc, `hotkey-${action}-reset`, HTMLButtonElement),
        captured: null,
    }));
    const rowOf = (action: HotkeyAction): HotkeyRow => rows.find((row) => row.action === action)!;

    const showError = (row: HotkeyRow, text: string): void => {
        if (row.error !== null) {
            row.error.textContent = text;
            row.error.hidden = text.length === 0;
        }
    };

    const renderHotkeyValidity = (row: HotkeyRow): void => {
        const entry = hotkeyAction(settings, row.action);
        const candidate = row.captured ?? entry.binding;
        const problem = bindingProblem(candidate, otherBindings(settings, row.action));
        const unchanged = sameBinding(candidate, entry.binding);
        showError(row, problem ?? (unchanged ? (entry.issue ?? "") : ""));
        if (row.apply !== null) {
            row.apply.disabled = unchanged || problem !== null;
        }
    };

    const renderHotkeyRow = (row: HotkeyRow): void => {
        const view = hotkeySettingsView(hotkeyAction(settings, row.action), settings.sessionLive === true);
        if (row.reach !== null) {
            row.reach.textContent = view.reach;
        }
        if (row.reset !== null) {
            row.reset.disabled = !view.canReset;
        }
        if (row.input !== null) {
            row.input.value = row.captured !== null ? bindingLabel(row.captured) : view.label;
        }
        renderHotkeyValidity(row);
    };

    const renderPushHotkey = (): void => {
        const hint = doc.getElementById("push-hotkey");
        if (hint === null) {
            return;
        }
        const entry = hotkeyAction(settings, "push");
        const view = hotkeySettingsView(entry, settings.sessionLive === true);
        hint.textContent = `${view.label} — suggest`;
        hint.title = entry.issue ?? view.reach;
        hint.hidden = false;
    };

    const renderCaptureHotkeyHint = (): void => {
        const toggle = doc.getElementById("capture-toggle");
        if (toggle !== null) {
            toggle.title = `${bindingLabel(hotkeyAction(settings, "pause").binding)} — pause or resume listening`;
        }
    };

    const render = (): void => {
        renderPushHotkey();
        renderCaptureHotkeyHint();
        for (const row of rows) {
            renderHotkeyRow(row);
        }
    };

    const refresh = async (): Promise<void> => {
        try {
            const read = readHotkeySettings(await invoke("load_hotkey_settings"));
            if (read === null) {
                deps.log("hotkey settings unavailable: the reply is not a shortcut settings payload");
            } else {
                settings = read;
            }
        } catch (error: unknown) {
            deps.log(`hotkey settings unavailable: ${errorMessage(error)}`);
        }
        render();
    };

    const saveHotkey = async (action: HotkeyAction, binding: string): Promise<void> => {
        const row = rowOf(action);
        // A pressed Save key or Use default is disabled while the save runs and after it; the
        // focus it held goes back to the row's box instead of the page's body.
        const pressed = [row.apply, row.reset].find((button) => button !== null && button === doc.activeElement) ?? null;
        const keepFocus = (): void => {
            if (pressed?.disabled === true) {
                row.input?.focus();
            }
        };
        if (row.apply !== null) {
            row.apply.disabled = true;
        }
        keepFocus();
        try {
            const reply = readHotkeySettings(await invoke("save_hotkey_preferences", { preferences: { [action]: binding } }));
            if (reply === null) {
                throw new Error("the reply is not a shortcut settings payload");
            }
            settings = reply;
            row.captured = null;
            render();
        } catch (error: unknown) {
            const message = errorMessage(error);
            deps.log(`saving the ${action} hotkey failed: ${message}`);
            showError(row, message);
        }
        keepFocus();
    };

    const captureHotkey: HotkeySettings["captureHotkey"] = (action, event) => {
        if (isTabKey(event) || event.key === "Escape") {
            return;
        }
        event.preventDefault();
        event.stopPropagation();
        const binding = chordToBinding(event);
        if (binding === null) {
            return;
        }
        const row = rowOf(action);
        row.captured = binding;
        renderHotkeyRow(row);
    };

    const wire = (): Disposer => {
        const store = createDisposableStore();
        for (const row of rows) {
            if (row.input !== null) {
                store.add(listenTo<KeyboardEvent>(row.input, "keydown", (event) => captureHotkey(row.action, event)));
            }
            if (row.apply !== null) {
                store.add(
                    listenTo(row.apply, "click", () => {
                        if (row.captured !== null) {
                            void saveHotkey(row.action, row.captured);
                        }
                    }),
                );
            }
            if (row.reset !== null) {
                store.add(
                    listenTo(row.reset, "click", () => {
                        row.captured = null;
                        void saveHotkey(row.action, hotkeyAction(settings, row.action).defaultBinding);
                    }),
                );
            }
        }
        return () => store.dispose();
    };

    return {
        get settings() {
            return settings;
        },
        refresh,
        render,
        wire,
        captureHotkey,
        saveHotkey,
    };
}
