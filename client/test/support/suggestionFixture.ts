/**
 * Node-side driver of the suggestion fixture page (test/fixtures/suggestionPage.ts): bundles it
 * for the browser and calls its `open` and `ask` inside a page. Shared by the browser test and
 * the page benchmark.
 */
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import * as esbuild from "esbuild";
import type { Page } from "playwright-core";
import type { FixtureDocument, Trial } from "../fixtures/suggestionPage";
import type { TimingReceipt } from "../../src/suggest/brokerFrames";
import { CLIENT_DIR, fixturePage, type Route } from "./pageServer";

export type { FixtureDocument, Trial };

export const FIXTURE_PAGE_PATH = "/suggestion.html";
const FIXTURE_MODULE = "suggestionPage.js";

export interface SuggestionFixture {
    builtDir: string;
    routes: Record<string, Route>;
    /** Removes the bundle's folder. */
    remove(): void;
}

/**
 * Bundles the fixture into a fresh folder to serve beside src/ui, with the route of its page. The
 * caller removes the folder when done; a bundle that fails removes it here.
 */
export async function bundleSuggestionFixture(): Promise<SuggestionFixture> {
    const builtDir = mkdtempSync(path.join(tmpdir(), "tsl-suggest-page-"));
    const remove = (): void => rmSync(builtDir, { recursive: true, force: true });
    try {
        await esbuild.build({
            entryPoints: [path.join(CLIENT_DIR, "test", "fixtures", "suggestionPage.ts")],
            outfile: path.join(builtDir, FIXTURE_MODULE),
            bundle: true,
            format: "esm",
            platform: "browser",
            target: "es2022",
            logLevel: "warning",
        });
    } catch (error: unknown) {
        remove();
        throw error;
    }
    return { builtDir, routes: { [FIXTURE_PAGE_PATH]: fixturePage(`/${FIXTURE_MODULE}`) }, remove };
}

interface FixtureApi {
    open(url: string, docs: readonly FixtureDocument[]): Promise<{ externalData: boolean }>;
    ask(text: string, tEndMs: number): Promise<Trial>;
    receipts(): TimingReceipt[];
}

/** Loads the fixture page from `origin` and connects it to the broker at `brokerUrl`. */
export async function openSuggestionFixture(
    page: Page,
    origin: string,
    brokerUrl: string,
    docs: readonly FixtureDocument[],
): Promise<{ externalData: boolean }> {
    await page.goto(`${origin}${FIXTURE_PAGE_PATH}`);
    await page.waitForFunction(() => "suggestionFixture" in globalThis);
    return page.evaluate(
        ([url, documents]) => (globalThis as unknown as { suggestionFixture: FixtureApi }).suggestionFixture.open(url, documents),
        [brokerUrl, docs] as const,
    );
}

/** Fires one question of the other speaker ending at `tEndMs` and waits for its outcome. */
export function askSuggestionFixture(page: Page, text: string, tEndMs: number): Promise<Trial> {
    return page.evaluate(
        ([question, end]) => (globalThis as unknown as { suggestionFixture: FixtureApi }).suggestionFixture.ask(question, end),
        [text, tEndMs] as const,
    );
}

/** Fires several questions at once, without waiting for one before the next. */
export function askTogether(page: Page, questions: readonly (readonly [string, number])[]): Promise<Trial[]> {
    return page.evaluate(
        (list) =>
            Promise.all(
                list.map(([text, end]) => (globalThis as unknown as { suggestionFixture: FixtureApi }).suggestionFixture.ask(text, end)),
            ),
        questions,
    );
}

/** Every receipt the page's pipeline has handed to the engine so far, in order. */
export function fixtureReceipts(page: Page): Promise<TimingReceipt[]> {
    return page.evaluate(() => (globalThis as unknown as { suggestionFixture: FixtureApi }).suggestionFixture.receipts());
}
