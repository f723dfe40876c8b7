/**
 * Key combinations of the session's shortcuts, in the grammar the native side shares: modifier
 * tokens followed by one key token, joined by "+", matched without regard to case
 * ("CmdOrCtrl+Alt+G"). Parsing, matching a key press, turning a pressed chord into a binding, and
 * the label a binding is shown with. Pure functions.
 */
export { pushIsRepeat } from "./pushRequest";

export type HotkeyAction = "push" | "pause" | "hide" | "mode";

export const HOTKEY_ACTIONS: readonly HotkeyAction[] = Object.freeze(["push", "pause", "hide", "mode"]);

/** The actions that also answer as keys inside the focused window; hide is global only. */
export const WINDOW_KEY_ACTIONS: readonly HotkeyAction[] = Object.freeze(["push", "pause", "mode"]);

export const DEFAULT_BINDINGS: Readonly<Record<HotkeyAction, string>> = Object.freeze({
    push: "CmdOrCtrl+Alt+G",
    pause: "CmdOrCtrl+Alt+H",
    hide: "CmdOrCtrl+Alt+S",
    mode: "CmdOrCtrl+Alt+O",
});

/** A key press as the page sees it. */
export interface KeyChord {
    readonly code: string;
    readonly ctrlKey: boolean;
    readonly altKey: boolean;
    readonly shiftKey: boolean;
    readonly metaKey: boolean;
    readonly repeat?: boolean;
}

export interface BindingParts {
    readonly ctrl: boolean;
    readonly alt: boolean;
    readonly shift: boolean;
    readonly meta: boolean;
    /** The key's code name, as a key event's `code` gives it ("KeyG", "F7", "ArrowUp"). */
    readonly code: string;
}

type Modifier = "ctrl" | "alt" | "shift" | "meta";

const MODIFIER_TOKENS: ReadonlyMap<string, Modifier> = new Map<string, Modifier>([
    ["CMDORCTRL", "ctrl"],
    ["COMMANDORCONTROL", "ctrl"],
    ["CMDORCONTROL", "ctrl"],
    ["COMMANDORCTRL", "ctrl"],
    ["CTRL", "ctrl"],
    ["CONTROL", "ctrl"],
    ["ALT", "alt"],
    ["OPTION", "alt"],
    ["SHIFT", "shift"],
    ["CMD", "meta"],
    ["COMMAND", "meta"],
    ["SUPER", "meta"],
    ["META", "meta"],
]);

const NAMED_CODES: readonly string[] = [
    "Backspace",
    "CapsLock",
    "Enter",
    "Space",
    "Tab",
    "Delete",
    "End",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "PrintScreen",
    "ScrollLock",
    "NumLock",
    "Pause",
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Equal",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "Escape",
    "NumpadAdd",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadMultiply",
    "NumpadSubtract",
];

const ALIASES: ReadonlyArray<readonly [string, readonly string[]]> = [
    ["Backquote", ["`"]],
    ["Backslash", ["\\"]],
    ["BracketLeft", ["["]],
    ["BracketRight", ["]"]],
    ["Pause", ["PAUSEBREAK"]],
    ["Comma", [","]],
    ["Equal", ["="]],
    ["Minus", ["-"]],
    ["Period", ["."]],
    ["Quote", ["'"]],
    ["Semicolon", [";"]],
    ["Slash", ["/"]],
    ["ArrowDown", ["DOWN"]],
    ["ArrowLeft", ["LEFT"]],
    ["ArrowRight", ["RIGHT"]],
    ["ArrowUp", ["UP"]],
    ["Escape", ["ESC"]],
    ["NumpadAdd", ["NUMADD", "NUMPADPLUS", "NUMPLUS"]],
    ["NumpadDecimal", ["NUMDECIMAL"]],
    ["NumpadDivide", ["NUMDIVIDE"]],
    ["NumpadEnter", ["NUMENTER"]],
    ["NumpadEqual", ["NUMEQUAL"]],
    ["NumpadMultiply", ["NUMMULTIPLY"]],
    ["NumpadSubtract", ["NUMSUBTRACT"]],
];

/** Upper-case token to code, for the named keys and their aliases. */
const KEY_TOKENS: ReadonlyMap<string, string> = new Map<string, string>([
    ...NAMED_CODES.map((code) => [code.toUpperCase(), code] as const),
    ...ALIASES.flatMap(([code, aliases]) => aliases.map((alias) => [alias, code] as const)),
]);

