// The transcription section of the settings sheet on the built page in Debian's chromium, with the
// fake bridge: the options and lines of a loaded payload, the focus on opening, a refused model
// change with the sentence built from a fresh read, a change that stores "automatic", the capture
// state taking the section's controls away, and header reads whose stale answers are dropped.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage, putConsentAside, STARTUP_READY } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { idleNativeHandlers, sttSettingsPayload, type CommandHandler, type FakeBridge } from "./support/fakeBridge";

const POLL = { timeout: 15_000 };

const testBed = useBrowserTestBed();

function deferred<T = unknown>(): { promise: Promise<T>; resolve(value: T): void } {
    let resolve!: (value: T) => void;
    const promise = new Promise<T>((ok) => {
        resolve = ok;
    });
    return { promise, resolve };
}

async function openPage(
    handlers: Record<string, CommandHandler>,
    colorScheme: "dark" | "light" = "dark",
): Promise<{ page: Page; bridge: FakeBridge; errors: string[] }> {
    const opened = await newBridgedPage(
        testBed.browser,
        { ...idleNativeHandlers(), ...handlers },
        { viewport: { width: 1280, height: 900 }, colorScheme },
    );
    await opened.page.goto(`${testBed.server.origin}/index.html`);
    await opened.bridge.waitForLog(STARTUP_READY);
    await putConsentAside(opened.page);
    return opened;
}

async function openSection(page: Page): Promise<void> {
    await page.click("#stt-model-chip");
    await expect.poll(() => page.locator("#stt-settings-active").textContent(), POLL).toMatch(/^(Active|No local)/);
}

const text = (page: Page, id: string) => page.locator(`#${id}`).textContent();
const radios = (page: Page) =>
    page
        .locator('input[name="stt-model"]')
        .evaluateAll((inputs) =>
            (inputs as HTMLInputElement[]).map(
                (input) => `${input.value}${input.checked ? " checked" : ""}${input.disabled ? " disabled" : ""}`,
            ),
        );
const saved = (bridge: FakeBridge) =>
    bridge.calls.filter((call) => call.command === "save_stt_preferences").map((call) => call.args["preferences"]);

