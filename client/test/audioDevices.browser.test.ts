// The consent dialog's audio form on the built page in Debian's chromium, with the fake bridge:
// the device lists and their sentences, the save chain (one save at a time, a failed save and its
// retry), headset mode, the microphone check's phases with level events, and the fall-back notice.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { idleNativeHandlers, installFakeBridge, type CommandHandler, type FakeBridge } from "./support/fakeBridge";

const POLL = { timeout: 15_000 };

const testBed = useBrowserTestBed();

/** A promise the test settles by hand: a native command that answers when told. */
function deferred<T = unknown>(): { promise: Promise<T>; resolve(value: T): void; reject(error: Error): void } {
    let resolve!: (value: T) => void;
    let reject!: (error: Error) => void;
    const promise = new Promise<T>((ok, fail) => {
        resolve = ok;
        reject = fail;
    });
    return { promise, resolve, reject };
}

const DEVICES = [
    { name: "Microphone", kind: "input", isDefault: true, sampleRate: 48000 },
    { name: "USB Headset", kind: "input", isDefault: false, sampleRate: 44100 },
    { name: "Speakers", kind: "output", isDefault: true, sampleRate: 48000 },
];

function audioSettings(preferences: Record<string, unknown>, issue: string | null = null) {
    return { devices: DEVICES, preferences, issue, path: "/home/ada/.config/tessaline/settings.json" };
}

async function openConsent(
    handlers: Record<string, CommandHandler>,
    options: { colorScheme?: "dark" | "light"; query?: string } = {},
): Promise<{ page: Page; bridge: FakeBridge; errors: string[] }> {
    const { page, bridge, errors } = await newBridgedPage(
        testBed.browser,
        { ...idleNativeHandlers(), cloud_stt_available: () => false, ...handlers },
        { viewport: { width: 1280, height: 900 }, colorScheme: options.colorScheme ?? "dark" },
    );
    await page.goto(`${testBed.server.origin}/index.html${options.query ?? ""}`);
    // The markup's select is enabled before the page has read anything: wait for the read's paint.
    await expect.poll(() => page.locator("#audio-input-status").textContent(), POLL).toMatch(/^(Selected|Saved|Following|No) /);
    await expect.poll(() => page.locator("#audio-input-device").isEnabled(), POLL).toBe(true);
    return { page, bridge, errors };
}

const optionsOf = (page: Page, id: string) =>
    page.locator(`#${id} option`).evaluateAll((options) =>
        (options as HTMLOptionElement[]).map((option) => ({
            label: option.textContent,
            selected: option.selected,
            disabled: option.disabled,
        })),
    );
const text = (page: Page, id: string) => page.locator(`#${id}`).textContent();
const meter = (page: Page) => page.locator("#microphone-level").evaluate((element) => (element as HTMLMeterElement).value);
const saves = (bridge: FakeBridge) =>
    bridge.calls.filter((call) => call.command === "save_audio_preferences").map((call) => call.args["preferences"]);

