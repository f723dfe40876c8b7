// The page's suggestion side in Debian's chromium against the real stand-in broker process on
// 127.0.0.1 with its offline mock provider: a consented session, a fired trigger, the streamed
// drafts and the grounded card painted by the page's renderer, and the timing receipts.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { collectPageErrors, connectChromium, screenshot } from "./support/browser";
import { findBrokerExecutable, startBroker, type RunningBroker } from "./support/brokerProcess";
import { startPageServer, type PageServer } from "./support/pageServer";
import {
    askSuggestionFixture,
    askTogether,
    bundleSuggestionFixture,
    fixtureReceipts,
    openSuggestionFixture,
    type FixtureDocument,
    type SuggestionFixture,
} from "./support/suggestionFixture";

const DOCS: FixtureDocument[] = [
    {
        docId: "help/reset-password.md",
        text: "# Resetting a password\n\nOpen Settings, then Security, then Reset password. The mail arrives within a minute.",
        uri: "file:///home/user/notes/help/reset-password.md",
    },
    { docId: "help/invoices.md", text: "# Invoices\n\nInvoices are under Billing, then History; each one can be exported." },
];

const executable = findBrokerExecutable();

let broker: RunningBroker | null = null;
let fixture: SuggestionFixture | null = null;
let server: PageServer | null = null;
let browser: Browser | null = null;

describe.skipIf(executable === null)("the suggestion pipeline in chromium against the stand-in broker", () => {
    beforeAll(async () => {
        broker = await startBroker(executable!);
        fixture = await bundleSuggestionFixture();
        server = await startPageServer(fixture.builtDir, fixture.routes);
        browser = await connectChromium(inject("chromiumEndpoint"));
    }, 60_000);

    afterAll(async () => {
        await browser?.close();
        await server?.close();
        fixture?.remove();
        await broker?.stop();
    });

    it("a question becomes streamed drafts and a grounded card, with a success receipt", async () => {
        const page = await browser!.newPage({ viewport: { width: 1280, height: 800 } });
        const errors = collectPageErrors(page);
        expect(await openSuggestionFixture(page, server!.origin, broker!.url, DOCS)).toEqual({ externalData: false });
        const trial = await askSuggestionFixture(page, "How do I reset my password? My card is 4111 1111 1111 1111.", 5_000);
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
        await openSuggestionFixture(page, server!.origin, broker!.url, DOCS);
        const [first, second] = await askTogether(page, [
            ["How do I reset my password?", 1_000],
            ["Where are my invoices?", 9_000],
        ]);
        expect(first!.error).toBeNull();
        expect(first!.suggestion).toBeNull();
        expect(second!.error).toBeNull();
        expect(second!.suggestion).toMatchObject({ source: "help/invoices.md" });
        expect(second!.receipts.map((receipt) => receipt.status)).toEqual(["success"]);
        expect((await fixtureReceipts(page)).map((receipt) => receipt.status)).toEqual(["superseded", "success"]);
        await page.close();
    }, 30_000);
});