/** Codes of modifier keys, which never form a chord by themselves. */
const MODIFIER_CODES: ReadonlySet<string> = new Set([
    "ControlLeft",
    "ControlRight",
    "AltLeft",
    "AltRight",
    "ShiftLeft",
    "ShiftRight",
    "MetaLeft",
    "MetaRight",
    "OSLeft",
    "OSRight",
    "AltGraph",
]);

/** The code an upper-case key token names, or null. */
function codeOfToken(token: string): string | null {
    const named = KEY_TOKENS.get(token);
    if (named !== undefined) {
        return named;
    }
    let match = /^(?:DIGIT)?([0-9])$/.exec(token);
    if (match !== null) {
        return `Digit${match[1]}`;
    }
    match = /^(?:NUMPAD|NUM)([0-9])$/.exec(token);
    if (match !== null) {
        return `Numpad${match[1]}`;
    }
    match = /^(?:KEY)?([A-Z])$/.exec(token);
    if (match !== null) {
        return `Key${match[1]}`;
    }
    match = /^F([1-9][0-9]?)$/.exec(token);
    if (match !== null && Number(match[1]) <= 24) {
        return `F${match[1]}`;
    }
    return null;
}

/** The parts of a binding, or null when it is not a valid binding. */
export function parseBinding(binding: string): BindingParts | null {
    const tokens = binding
        .split("+")
        .map((token) => token.trim())
        .filter((token) => token.length > 0);
    if (tokens.length === 0) {
        return null;
    }
    const flags = { ctrl: false, alt: false, shift: false, meta: false };
    let code: string | null = null;
    for (const [index, token] of tokens.entries()) {
        const upper = token.toUpperCase();
        const last = index === tokens.length - 1;
        const modifier = MODIFIER_TOKENS.get(upper);
        if (modifier !== undefined) {
            if (last) {
                return null;
            }
            flags[modifier] = true;
            continue;
        }
        if (!last) {
            return null;
        }
        code = codeOfToken(upper);
        if (code === null) {
            return null;
        }
    }
    return code === null ? null : { ...flags, code };
}

/** True when the chord is exactly the binding: its key and all four modifiers as bound. */
export function matchesBinding(chord: KeyChord, binding: string): boolean {
    const parts = parseBinding(binding);
    if (parts === null) {
        return false;
    }
    return (
        chord.code === parts.code &&
        chord.ctrlKey === parts.ctrl &&
        chord.altKey === parts.alt &&
        chord.shiftKey === parts.shift &&
        chord.metaKey === parts.meta
    );
}

/** The binding a pressed chord names ("CmdOrCtrl+Alt+G"), or null for a modifier alone or a key without a name. */
export function chordToBinding(chord: KeyChord): string | null {
    if (MODIFIER_CODES.has(chord.code)) {
        return null;
    }
    let key: string | null;
    let match = /^Key([A-Z])$/.exec(chord.code);
    if (match !== null) {
        key = match[1]!;
    } else if ((match = /^Digit([0-9])$/.exec(chord.code)) !== null) {
        key = match[1]!;
    } else {
        key = codeOfToken(chord.code.toUpperCase()) === null ? null : chord.code;
    }
    if (key === null) {
        return null;
    }
    const tokens: string[] = [];
    if (chord.ctrlKey) {
        tokens.push("CmdOrCtrl");
    }
    if (chord.altKey) {
        tokens.push("Alt");
    }
    if (chord.shiftKey) {
        tokens.push("Shift");
    }
    if (chord.metaKey) {
        tokens.push("Super");
    }
    tokens.push(key);
    return tokens.join("+");
}

/** "Ctrl + Alt + G"; an invalid binding is shown as written. */
export function bindingLabel(binding: string): string {
    const parts = parseBinding(binding);
    if (parts === null) {
        return binding;
    }
    const labels: string[] = [];
    if (parts.ctrl) {
        labels.push("Ctrl");
    }
    if (parts.alt) {
        labels.push("Alt");
    }
    if (parts.shift) {
        labels.push("Shift");
    }
    if (parts.meta) {
        labels.push("Cmd");
    }
    labels.push(parts.code.replace(/^(Key|Digit|Arrow)/, "").replace(/^Numpad/, "Num "));
    return labels.join(" + ");
}

/** Both parse to the same key and modifiers; when either does not parse, the same trimmed upper-case text. */
export function sameBinding(a: string, b: string): boolean {
    const left = parseBinding(a);
    const right = parseBinding(b);
    if (left === null || right === null) {
        return a.trim().toUpperCase() === b.trim().toUpperCase();
    }
    return (
        left.code === right.code &&
        left.ctrl === right.ctrl &&
        left.alt === right.alt &&
        left.shift === right.shift &&
        left.meta === right.meta
    );
}
