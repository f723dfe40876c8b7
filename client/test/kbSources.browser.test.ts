// The knowledge sources in Debian's chromium with the fake bridge: adding a folder from the
// settings sheet, renaming, switching off, the two-step remove, and a save the native side
// refuses. The fake native side keeps the stored list and answers reads with a few notes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage, putConsentAside, STARTUP_READY } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { idleNativeHandlers, type CommandHandler, type FakeBridge } from "./support/fakeBridge";

const testBed = useBrowserTestBed();

interface Spec {
    readonly id: string;
    readonly label: string;
    readonly path: string;
    readonly enabled: boolean;
}

/** A native side with a stored list; `refuseSaves` makes every save fail. */
function knowledgeHandlers(state: { stored: Spec[]; refuseSaves: boolean; picks: string[] }): Record<string, CommandHandler> {
    return {
        ...idleNativeHandlers(),
        load_kb_sources: () => ({
            sources: state.stored,
            statuses: state.stored.map((s) => ({ id: s.id, label: s.label, path: s.path, available: true })),
            issues: [],
            path: "/home/u/.config/app.tessaline.desktop/sources.json",
        }),
        validate_kb_sources: (args) => (args["specs"] as Spec[]).map((s) => ({ id: s.id, label: s.label, path: s.path, available: true })),
        read_kb_source: (args) => {
            const spec = args["spec"] as Spec;
            return {
                id: spec.id,
                label: spec.label,
                path: spec.path,
                docs: [1, 2, 3].map((n) => ({ docId: `note${n}.md`, text: `# Note ${n}\nbody ${n}`, uri: `${spec.path}/note${n}.md` })),
                stats: {
                    filesIndexed: 3,
                    bytesIndexed: 30,
                    skippedFolders: 1,
                    skippedFiles: 0,
                    skippedSymlink: 0,
                    skippedTooLarge: 0,
                    skippedUnreadable: 0,
                    truncated: false,
                    elapsedMs: 1,
                },
            };
        },
        pick_kb_folder: () => {
            const path = state.picks.shift();
            return path === undefined ? null : { path, suggestedLabel: path.split("/").pop() };
        },
        save_kb_sources: (args) => {
            if (state.refuseSaves) {
                throw new Error("could not replace /home/u/.config/app.tessaline.desktop/sources.json: disk full");
            }
            state.stored = args["sources"] as Spec[];
            return null;
        },
    };
}

async function openPage(state: {
    stored: Spec[];
    refuseSaves: boolean;
    picks: string[];
}): Promise<{ page: Page; bridge: FakeBridge; errors: string[] }> {
    const opened = await newBridgedPage(testBed.browser, knowledgeHandlers(state), { viewport: { width: 1280, height: 800 } });
    await opened.page.goto(`${testBed.server.origin}/index.html`);
    await opened.bridge.waitForLog(STARTUP_READY);
    await putConsentAside(opened.page);
    return opened;
}

const savedIds = (bridge: FakeBridge): string[][] =>
    bridge.calls
        .filter((call) => call.command === "save_kb_sources")
        .map((call) => (call.args["sources"] as Spec[]).map((s) => `${s.id}:${s.label}:${s.enabled ? "on" : "off"}`));

