// The settings sheet's frame over the real markup and styles in Debian's chromium: which buttons
// and sections show, aria-expanded, the lead sentences, the tab trap, Escape and the focus that
// returns to the opener, the shared status line and the file line.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { SheetHarness } from "./support/settingsSheetHarness";
import { collectPageErrors, screenshot } from "./support/browser";
import { useBrowserTestBed } from "./support/browserTestBed";
import { fixturePage } from "./support/pageServer";

declare const sheetHarness: SheetHarness;

const OPENERS = ["#provider-chip", "#stt-model-chip", "#hotkey-chip", "#kb-open"] as const;
const SECTIONS = ["#provider-settings", "#stt-settings", "#hotkey-settings", "#kb-settings-sources"] as const;

const testBed = useBrowserTestBed({ "/sheet.html": fixturePage("/sheet-harness.js") });

// Dark is the page's default scheme; playwright's own default is a light preference.
async function openFixture(sections: string, colorScheme: "dark" | "light" = "dark"): Promise<{ page: Page; errors: string[] }> {
    const page = await testBed.browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme });
    const errors = collectPageErrors(page);
    await page.goto(`${testBed.server.origin}/sheet.html?sections=${sections}`);
    await page.waitForFunction(() => "sheetHarness" in window);
    return { page, errors };
}

const focusedId = (page: Page): Promise<string> => page.evaluate(() => document.activeElement?.id ?? "");
const calls = (page: Page): Promise<string[]> => page.evaluate(() => [...sheetHarness.calls]);

async function visible(page: Page, selectors: readonly string[]): Promise<string[]> {
    const shown: string[] = [];
    for (const selector of selectors) {
        if (await page.locator(selector).isVisible()) {
            shown.push(selector);
        }
    }
    return shown;
}

async function expanded(page: Page): Promise<Array<string | null>> {
    return Promise.all(OPENERS.map((selector) => page.locator(selector).getAttribute("aria-expanded")));
}

