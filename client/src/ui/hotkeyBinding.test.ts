import { describe, expect, it } from "vitest";
import { bindingLabel, chordToBinding, matchesBinding, parseBinding, type KeyChord } from "./hotkeyBinding";

function chord(code: string, mods: string = ""): KeyChord {
    return { code, ctrlKey: mods.includes("c"), altKey: mods.includes("a"), shiftKey: mods.includes("s"), metaKey: mods.includes("m") };
}

describe("parseBinding", () => {
    it.each([
        ["ctrl + alt + g", { ctrl: true, alt: true, shift: false, meta: false, code: "KeyG" }],
        ["CmdOrCtrl+Alt+G", { ctrl: true, alt: true, shift: false, meta: false, code: "KeyG" }],
        ["Alt+Control+G", { ctrl: true, alt: true, shift: false, meta: false, code: "KeyG" }],
        ["Ctrl++Ctrl+KeyG", { ctrl: true, alt: false, shift: false, meta: false, code: "KeyG" }],
        ["Shift+F7", { ctrl: false, alt: false, shift: true, meta: false, code: "F7" }],
        ["Super+F24", { ctrl: false, alt: false, shift: false, meta: true, code: "F24" }],
        ["Option+5", { ctrl: false, alt: true, shift: false, meta: false, code: "Digit5" }],
        ["Alt+Num5", { ctrl: false, alt: true, shift: false, meta: false, code: "Numpad5" }],
        ["Ctrl+numplus", { ctrl: true, alt: false, shift: false, meta: false, code: "NumpadAdd" }],
        ["Ctrl+Up", { ctrl: true, alt: false, shift: false, meta: false, code: "ArrowUp" }],
        ["Ctrl+esc", { ctrl: true, alt: false, shift: false, meta: false, code: "Escape" }],
        ["Ctrl+\\", { ctrl: true, alt: false, shift: false, meta: false, code: "Backslash" }],
        ["Meta+PauseBreak", { ctrl: false, alt: false, shift: false, meta: true, code: "Pause" }],
    ])("%s", (binding, parts) => {
        expect(parseBinding(binding)).toEqual(parts);
    });

    it.each(["", " + ", "Ctrl+Alt", "G+Ctrl", "Ctrl+Hyper", "Ctrl+F25", "Ctrl+F0", "Ctrl+KeyAB", "Ctrl+Digit10", "Ctrl+Plus"])(
        "%j is not a binding",
        (binding) => {
            expect(parseBinding(binding)).toBeNull();
        },
    );
});

describe("matchesBinding", () => {
    it.each([
        [chord("KeyG", "ca"), "CmdOrCtrl+Alt+G", true],
        [chord("KeyG", "cas"), "CmdOrCtrl+Alt+G", false],
        [chord("KeyG", "c"), "CmdOrCtrl+Alt+G", false],
        [chord("KeyH", "ca"), "CmdOrCtrl+Alt+G", false],
        [chord("F7", "m"), "Super+F7", true],
        [chord("KeyG", "ca"), "Ctrl+Hyper", false],
    ] as const)("%o against %s is %s", (pressed, binding, matches) => {
        expect(matchesBinding(pressed, binding)).toBe(matches);
    });
});

describe("chordToBinding", () => {
    it.each([
        [chord("KeyG", "ca"), "CmdOrCtrl+Alt+G"],
        [chord("F7", "s"), "Shift+F7"],
        [chord("ArrowUp", "cs"), "CmdOrCtrl+Shift+ArrowUp"],
        [chord("Digit5", "a"), "Alt+5"],
        [chord("Numpad5", "a"), "Alt+Numpad5"],
        [chord("F7", "m"), "Super+F7"],
        [chord("KeyG", "cam"), "CmdOrCtrl+Alt+Super+G"],
        [chord("ControlLeft", "c"), null],
        [chord("AltGraph", ""), null],
        [chord("IntlBackslash", "c"), null],
        [chord("", "c"), null],
    ] as const)("%o gives %s", (pressed, binding) => {
        expect(chordToBinding(pressed)).toBe(binding);
    });
});

describe("bindingLabel", () => {
    it.each([
        ["CmdOrCtrl+Alt+G", "Ctrl + Alt + G"],
        ["ctrl + alt + g", "Ctrl + Alt + G"],
        ["Alt+Control+G", "Ctrl + Alt + G"],
        ["Alt+Numpad5", "Alt + Num 5"],
        ["CmdOrCtrl+Shift+ArrowUp", "Ctrl + Shift + Up"],
        ["Super+Shift+Digit7", "Shift + Cmd + 7"],
        ["Ctrl+Hyper", "Ctrl+Hyper"],
    ])("%s reads %s", (binding, label) => {
        expect(bindingLabel(binding)).toBe(label);
    });
});
