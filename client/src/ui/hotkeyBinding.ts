/**
 * Key combinations of the session's shortcuts as the window sees them. This build keeps the
 * interface: `matchesBinding` matches nothing, so the window keys stay inert until the shortcut
 * bindings themselves are built; the global shortcuts work through the native side regardless.
 */

export type HotkeyAction = "push" | "pause" | "hide" | "mode";

export const HOTKEY_ACTIONS: readonly HotkeyAction[] = Object.freeze(["push", "pause", "hide", "mode"]);

export const DEFAULT_BINDINGS: Readonly<Record<HotkeyAction, string>> = Object.freeze({
    push: "CmdOrCtrl+Alt+G",
    pause: "CmdOrCtrl+Alt+H",
    hide: "CmdOrCtrl+Alt+S",
    mode: "CmdOrCtrl+Alt+O",
});

/** What a key press offers for matching. */
export interface KeyChord {
    readonly key: string;
    readonly code: string;
    readonly ctrlKey: boolean;
    readonly altKey: boolean;
    readonly shiftKey: boolean;
    readonly metaKey: boolean;
}

export function matchesBinding(_chord: KeyChord, _binding: string): boolean {
    return false;
}