describe("settings sheet", () => {
    it("offers only the registered sections: the others' buttons and elements stay hidden", async () => {
        const { page, errors } = await openFixture("transcription");
        expect(await visible(page, OPENERS)).toEqual(["#stt-model-chip"]);
        await page.click("#stt-model-chip");
        expect(await visible(page, SECTIONS)).toEqual(["#stt-settings"]);
        expect(errors).toEqual([]);
        await page.close();
    });

    it("opens at the button's section with its lead sentence and aria-expanded on that button only", async () => {
        const { page } = await openFixture("transcription,shortcuts,sources");
        expect(await page.locator("#kb-settings").isVisible()).toBe(false);
        await page.click("#hotkey-chip");
        expect(await page.locator("#kb-settings").isVisible()).toBe(true);
        expect(await visible(page, SECTIONS)).toEqual(["#hotkey-settings"]);
        expect(await page.locator("#kb-settings-lead").textContent()).toBe(
            "Choose the keys that control Tessaline while another app has focus.",
        );
        expect(await expanded(page)).toEqual(["false", "false", "true", "false"]);
        expect(await focusedId(page)).toBe("hotkey-settings-title");
        // Each section hears only its own opening; the frame shows the section's status line.
        expect(await calls(page)).toEqual([
            "shortcuts beforeOpen",
            "transcription otherSectionOpened shortcuts",
            "sources otherSectionOpened shortcuts",
            "shortcuts opened",
        ]);
        expect(await page.locator("#kb-settings-status").textContent()).toBe("shortcuts note");
        await page.keyboard.press("Escape");
        expect(await page.locator("#kb-settings").isVisible()).toBe(false);
        expect(await expanded(page)).toEqual(["false", "false", "false", "false"]);
        expect(await focusedId(page)).toBe("hotkey-chip");
        await page.close();
    });

    it("keeps Tab inside: heading to the first or last stop, wrap at both ends, one stop per radio group", async () => {
        const { page } = await openFixture("transcription,shortcuts");
        await page.click("#stt-model-chip");
        expect(await focusedId(page)).toBe("stt-settings-title");
        await page.keyboard.press("Shift+Tab");
        expect(await focusedId(page)).toBe("kb-settings-close");

        await page.locator("#stt-settings-title").focus();
        await page.keyboard.press("Tab");
        // The checked radio button is the first stop: the group's other buttons, the disabled
        // Apply and Use recommended buttons and the controls of the hidden sections are not stops.
        expect(await focusedId(page)).toBe("radio-qwen");
        await page.keyboard.press("Tab");
        expect(await focusedId(page)).toBe("kb-settings-close");
        await page.keyboard.press("Tab");
        expect(await focusedId(page)).toBe("radio-qwen");
        await page.keyboard.press("Shift+Tab");
        expect(await focusedId(page)).toBe("kb-settings-close");

        // WebKitGTK reports Shift+Tab with the key "Unidentified" and the code "Tab".
        const webkitShiftTab = (): Promise<void> =>
            page.evaluate(() => {
                const event = new KeyboardEvent("keydown", {
                    key: "Unidentified",
                    code: "Tab",
                    shiftKey: true,
                    bubbles: true,
                    cancelable: true,
                });
                document.activeElement!.dispatchEvent(event);
            });
        await page.locator("#radio-qwen").focus();
        await webkitShiftTab();
        expect(await focusedId(page)).toBe("kb-settings-close");
        await page.locator("#stt-settings-title").focus();
        await webkitShiftTab();
        expect(await focusedId(page)).toBe("kb-settings-close");

        // An enabled button joins the stops as soon as it is enabled.
        await page.evaluate(() => {
            (document.getElementById("stt-settings-apply") as HTMLButtonElement).disabled = false;
        });
        await page.locator("#radio-qwen").focus();
        await page.keyboard.press("Tab");
        expect(await focusedId(page)).toBe("stt-settings-apply");

        // Focus on an element that is not a stop (an option's label) goes to the first stop.
        await page.evaluate(() => (document.querySelector(".stt-option") as HTMLElement).focus());
        await page.keyboard.press("Tab");
        expect(await focusedId(page)).toBe("radio-qwen");
        await screenshot(page, "settings_sheet_frame_dark");

        // A focus dropped to the page's body (a control disabled while it works) re-enters the
        // sheet with Tab and Shift+Tab.
        await page.evaluate(() => (document.activeElement as HTMLElement).blur());
        await page.keyboard.press("Tab");
        expect(await focusedId(page)).toBe("radio-qwen");
        await page.evaluate(() => (document.activeElement as HTMLElement).blur());
        await page.keyboard.press("Shift+Tab");
        expect(await focusedId(page)).toBe("kb-settings-close");

        await page.click("#kb-settings-close");
        expect(await page.locator("#kb-settings").isVisible()).toBe(false);
        expect(await focusedId(page)).toBe("stt-model-chip");
        expect(await calls(page)).not.toContain("focusWithoutOpener");

        // An opener that is no longer shown (the header's buttons left with the full window)
        // gets no focus: the sheet hands it to the page's fallback instead.
        await page.click("#stt-model-chip");
        await page.evaluate(() => document.getElementById("kb")!.style.setProperty("display", "none"));
        await page.keyboard.press("Escape");
        expect(await page.locator("#kb-settings").isVisible()).toBe(false);
        expect(await focusedId(page)).not.toBe("stt-model-chip");
        expect(await calls(page)).toContain("focusWithoutOpener");
        await page.close();
    });

    it("closes with Escape from inside a shortcut input and tells every section it closed", async () => {
        const { page } = await openFixture("transcription,shortcuts,sources");
        await page.click("#hotkey-chip");
        await page.locator("#hotkey-pause-input").focus();
        await page.keyboard.press("Escape");
        expect(await page.evaluate(() => sheetHarness.isOpen())).toBe(false);
        expect(await focusedId(page)).toBe("hotkey-chip");
        // Escape closes it too when the focus was dropped to the page's body.
        await page.click("#hotkey-chip");
        await page.evaluate(() => (document.activeElement as HTMLElement).blur());
        await page.keyboard.press("Escape");
        expect(await page.evaluate(() => sheetHarness.isOpen())).toBe(false);
        expect(await focusedId(page)).toBe("hotkey-chip");
        const afterClose = (await calls(page)).slice(-4);
        expect(afterClose).toEqual(["transcription closed", "shortcuts closed", "sources closed", "kb renderKb"]);
        await page.close();
    });

    it("at Sources: the other sections hear of it before the heading takes the focus; status and file line", async () => {
        const { page } = await openFixture("transcription,sources");
        await page.click("#kb-open");
        expect(await calls(page)).toEqual(["sources beforeOpen", "transcription otherSectionOpened sources", "sources opened"]);
        expect(await page.evaluate(() => sheetHarness.focusAtOpened)).toEqual(["kb-settings-sources-title"]);
        expect(await page.locator("#kb-settings-status").textContent()).toBe("No knowledge base — add a folder");
        expect(await page.locator("#kb-settings-file").textContent()).toBe(
            "This run has no configuration file, so sources last until the window closes.",
        );
        await page.evaluate(() => {
            sheetHarness.setConfigPath("/home/ada/.config/tessaline/sources.json");
            sheetHarness.render("Added Manuals.");
        });
        expect(await page.locator("#kb-settings-status").textContent()).toBe("Added Manuals.");
        expect(await page.locator("#kb-settings-file").textContent()).toBe(
            "Stored in /home/ada/.config/tessaline/sources.json — paths and names only, never your documents. " +
                "Delete the file to start over.",
        );
        await page.close();
    });

    it("hands each capture state to the sections with where the sheet stands", async () => {
        const { page } = await openFixture("transcription,sources");
        await page.evaluate(() => sheetHarness.captureStateChanged("listening"));
        await page.click("#kb-open");
        await page.evaluate(() => sheetHarness.captureStateChanged("paused"));
        const routed = (await calls(page)).filter((call) => call.includes("captureStateChanged"));
        expect(routed).toEqual([
            "transcription captureStateChanged listening closed sources",
            "sources captureStateChanged listening closed sources",
            "transcription captureStateChanged paused open sources",
            "sources captureStateChanged paused open sources",
        ]);
        await page.close();
    });

    it("paints the same frame under a light system preference, in the light colours", async () => {
        // The frame's box and colours: the backdrop, the card, its heading, lead and Close button.
        const frameOf = async (scheme: "dark" | "light") => {
            const { page } = await openFixture("transcription", scheme);
            await page.click("#stt-model-chip");
            expect(await page.locator("#kb-settings").isVisible()).toBe(true);
            const frame = await page.evaluate(() => {
                const style = (id: string) => getComputedStyle(document.getElementById(id)!);
                const card = document.getElementById("sheet-card")!.getBoundingClientRect();
                return {
                    box: [card.x, card.y, card.width, card.height].map(Math.round),
                    backdrop: style("kb-settings").backgroundColor,
                    card: style("sheet-card").backgroundColor,
                    title: style("kb-settings-title").color,
                    lead: style("kb-settings-lead").color,
                    close: style("kb-settings-close").color,
                };
            });
            await screenshot(page, `settings_sheet_frame_${scheme}`);
            await page.close();
            return frame;
        };
        const dark = await frameOf("dark");
        const light = await frameOf("light");
        expect(light.box).toEqual(dark.box);
        expect(dark).toMatchObject({ backdrop: "rgba(11, 15, 20, 0.97)", card: "rgb(11, 15, 20)", title: "rgb(243, 246, 251)" });
        expect(light).toMatchObject({ backdrop: "rgba(246, 248, 251, 0.97)", card: "rgb(246, 248, 251)", title: "rgb(14, 22, 32)" });
        // Every colour of the frame follows the scheme.
        for (const key of ["lead", "close"] as const) {
            expect(light[key], key).not.toBe(dark[key]);
        }
    });
});
