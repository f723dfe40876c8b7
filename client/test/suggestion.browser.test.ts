// The page's suggestion side in Debian's chromium against the real stand-in broker process on
// 127.0.0.1 with its offline mock provider: a consented session, a fired trigger, the streamed
// drafts and the grounded card painted by the page's renderer, and the timing receipts.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import * as esbuild from "esbuild";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FixtureDocument, Trial } from "./fixtures/suggestionPage";
import { collectPageErrors, launchChromium, screenshot } from "./support/browser";
import { findBrokerExecutable, startBroker, type RunningBroker } from "./support/brokerProcess";
import { CLIENT_DIR, fixturePage, startPageServer, type PageServer } from "./support/pageServer";

const DOCS: FixtureDocument[] = [
    {
        docId: "help/reset-password.md",
        text: "# Resetting a password\n\nOpen Settings, then Security, then Reset password. The mail arrives within a minute.",
        uri: "file:///home/user/notes/help/reset-password.md",
    },
    { docId: "help/invoices.md", text: "# Invoices\n\nInvoices are under Billing, then History; each one can be exported." },
];

const executable = findBrokerExecutable();

/** Bundles the fixture module into a fresh folder that the page server serves beside src/ui. */
async function bundleFixture(): Promise<string> {
    const out = mkdtempSync(path.join(tmpdir(), "tsl-suggest-page-"));
    await esbuild.build({
        entryPoints: [path.join(CLIENT_DIR, "test", "fixtures", "suggestionPage.ts")],
        outfile: path.join(out, "suggestionPage.js"),
        bundle: true,
        format: "esm",
        platform: "browser",
        target: "es2022",
        logLevel: "warning",
    });
    return out;
}

async function openFixture(page: Page, url: string): Promise<{ externalData: boolean }> {
    await page.goto(`${serverOrigin()}/suggestion.html`);
    await page.waitForFunction(() => "suggestionFixture" in globalThis);
    return page.evaluate(
        ([brokerUrl, docs]) =>
            (globalThis as unknown as { suggestionFixture: { open(u: string, d: unknown): Promise<{ externalData: boolean }> } })
                .suggestionFixture.open(brokerUrl, docs),
        [url, DOCS] as const,
    );
}

function ask(page: Page, text: string, tEndMs: number): Promise<Trial> {
    return page.evaluate(
        ([question, end]) =>
            (globalThis as unknown as { suggestionFixture: { ask(t: string, e: number): Promise<Trial> } }).suggestionFixture.ask(
                question,
                end,
            ),
        [text, tEndMs] as const,
    );
}

let broker: RunningBroker | null = null;
let server: PageServer | null = null;
let browser: Browser | null = null;
const serverOrigin = (): string => server!.origin;

describe.skipIf(executable === null)("the suggestion pipeline in chromium against the stand-in broker", () => {
    beforeAll(async () => {
        broker = await startBroker(executable!);
        server = await startPageServer(await bundleFixture(), { "/suggestion.html": fixturePage("/suggestionPage.js") });
        browser = await launchChromium();
    }, 60_000);

    afterAll(async () => {
        await browser?.close();
        await server?.close();
        await broker?.stop();
    });

    it("a question becomes streamed drafts and a grounded card, with a success receipt", async () => {
        const page = await browser!.newPage({ viewport: { width: 1280, height: 800 } });
        const errors = collectPageErrors(page);
        expect(await openFixture(page, broker!.url)).toEqual({ externalData: false });
        const trial = await ask(page, "How do I reset my password? My card is 4111 1111 1111 1111.", 5_000);
        await screenshot(page, "suggestion-pipeline-broker");
        expect(trial.error).toBeNull();
        expect(trial.drafts).toBeGreaterThan(1);
        expect(trial.firstDraftPaintMs).toBeGreaterThan(trial.triggerAtMs);
        expect(trial.firstDraftText).toMatch(/^\[Help\] /);
        expect(trial.suggestion).toMatchObject({ type: "answer", source: "help/reset-password.md", ttlMs: 20_000 });
        expect(trial.suggestion!.text).toContain("Reset password");
        expect(trial.origin).toEqual({
            label: "Help",
            fileName: "reset-password.md",
            path: "help/reset-password.md",
            uri: "file:///home/user/notes/help/reset-password.md",
        });
        expect(trial.cardText).toContain("Reset password");
        expect(trial.receipts).toHaveLength(1);
        const [receipt] = trial.receipts;
        expect(receipt!.traceId).toMatch(/^[0-9a-f]{32}$/);
        expect(receipt!.status).toBe("success");
        expect(receipt!.stages.dispatchToFirstFrameMs).toBeGreaterThanOrEqual(0);
        expect(receipt!.stages.triggerToVisibleMs).toBeGreaterThan(0);
        expect(errors).toEqual([]);
        // The broker never writes the conversation or the passages to its diagnostics.
        expect(broker!.diagnostics.join("\n")).not.toMatch(/reset my password|4111|Open Settings/);
        await page.close();
    }, 30_000);

    it("a newer trigger supersedes the streaming request on the real broker", async () => {
        const page = await browser!.newPage();
        await openFixture(page, broker!.url);
        const [first, second] = await page.evaluate(() => {
            const fixture = (globalThis as unknown as { suggestionFixture: { ask(t: string, e: number): Promise<unknown> } })
                .suggestionFixture;
            return Promise.all([fixture.ask("How do I reset my password?", 1_000), fixture.ask("Why is my invoice missing?", 9_000)]);
        }) as [Trial, Trial];
        expect(first.error).toBeNull();
        expect(first.receipts.map((r) => r.status)).toContain("superseded");
        expect(second.error).toBeNull();
        expect(second.suggestion).not.toBeNull();
        expect(second.receipts.map((r) => r.status)).toContain("success");
        await page.close();
    }, 30_000);
});
