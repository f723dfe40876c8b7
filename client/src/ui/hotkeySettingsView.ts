/**
 * The shortcut settings as the page holds and shows them: the payload of `load_hotkey_settings`
 * and `save_hotkey_preferences`, its defaults, and the view of one action's row (its label, where
 * the key works, its problem) with the check that blocks saving a candidate binding. Pure.
 */
import {
    bindingLabel,
    DEFAULT_BINDINGS,
    HOTKEY_ACTIONS,
    parseBinding,
    sameBinding,
    WINDOW_KEY_ACTIONS,
    type HotkeyAction,
} from "./hotkeyBinding";

export interface HotkeyActionSettings {
    readonly action: HotkeyAction;
    readonly binding: string;
    readonly defaultBinding: string;
    readonly globalActive: boolean;
    readonly issue: string | null;
}

export interface HotkeySettingsPayload {
    readonly actions: readonly HotkeyActionSettings[];
    readonly sessionLive?: boolean;
}

export interface HotkeySettingsView {
    readonly label: string;
    readonly reach: string;
    readonly problem: string | null;
    readonly canReset: boolean;
}

function defaultEntry(action: HotkeyAction): HotkeyActionSettings {
    return { action, binding: DEFAULT_BINDINGS[action], defaultBinding: DEFAULT_BINDINGS[action], globalActive: false, issue: null };
}

/** The four defaults, in force until the first successful read; no `sessionLive`. */
export function emptyHotkeySettings(): HotkeySettingsPayload {
    return { actions: HOTKEY_ACTIONS.map(defaultEntry) };
}

/** The payload of `load_hotkey_settings` when it has the four actions, else null. */
export function readHotkeySettings(payload: unknown): HotkeySettingsPayload | null {
    if (typeof payload !== "object" || payload === null) {
        return null;
    }
    const actions = (payload as Record<string, unknown>)["actions"];
    if (!Array.isArray(actions) || actions.length !== HOTKEY_ACTIONS.length) {
        return null;
    }
    const read: HotkeyActionSettings[] = [];
    for (const [index, entry] of actions.entries()) {
        const record = (typeof entry === "object" && entry !== null ? entry : {}) as Record<string, unknown>;
        const action = HOTKEY_ACTIONS[index]!;
        if (record["action"] !== action || typeof record["binding"] !== "string") {
            return null;
        }
        read.push({
            action,
            binding: record["binding"],
            defaultBinding: typeof record["defaultBinding"] === "string" ? record["defaultBinding"] : DEFAULT_BINDINGS[action],
            globalActive: record["globalActive"] === true,
            issue: typeof record["issue"] === "string" ? record["issue"] : null,
        });
    }
    return { actions: read, sessionLive: (payload as Record<string, unknown>)["sessionLive"] === true };
}

/** The payload's entry for the action, or its default entry. */
export function hotkeyAction(settings: HotkeySettingsPayload, action: HotkeyAction): HotkeyActionSettings {
    return settings.actions.find((entry) => entry.action === action) ?? defaultEntry(action);
}

/** The binding in force for an action. */
export function bindingFor(settings: HotkeySettingsPayload, action: HotkeyAction): string {
    return hotkeyAction(settings, action).binding;
}

/** The bindings of every other action. */
export function otherBindings(settings: HotkeySettingsPayload, action: HotkeyAction): string[] {
    return settings.actions.filter((entry) => entry.action !== action).map((entry) => entry.binding);
}

/** What the row of an entry shows. */
export function hotkeySettingsView(entry: HotkeyActionSettings, sessionLive = true): HotkeySettingsView {
    let reach: string;
    if (entry.globalActive) {
        reach = "Works while another app has focus";
    } else if (WINDOW_KEY_ACTIONS.includes(entry.action)) {
        reach = "Works while Tessaline has focus";
    } else if (sessionLive) {
        reach = "Not available — another app or another Tessaline key owns this combination";
    } else {
        reach = "Works from any app while a session runs";
    }
    return { label: bindingLabel(entry.binding), reach, problem: entry.issue, canReset: entry.binding !== entry.defaultBinding };
}

/** The sentence that blocks saving `candidate` next to the bindings already taken, or null. */
export function bindingProblem(candidate: string, taken: readonly string[]): string | null {
    const trimmed = candidate.trim();
    if (trimmed.length === 0) {
        return null;
    }
    const parts = parseBinding(trimmed);
    if (parts === null) {
        return `${trimmed} is not a key combination Tessaline can use.`;
    }
    if (taken.some((binding) => sameBinding(trimmed, binding))) {
        return `${bindingLabel(trimmed)} is already used by another Tessaline shortcut.`;
    }
    if (!parts.ctrl && !parts.alt && !parts.meta) {
        return "Add Ctrl or Alt, otherwise the key is captured while you type.";
    }
    return null;
}
