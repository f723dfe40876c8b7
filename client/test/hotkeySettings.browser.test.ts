// The shortcut rows of the built page in Debian's chromium with a fake bridge: a chord captured
// from the keyboard, checked, saved through save_hotkey_preferences and shown with its new label
// and in the footer hint; a chord the native side refuses shows the refusal verbatim under its
// row; Shift+F7 asks for Ctrl or Alt; a duplicate names the other shortcut.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage, putConsentAside, STARTUP_READY } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { idleNativeHandlers, type FakeBridge } from "./support/fakeBridge";

const REFUSAL = "there is no configuration directory to save into";

const testBed = useBrowserTestBed();

function payloadWith(push: string): unknown {
    const loaded = idleNativeHandlers()["load_hotkey_settings"]!({}) as { actions: Array<Record<string, unknown>>; sessionLive: boolean };
    return { ...loaded, actions: loaded.actions.map((entry) => (entry["action"] === "push" ? { ...entry, binding: push } : entry)) };
}

async function openRows(): Promise<{ page: Page; bridge: FakeBridge; errors: string[] }> {
    const handlers = idleNativeHandlers();
    handlers["save_hotkey_preferences"] = (args) => {
        const preferences = args["preferences"] as Record<string, string>;
        if (preferences["mode"] !== undefined) {
            throw REFUSAL;
        }
        return payloadWith(preferences["push"]!);
    };
    const { page, bridge, errors } = await newBridgedPage(testBed.browser, handlers, { viewport: { width: 1280, height: 900 } });
    await page.goto(`${testBed.server.origin}/index.html`);
    await bridge.waitForLog(STARTUP_READY);
    await putConsentAside(page);
    const readsBefore = bridge.calls.filter((call) => call.command === "load_hotkey_settings").length;
    await page.locator("#hotkey-chip").click();
    expect(await page.locator("#hotkey-settings").isVisible()).toBe(true);
    expect(await page.locator("#kb-settings-sources").isVisible()).toBe(false);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("hotkey-settings-title");
    expect(await page.locator("#kb-settings-status").textContent()).toBe("");
    // Opening the section reads the bindings again.
    await expect.poll(() => bridge.calls.filter((call) => call.command === "load_hotkey_settings").length).toBe(readsBefore + 1);
    return { page, bridge, errors };
}

