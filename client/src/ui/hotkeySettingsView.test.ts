import { describe, expect, it } from "vitest";
import {
    bindingProblem,
    emptyHotkeySettings,
    hotkeyAction,
    hotkeySettingsView,
    otherBindings,
    type HotkeyActionSettings,
} from "./hotkeySettingsView";

const taken = ["CmdOrCtrl+Alt+H", "CmdOrCtrl+Alt+S", "CmdOrCtrl+Alt+O"];

describe("bindingProblem", () => {
    it.each([
        ["   ", null],
        ["Ctrl+Alt+P", null],
        ["Super+F7", null],
        ["Shift+F7", "Add Ctrl or Alt, otherwise the key is captured while you type."],
        ["F7", "Add Ctrl or Alt, otherwise the key is captured while you type."],
        [" Ctrl+Hyper ", "Ctrl+Hyper is not a key combination Tessaline can use."],
        ["alt + ctrl + h", "Ctrl + Alt + H is already used by another Tessaline shortcut."],
        ["Control+Alt+S", "Ctrl + Alt + S is already used by another Tessaline shortcut."],
    ])("%j: %s", (candidate, problem) => {
        expect(bindingProblem(candidate, taken)).toBe(problem);
    });

    it("compares unparsable bindings by their trimmed upper-case text", () => {
        expect(bindingProblem("Ctrl+Alt+G", [" ctrl+alt+g "])).toBe("Ctrl + Alt + G is already used by another Tessaline shortcut.");
        expect(bindingProblem("Shift+F7", ["nonsense"])).toBe("Add Ctrl or Alt, otherwise the key is captured while you type.");
    });
});

describe("hotkeySettingsView", () => {
    const entry = (action: HotkeyActionSettings["action"], globalActive: boolean, binding = "CmdOrCtrl+Alt+G"): HotkeyActionSettings => ({
        action,
        binding,
        defaultBinding: "CmdOrCtrl+Alt+G",
        globalActive,
        issue: null,
    });
    it.each([
        [entry("push", true), true, "Works while another app has focus"],
        [entry("push", false), true, "Works while Tessaline has focus"],
        [entry("mode", false), false, "Works while Tessaline has focus"],
        [entry("hide", false), false, "Works from any app while a session runs"],
        [entry("hide", false), true, "Not available — another app or another Tessaline key owns this combination"],
        [entry("hide", true), true, "Works while another app has focus"],
    ] as const)("%o with a live session %s reads %s", (row, live, reach) => {
        expect(hotkeySettingsView(row, live).reach).toBe(reach);
    });

    it("labels the binding, carries the issue and offers the default only when it differs", () => {
        const view = hotkeySettingsView({ ...entry("pause", false, "Alt+Numpad5"), issue: "bad" });
        expect(view).toEqual({ label: "Alt + Num 5", reach: "Works while Tessaline has focus", problem: "bad", canReset: true });
        expect(hotkeySettingsView(entry("pause", false)).canReset).toBe(false);
    });

    it("falls back to the default entry and lists the other bindings", () => {
        const settings = { actions: emptyHotkeySettings().actions.slice(0, 2) };
        expect(hotkeyAction(settings, "mode")).toEqual({
            action: "mode",
            binding: "CmdOrCtrl+Alt+O",
            defaultBinding: "CmdOrCtrl+Alt+O",
            globalActive: false,
            issue: null,
        });
        expect(otherBindings(emptyHotkeySettings(), "pause")).toEqual(["CmdOrCtrl+Alt+G", "CmdOrCtrl+Alt+S", "CmdOrCtrl+Alt+O"]);
    });
});