describe("audio form on the consent dialog", () => {
    it("keeps an unavailable saved microphone selected and disabled, says what Start will use, and notes the settings file", async () => {
        for (const colorScheme of ["dark", "light"] as const) {
            const { page, errors } = await openConsent(
                {
                    list_audio_devices: () =>
                        audioSettings({ inputDevice: "Old Mic", outputDevice: null, headsetMode: true }, "settings.json was unreadable"),
                },
                { colorScheme },
            );
            expect(await optionsOf(page, "audio-input-device")).toEqual([
                { label: "Follow system default — Microphone", selected: false, disabled: false },
                { label: "Microphone — system default", selected: false, disabled: false },
                { label: "USB Headset", selected: false, disabled: false },
                { label: "Old Mic — unavailable", selected: true, disabled: true },
            ]);
            expect(await text(page, "audio-input-status")).toBe(
                "Saved microphone “Old Mic” is unavailable. Start will use system default “Microphone”.",
            );
            expect(await text(page, "audio-output-status")).toBe("Following system default output device: Speakers.");
            expect(await page.locator("#headset-mode").getAttribute("aria-pressed")).toBe("true");
            expect(await text(page, "headset-mode-state")).toBe("On");
            expect(await text(page, "audio-settings-file")).toBe(
                "Device choices and Headset mode are stored locally in /home/ada/.config/tessaline/settings.json. " +
                    "Delete it to restore system defaults and speaker mode. Settings note: settings.json was unreadable",
            );
            expect(await page.locator("#consent-start").isEnabled()).toBe(true);
            expect(errors).toEqual([]);
            await screenshot(page, `audio_form_unavailable_mic_${colorScheme}`);
            await page.close();
        }
    });

    it("keeps Start disabled and says so when the devices cannot be listed", async () => {
        const page = await testBed.browser.newPage({ viewport: { width: 1280, height: 900 } });
        const bridge = await installFakeBridge(page, {
            ...idleNativeHandlers(),
            list_audio_devices: () => {
                throw new Error("the sound server is gone");
            },
        });
        await page.goto(`${testBed.server.origin}/index.html`);
        await bridge.waitForLog("list_audio_devices failed: the sound server is gone");
        expect(await text(page, "audio-input-status")).toBe("Microphones could not be listed: the sound server is gone");
        expect(await text(page, "audio-output-status")).toBe("Start is unavailable until audio settings can be read.");
        expect(await text(page, "audio-settings-file")).toBe("Close and reopen Tessaline to retry the local audio settings check.");
        for (const id of ["consent-start", "audio-input-device", "headset-mode", "microphone-check"]) {
            expect(await page.locator(`#${id}`).isDisabled(), id).toBe(true);
        }
        await page.close();
    });

    it("saves each change in turn with the form disabled meanwhile; a failed save blocks Start until a retry succeeds", async () => {
        const pending: Array<ReturnType<typeof deferred<null>>> = [];
        const { page, bridge } = await openConsent({
            list_audio_devices: () => audioSettings({ inputDevice: null, outputDevice: null, headsetMode: false }),
            save_audio_preferences: () => {
                const answer = deferred<null>();
                pending.push(answer);
                return answer.promise;
            },
        });
        // As a user's choice does; selectOption would wait for the select it disabled to come back.
        await page.locator("#audio-input-device").evaluate((select) => {
            (select as HTMLSelectElement).value = "USB Headset";
            select.dispatchEvent(new Event("change", { bubbles: true }));
        });
        await expect.poll(() => pending.length, POLL).toBe(1);
        for (const id of ["audio-input-device", "audio-output-device", "headset-mode", "microphone-check", "consent-start"]) {
            expect(await page.locator(`#${id}`).isDisabled(), id).toBe(true);
        }
        expect(await text(page, "audio-input-status")).toBe("Selected microphone: USB Headset.");
        pending[0]!.reject(new Error("could not write /home/ada/.config/tessaline/settings.json: disk full"));
        await bridge.waitForLog("save_audio_preferences failed: could not write");
        expect(await text(page, "audio-input-status")).toBe(
            "Audio settings could not be saved: could not write /home/ada/.config/tessaline/settings.json: disk full",
        );
        await expect.poll(() => page.locator("#consent-start").isEnabled(), POLL).toBe(true);

        // Start flushes the chain: the failed save keeps the dialog open.
        await page.click("#consent-start");
        await expect.poll(() => page.locator("#consent-start").isEnabled(), POLL).toBe(true);
        expect(await page.locator("#consent").evaluate((dialog) => dialog.classList.contains("visible"))).toBe(true);
        expect(bridge.calls.some((call) => call.command === "start_capture")).toBe(false);

        // The next change, by keyboard, saves its own moment's values, and its success lets Start
        // through; the toggle, disabled while its save ran, has the focus back.
        await page.locator("#headset-mode").focus();
        await page.keyboard.press("Space");
        await expect.poll(() => pending.length, POLL).toBe(2);
        expect(await page.locator("#headset-mode").getAttribute("aria-pressed")).toBe("true");
        pending[1]!.resolve(null);
        await bridge.waitForLog("audio preferences saved");
        await expect.poll(() => page.evaluate(() => document.activeElement?.id), POLL).toBe("headset-mode");
        expect(saves(bridge)).toEqual([
            { inputDevice: "USB Headset", outputDevice: null, headsetMode: false },
            { inputDevice: "USB Headset", outputDevice: null, headsetMode: true },
        ]);
        await page.click("#consent-start");
        await expect.poll(() => bridge.calls.some((call) => call.command === "start_capture"), POLL).toBe(true);
        await page.close();
    });

    it("runs the three-second check: running with live levels, success with the device, an error with its retry label", async () => {
        let check = deferred<unknown>();
        const { page, bridge } = await openConsent({ check_microphone_level: () => check.promise });
        expect(await text(page, "microphone-check-status")).toBe("The check stays on this device and does not start a call session.");
        // A level outside a check changes nothing.
        await bridge.emit("microphone-level", 0.1);
        expect(await meter(page)).toBe(0);

        // Started from the keyboard: the button keeps the focus and its width while it is unusable.
        const width = (): Promise<number> => page.locator("#microphone-check").evaluate((button) => button.getBoundingClientRect().width);
        const idleWidth = await width();
        await page.locator("#microphone-check").focus();
        await page.keyboard.press("Enter");
        await expect.poll(() => text(page, "microphone-check"), POLL).toBe("Testing microphone…");
        expect(await text(page, "microphone-check-status")).toBe(
            "Checking microphone for three seconds on this device. No call session has started.",
        );
        expect(await page.locator("#consent-start").isDisabled()).toBe(true);
        expect(await page.locator("#microphone-check").isDisabled()).toBe(true);
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("microphone-check");
        expect(await width()).toBe(idleWidth);
        await bridge.emit("microphone-level", 0.1);
        expect(await meter(page)).toBeCloseTo(0.8667, 3);
        await bridge.emit("microphone-level", "loud");
        expect(await meter(page)).toBeCloseTo(0.8667, 3);
        await bridge.emit("microphone-level", 0.01);
        expect(await meter(page)).toBeCloseTo(0.5333, 3);
        await screenshot(page, "audio_form_check_running_dark");
        // The native side closes every check with a level of 0; the meter holds the one before it.
        await bridge.emit("microphone-level", 0);
        check.resolve({ kind: "input", requestedName: null, selectedName: "Microphone", fellBack: false, usedDefault: true });
        await expect
            .poll(() => text(page, "microphone-check-status"), POLL)
            .toBe("Using microphone “Microphone”. Microphone check complete.");
        expect(await text(page, "microphone-check")).toBe("Test microphone (3 seconds)");
        expect(await meter(page)).toBeCloseTo(0.5333, 3);
        // A check that did not fall back shows no notice.
        expect(await page.locator("#audio-device-notice").isVisible()).toBe(false);

        check = deferred<unknown>();
        await page.click("#microphone-check");
        check.reject(new Error("a microphone check is already running"));
        await bridge.waitForLog("check_microphone_level failed: a microphone check is already running");
        await expect.poll(() => text(page, "microphone-check"), POLL).toBe("Try microphone again (3 seconds)");
        expect(await text(page, "microphone-check-status")).toBe("Microphone check could not run: a microphone check is already running");
        expect(await meter(page)).toBe(0);
        expect(await width()).toBe(idleWidth);
        await page.close();
    });

    it("shows a fall-back notice and replaces it, never removes it, when the kind later opens as asked", async () => {
        const { page, bridge } = await openConsent({});
        await bridge.emit("audio-device-selection", {
            kind: "output",
            requestedName: "Speakers",
            selectedName: "Speakers",
            fellBack: false,
            usedDefault: false,
        });
        expect(await page.locator("#audio-device-notice").isVisible()).toBe(false);
        await bridge.emit("audio-device-selection", {
            kind: "input",
            requestedName: "USB Headset",
            selectedName: "Microphone",
            fellBack: true,
            usedDefault: true,
        });
        expect(await text(page, "audio-device-notice")).toBe(
            "Saved microphone “USB Headset” is unavailable. Using system default “Microphone”. Reconnect it and start a new session to try again.",
        );
        await bridge.emit("audio-device-selection", {
            kind: "input",
            requestedName: "USB Headset",
            selectedName: "USB Headset",
            fellBack: false,
            usedDefault: false,
        });
        expect(await text(page, "audio-device-notice")).toBe("Using microphone “USB Headset”.");
        await page.close();
    });

    it("offers no headset toggle in the HUD playbook but still sends the saved value", async () => {
        const { page, bridge } = await openConsent(
            { list_audio_devices: () => audioSettings({ inputDevice: null, outputDevice: null, headsetMode: true }) },
            { query: "?playbook=hud" },
        );
        expect(await page.locator("#headset-mode-field").isVisible()).toBe(false);
        await page.selectOption("#audio-output-device", "Speakers");
        await bridge.waitForLog("audio preferences saved");
        expect(saves(bridge)).toEqual([{ inputDevice: null, outputDevice: "Speakers", headsetMode: true }]);
        await page.close();
    });
});