describe("shortcut rows", () => {
    it("saves a captured chord and shows a refusal verbatim", async () => {
        const { page, bridge, errors } = await openRows();
        await expect.poll(() => page.locator("#hotkey-push-input").inputValue()).toBe("Ctrl + Alt + G");
        await expect.poll(() => page.locator("#push-hotkey").textContent()).toBe("Ctrl + Alt + G — suggest");

        await page.locator("#hotkey-push-input").focus();
        await page.keyboard.press("Shift+F7");
        expect(await page.locator("#hotkey-push-input").inputValue()).toBe("Shift + F7");
        expect(await page.locator("#hotkey-push-error").textContent()).toBe(
            "Add Ctrl or Alt, otherwise the key is captured while you type.",
        );
        expect(await page.locator("#hotkey-push-apply").isDisabled()).toBe(true);

        await page.keyboard.press("Control+Alt+KeyH");
        expect(await page.locator("#hotkey-push-error").textContent()).toBe(
            "Ctrl + Alt + H is already used by another Tessaline shortcut.",
        );

        await page.keyboard.press("Control+Alt+KeyP");
        expect(await page.locator("#hotkey-push-error").isHidden()).toBe(true);
        await page.locator("#hotkey-push-apply").click();
        await expect.poll(() => page.locator("#push-hotkey").textContent()).toBe("Ctrl + Alt + P — suggest");
        expect(bridge.calls.find((call) => call.command === "save_hotkey_preferences")?.args).toEqual({
            preferences: { push: "CmdOrCtrl+Alt+P" },
        });
        expect(await page.locator("#hotkey-push-input").inputValue()).toBe("Ctrl + Alt + P");
        // Save key is disabled by the save: the focus it held is back in the row's box.
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("hotkey-push-input");
        expect(await page.locator("#hotkey-push-reset").isDisabled()).toBe(false);
        expect(await page.locator("#hotkey-push-apply").isDisabled()).toBe(true);

        await page.locator("#hotkey-mode-input").focus();
        await page.keyboard.press("Control+Alt+KeyM");
        await page.locator("#hotkey-mode-apply").click();
        await expect.poll(() => page.locator("#hotkey-mode-error").textContent()).toBe(REFUSAL);
        expect(await page.locator("#hotkey-mode-error").isHidden()).toBe(false);
        expect(await page.locator("#hotkey-mode-apply").isDisabled()).toBe(true);
        await bridge.waitForLog(`saving the mode hotkey failed: ${REFUSAL}`);
        await screenshot(page, "hotkey_settings_rows");
        expect(errors).toEqual([]);
        await page.close();
    });

    it("lets Tab and Shift+Tab leave a box, Use default save the default, and hides a stored issue under a new chord", async () => {
        const handlers = idleNativeHandlers();
        handlers["load_hotkey_settings"] = () => ({
            actions: [
                { action: "push", binding: "CmdOrCtrl+Alt+G", defaultBinding: "CmdOrCtrl+Alt+G", globalActive: false, issue: null },
                {
                    action: "pause",
                    binding: "CmdOrCtrl+Alt+J",
                    defaultBinding: "CmdOrCtrl+Alt+H",
                    globalActive: false,
                    issue: "Ctrl + Alt + J could not be claimed: another program holds it.",
                },
                { action: "hide", binding: "CmdOrCtrl+Alt+S", defaultBinding: "CmdOrCtrl+Alt+S", globalActive: false, issue: null },
                { action: "mode", binding: "CmdOrCtrl+Alt+O", defaultBinding: "CmdOrCtrl+Alt+O", globalActive: false, issue: null },
            ],
            sessionLive: false,
        });
        const saved: unknown[] = [];
        handlers["save_hotkey_preferences"] = (args) => {
            saved.push(args["preferences"]);
            throw REFUSAL;
        };
        const { page, bridge } = await newBridgedPage(testBed.browser, handlers, { viewport: { width: 1280, height: 900 } });
        await page.goto(`${testBed.server.origin}/index.html`);
        await bridge.waitForLog(STARTUP_READY);
        await putConsentAside(page);
        expect(await page.locator("#capture-toggle").getAttribute("title")).toBe("Ctrl + Alt + J — pause or resume listening");
        await page.locator("#hotkey-chip").click();
        const input = page.locator("#hotkey-pause-input");
        await expect.poll(() => input.inputValue()).toBe("Ctrl + Alt + J");
        const error = page.locator("#hotkey-pause-error");
        expect(await error.textContent()).toBe("Ctrl + Alt + J could not be claimed: another program holds it.");

        // A new chord is judged on its own: the stored binding's issue is not its issue.
        await input.focus();
        await page.keyboard.press("Control+Alt+KeyK");
        expect(await input.inputValue()).toBe("Ctrl + Alt + K");
        expect(await error.isHidden()).toBe(true);

        // Tab and Shift+Tab are never captured, also as WebKitGTK reports Shift+Tab.
        for (const key of [
            { key: "Tab", code: "Tab", shiftKey: false },
            { key: "Tab", code: "Tab", shiftKey: true },
            { key: "Unidentified", code: "Tab", shiftKey: true },
        ]) {
            await input.evaluate((element, init) => element.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true })), key);
            expect(await input.inputValue(), JSON.stringify(key)).toBe("Ctrl + Alt + K");
            expect(await error.isHidden(), JSON.stringify(key)).toBe(true);
        }

        // Use default saves the default, not the binding in force or the captured chord.
        await page.locator("#hotkey-pause-reset").click();
        await expect.poll(() => saved).toEqual([{ pause: "CmdOrCtrl+Alt+H" }]);
        await page.close();
    });
});