describe("transcription settings", () => {
    it("shows the models with badges and availability, the hardware, and focuses the active model", async () => {
        for (const colorScheme of ["dark", "light"] as const) {
            const { page, errors } = await openPage({}, colorScheme);
            await expect.poll(() => text(page, "stt-model-chip"), POLL).toBe("STT: Nemotron");
            await openSection(page);
            expect(await text(page, "kb-settings-lead")).toBe("Choose the local transcription model used by this Tessaline installation.");
            expect(await radios(page)).toEqual(["nemotron checked", "qwen", "parakeet disabled"]);
            expect(await page.locator(".stt-option-badge").allTextContents()).toEqual(["Recommended", "Pilot", "Pilot"]);
            expect(await text(page, "stt-availability-parakeet")).toBe("The installed model is unavailable.");
            expect(await text(page, "stt-settings-active")).toBe("Active: Nemotron.");
            expect(await text(page, "stt-settings-hardware")).toBe(
                "8 physical cores · 16 logical · 16.0 GB RAM · AVX2/FMA/F16C/BMI2 available. Core and RAM counts are shown for the pilot.",
            );
            // Stored "automatic" shows the recommended model: applying it again is allowed, resetting is not.
            expect(await page.locator("#stt-settings-apply").isEnabled()).toBe(true);
            expect(await page.locator("#stt-settings-reset").isDisabled()).toBe(true);
            await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value), POLL).toBe("nemotron");
            expect(await page.locator("#stt-settings-error").isVisible()).toBe(false);
            expect(errors).toEqual([]);
            await screenshot(page, `stt_settings_${colorScheme}`);
            await page.close();
        }
    });

    it("a refused activation shows the sentence from a fresh read, never the native text; the recommended model stores automatic", async () => {
        let active = "nemotron";
        let requested = "automatic";
        const activation = deferred<void>();
        let refuse = true;
        const { page, bridge } = await openPage({
            load_stt_settings: () => sttSettingsPayload({ active, requested }),
            save_stt_preferences: async (args) => {
                await activation.promise;
                if (refuse) {
                    throw new Error(
                        "The selected local transcription model could not be loaded. /opt/tessaline/stt/qwen/audiocpp.dll digest mismatch",
                    );
                }
                requested = String((args["preferences"] as Record<string, unknown>)["model"]);
                active = requested === "automatic" ? "nemotron" : requested;
                return sttSettingsPayload({ active, requested });
            },
        });
        await openSection(page);
        await page.check('input[name="stt-model"][value="qwen"]');
        await page.click("#stt-settings-apply");
        const loading = "Loading Qwen locally. First activation can take about a minute.";
        await expect.poll(() => text(page, "kb-settings-status"), POLL).toBe(loading);
        expect(await text(page, "stt-settings-action-hint")).toBe(loading);
        expect(await radios(page)).toEqual(["nemotron disabled", "qwen checked disabled", "parakeet disabled"]);
        expect(await page.locator("#stt-settings-apply").isDisabled()).toBe(true);
        await screenshot(page, "stt_settings_loading_dark");
        activation.resolve();

        const failure = "Qwen could not be activated. Nemotron remains active.";
        await expect.poll(() => text(page, "kb-settings-status"), POLL).toBe(failure);
        expect(await text(page, "stt-settings-error")).toBe(failure);
        expect(await radios(page)).toEqual(["nemotron checked", "qwen", "parakeet disabled"]);
        expect(await text(page, "stt-model-chip")).toBe("STT: Nemotron");
        expect(await page.locator("#kb-settings").textContent()).not.toContain("audiocpp");
        await screenshot(page, "stt_settings_refused_dark");

        refuse = false;
        await page.check('input[name="stt-model"][value="qwen"]');
        expect(await page.locator("#stt-settings-error").isVisible()).toBe(false);
        await page.click("#stt-settings-apply");
        await expect.poll(() => text(page, "kb-settings-status"), POLL).toBe("Transcription model saved. Active: Qwen.");
        expect(await text(page, "stt-model-chip")).toBe("STT: Qwen");
        // From a stored pilot model, both ways back to the recommended one store "automatic".
        await page.check('input[name="stt-model"][value="nemotron"]');
        await page.click("#stt-settings-apply");
        await expect.poll(() => text(page, "kb-settings-status"), POLL).toBe("Transcription model saved. Active: Nemotron.");
        expect(saved(bridge)).toEqual([{ model: "qwen" }, { model: "qwen" }, { model: "automatic" }]);
        await page.close();
    });

    it("while a read runs the hint shows its note; a failed read offers the retry", async () => {
        const gate = deferred<void>();
        let held = false;
        const { page } = await openPage({
            load_stt_settings: async () => {
                if (!held) {
                    return sttSettingsPayload();
                }
                await gate.promise;
                throw new Error("local model inspection did not finish");
            },
        });
        held = true;
        await page.click("#stt-model-chip");
        await expect.poll(() => text(page, "stt-settings-active"), POLL).toBe("Checking local models…");
        expect(await text(page, "stt-settings-action-hint")).toBe("Checking local transcription models.");
        expect(await text(page, "kb-settings-status")).toBe("Checking local transcription models.");
        gate.resolve();
        await expect.poll(() => text(page, "stt-settings-active"), POLL).toBe("Local model status unavailable.");
        expect(await text(page, "stt-settings-action-hint")).toBe("Close and reopen Settings to retry.");
        expect(await text(page, "stt-settings-error")).toBe(
            "Transcription settings could not be read: local model inspection did not finish",
        );
        await page.close();
    });

    it("names the engine of a session that runs on Whisper or in the cloud, in the chip and the section", async () => {
        let runningEngine: string | null = null;
        const { page, bridge } = await openPage({
            load_stt_settings: () => sttSettingsPayload({ active: null, runningEngine }),
        });
        await expect.poll(() => text(page, "stt-model-chip"), POLL).toBe("STT: Not active");
        runningEngine = "cloud";
        await bridge.emit("capture-state", { state: "running", failure: null });
        await expect.poll(() => text(page, "stt-model-chip"), POLL).toBe("STT: Cloud");
        runningEngine = "whisper";
        await page.click("#stt-model-chip");
        await expect
            .poll(() => text(page, "stt-settings-active"), POLL)
            .toBe("This session transcribes with Whisper; the model chosen here applies to the next session started without it.");
        expect(await text(page, "stt-model-chip")).toBe("STT: Whisper");
        await page.close();
    });

    it("fails closed when the re-read after a refused activation fails too", async () => {
        let reads = 0;
        const { page } = await openPage({
            load_stt_settings: () => {
                reads += 1;
                if (reads > 2) {
                    throw new Error("local model inspection did not finish: worker lost");
                }
                return sttSettingsPayload();
            },
            save_stt_preferences: () => {
                throw new Error("The paused model hand-off failed: engine gone. The previous model and preference remain active.");
            },
        });
        await openSection(page);
        await page.check('input[name="stt-model"][value="qwen"]');
        await page.click("#stt-settings-apply");
        await expect.poll(() => text(page, "kb-settings-status"), POLL).toBe("Qwen could not be activated. No local model is active.");
        expect(await text(page, "stt-model-chip")).toBe("STT: Not active");
        expect(await text(page, "stt-settings-active")).toBe("No local transcription model is active.");
        await page.close();
    });

    it("follows the capture state while open without a new read, and closes back to the chip", async () => {
        const { page, bridge } = await openPage({});
        await openSection(page);
        const reads = bridge.calls.filter((call) => call.command === "load_stt_settings").length;
        await bridge.emit("capture-state", { state: "running", failure: null });
        await expect.poll(() => text(page, "stt-settings-action-hint"), POLL).toBe("Pause to change.");
        expect(await radios(page)).toEqual(["nemotron checked disabled", "qwen disabled", "parakeet disabled"]);
        expect(await page.locator("#stt-settings-apply").isDisabled()).toBe(true);
        await bridge.emit("capture-state", { state: "paused", failure: null });
        await expect.poll(() => radios(page), POLL).toEqual(["nemotron checked", "qwen", "parakeet disabled"]);
        expect(bridge.calls.filter((call) => call.command === "load_stt_settings").length).toBe(reads);
        await page.keyboard.press("Escape");
        expect(await page.locator("#kb-settings").isVisible()).toBe(false);
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("stt-model-chip");
        expect(await page.locator("#stt-model-chip").getAttribute("aria-expanded")).toBe("false");
        await page.close();
    });

    it("drops a header read answered after a newer one, and one answered while the sheet is open", async () => {
        const held: Array<ReturnType<typeof deferred<unknown>>> = [];
        let hold = false;
        const { page, bridge } = await openPage({
            load_stt_settings: () => {
                if (!hold) {
                    return sttSettingsPayload();
                }
                const answer = deferred<unknown>();
                held.push(answer);
                return answer.promise;
            },
        });
        await expect.poll(() => text(page, "stt-model-chip"), POLL).toBe("STT: Nemotron");
        hold = true;
        await bridge.emit("capture-state", { state: "idle", failure: null });
        await bridge.emit("capture-state", { state: "idle", failure: null });
        await expect.poll(() => held.length, POLL).toBe(2);
        held[1]!.resolve(sttSettingsPayload({ active: "qwen" }));
        await expect.poll(() => text(page, "stt-model-chip"), POLL).toBe("STT: Qwen");
        held[0]!.resolve(sttSettingsPayload({ active: "parakeet" }));
        await page.waitForTimeout(300);
        expect(await text(page, "stt-model-chip")).toBe("STT: Qwen");

        // A background read that answers while the sheet is open repaints nothing.
        await bridge.emit("capture-state", { state: "idle", failure: null });
        await expect.poll(() => held.length, POLL).toBe(3);
        hold = false;
        await page.click("#stt-model-chip");
        await expect.poll(() => text(page, "stt-settings-active"), POLL).toBe("Active: Nemotron.");
        held[2]!.resolve(sttSettingsPayload({ active: "parakeet" }));
        await page.waitForTimeout(300);
        expect(await text(page, "stt-model-chip")).toBe("STT: Nemotron");
        await page.close();
    });
});
