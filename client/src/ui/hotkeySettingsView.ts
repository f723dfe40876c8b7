/**
 * The shortcut settings the page holds. This build keeps the payload record and its defaults; the
 * sheet's shortcut section comes with the shortcut settings view. Until then the chip
 * `hotkey-chip` keeps its `hidden` attribute in index.html; the view removes it.
 */
import { DEFAULT_BINDINGS, HOTKEY_ACTIONS, type HotkeyAction } from "./hotkeyBinding";

export interface HotkeyActionSettings {
    readonly action: HotkeyAction;
    readonly binding: string;
    readonly defaultBinding: string;
    readonly globalActive: boolean;
    readonly issue: string | null;
}

export interface HotkeySettingsPayload {
    readonly actions: readonly HotkeyActionSettings[];
    readonly sessionLive: boolean;
}

/** The four defaults, in force until the first successful load. */
export function defaultHotkeySettings(): HotkeySettingsPayload {
    return {
        actions: HOTKEY_ACTIONS.map((action) => ({
            action,
            binding: DEFAULT_BINDINGS[action],
            defaultBinding: DEFAULT_BINDINGS[action],
            globalActive: false,
            issue: null,
        })),
        sessionLive: false,
    };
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

/** The binding in force for an action. */
export function bindingFor(settings: HotkeySettingsPayload, action: HotkeyAction): string {
    return settings.actions.find((entry) => entry.action === action)?.binding ?? DEFAULT_BINDINGS[action];
}
