// The shortcut rows of the built page in Debian's chromium with a fake bridge: a chord captured
// from the keyboard, checked, saved through save_hotkey_preferences and shown with its new label
// and in the footer hint; a chord the native side refuses shows the refusal verbatim under its
// row; Shift+F7 asks for Ctrl or Alt; a duplicate names the other shortcut.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage, putConsentAside, STARTUP_READY } from "./support/bridgedPage";
import { openBrowserTestBed } from "./support/browserTestBed";
import { idleNativeHandlers, type FakeBridge } from "./support/fakeBridge";
import type { PageServer } from "./support/pageServer";

const BROWSER_CASE = { timeout: 30_000 };
const REFUSAL = "there is no configuration directory to save into";

let browser: Browser;
let server: PageServer;

beforeAll(async () => {
    ({ browser, server } = await openBrowserTestBed());
}, 60_000);

afterAll(async () => {
    await browser?.close();
    await server?.close();
});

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
    const { page, bridge, errors } = await newBridgedPage(browser, handlers, { viewport: { width: 1280, height: 900 } });
    await page.goto(`${server.origin}/index.html`);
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

describe("shortcut rows", BROWSER_CASE, () => {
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
});