describe("knowledge sources with the fake bridge", () => {
    it("adds a folder, renames it, switches it off and removes it in two steps", async () => {
        const state = { stored: [] as Spec[], refuseSaves: false, picks: ["/home/u/Support notes", "/home/u/support NOTES"] };
        const { page, bridge, errors } = await openPage(state);
        await expect.poll(() => page.locator("#kb-sources").textContent()).toBe("No knowledge base — add a folder");

        await page.locator("#kb-open").click();
        await expect.poll(() => page.locator("#kb-settings").isVisible()).toBe(true);
        await page.locator("#kb-settings-add").click();
        await bridge.waitForLog("knowledge rebuilt: Support notes (3 docs, weight 1) — ");
        await expect.poll(() => savedIds(bridge)).toEqual([["support-notes:Support notes:on"]]);
        // The keyboard stays in the sheet: "Add folder" has the focus again, and Escape closes.
        await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("kb-settings-add");
        const row = page.locator('#kb-settings-list .kb-row[data-id="support-notes"]');
        await expect.poll(() => row.locator(".kb-row-detail").textContent()).toBe("3 documents · 1 folder skipped");
        expect(await row.locator(".kb-row-detail").getAttribute("title")).toBe("1 by ignore rules");
        expect(await page.locator("#kb-settings-status").textContent()).toBe("1 source · 3 documents");
        await screenshot(page, "kb_sources_added");

        // Folder names are case-sensitive here: another writing of the name is another folder.
        await page.locator("#kb-settings-add").click();
        await bridge.waitForLog("knowledge rebuilt: Support notes (3 docs, weight 1) + support NOTES (3 docs, weight 1)");
        await expect.poll(() => savedIds(bridge).length).toBe(2);

        // A name another source uses is refused under the row, and nothing is stored.
        const name = row.locator(".kb-row-name");
        await name.fill("SUPPORT notes");
        await name.press("Enter");
        await expect.poll(() => row.locator(".kb-row-error").textContent()).toBe("Another source already uses that name.");
        expect(savedIds(bridge).length).toBe(2);

        await name.fill("Help desk");
        await name.press("Enter");
        await expect.poll(() => savedIds(bridge).length).toBe(3);
        expect(savedIds(bridge)[2]).toEqual(["support-notes:Help desk:on", "support-notes-2:support NOTES:on"]);
        await bridge.waitForLog("indexed 0 source(s), reused 2");

        await row.locator("[data-kb-toggle]").click();
        await expect.poll(() => savedIds(bridge).length).toBe(4);
        expect(savedIds(bridge)[3]![0]).toBe("support-notes:Help desk:off");
        await expect.poll(() => row.getAttribute("data-tone")).toBe("off");
        await bridge.waitForLog("(1 source(s) switched off, read but not retrieving)");

        const remove = row.locator("[data-kb-remove]");
        await remove.click();
        await expect.poll(() => row.locator("[data-kb-remove]").textContent()).toBe("Confirm remove");
        expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Confirm removing Help desk");
        expect(savedIds(bridge).length).toBe(4);
        await row.locator("[data-kb-remove]").click();
        await expect.poll(() => savedIds(bridge).length).toBe(5);
        expect(savedIds(bridge)[4]).toEqual(["support-notes-2:support NOTES:on"]);
        const released = bridge.calls.filter((call) => call.command === "save_kb_sources")[4]!.args["released"];
        expect(released).toEqual(["/home/u/Support notes"]);
        await expect.poll(() => page.locator("#kb-settings-list .kb-row").count()).toBe(1);
        await screenshot(page, "kb_sources_after_remove");
        expect(errors).toEqual([]);
        await page.close();
    });

    it("keeps the list as it was when a save is refused", async () => {
        const stored: Spec[] = [{ id: "faq", label: "FAQ", path: "/home/u/FAQ", enabled: true }];
        const state = { stored, refuseSaves: true, picks: [] as string[] };
        const { page, bridge } = await openPage(state);
        await bridge.waitForLog("knowledge rebuilt: FAQ (3 docs, weight 1)");
        await expect
            .poll(() => page.locator("#kb-sources").textContent())
            .toBe("FAQ · 3 documents · 1 folder skipped1 source · 3 documents");

        await page.locator("#kb-open").click();
        const row = page.locator('#kb-settings-list .kb-row[data-id="faq"]');
        await row.locator("[data-kb-toggle]").click();
        await bridge.waitForLog("source list not saved: could not replace");
        await expect.poll(() => page.locator("#kb-settings-status").textContent()).toBe("The change was not saved — nothing was altered");
        expect(await row.getAttribute("data-tone")).toBe("ok");
        expect(await row.locator("[data-kb-toggle]").getAttribute("aria-pressed")).toBe("true");
        expect(await page.locator("#kb-sources").textContent()).toContain("The change was not saved — nothing was altered");
        await screenshot(page, "kb_sources_save_refused");

        // Closing the sheet disarms a remove: opened again, the row offers the first step.
        await row.locator("[data-kb-remove]").click();
        await expect.poll(() => row.locator("[data-kb-remove]").textContent()).toBe("Confirm remove");
        await page.keyboard.press("Escape");
        await expect.poll(() => page.locator("#kb-settings").isVisible()).toBe(false);
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("kb-open");
        await page.locator("#kb-open").click();
        expect(await row.locator("[data-kb-remove]").textContent()).toBe("Remove");
        expect(bridge.calls.filter((call) => call.command === "save_kb_sources").length).toBe(1);
        await page.close();
    });
});
