/**
 * A fresh page for the desktop entry, as most browser tests open it: in its own context, with its
 * errors collected and the fake bridge installed before the test navigates.
 */
import type { Browser, BrowserContextOptions, Page } from "playwright-core";
import { expect } from "vitest";
import { collectPageErrors } from "./browser";
import { installFakeBridge, type CommandHandler, type FakeBridge } from "./fakeBridge";

export interface BridgedPage {
    readonly page: Page;
    readonly bridge: FakeBridge;
    readonly errors: string[];
}

export async function newBridgedPage(
    browser: Browser,
    handlers: Record<string, CommandHandler>,
    options: BrowserContextOptions = {},
): Promise<BridgedPage> {
    const page = await browser.newPage(options);
    const errors = collectPageErrors(page);
    const bridge = await installFakeBridge(page, handlers);
    return { page, bridge, errors };
}

/** The log line of the page's first capture-state query: its start-up reads are done. */
export const STARTUP_READY = "capture state: ready (startup query)";

/**
 * The consent dialog covers the header: once Start is usable it is put aside, so the header's
 * buttons are reached as between two sessions.
 */
export async function putConsentAside(page: Page): Promise<void> {
    await expect.poll(() => page.locator("#consent-start").isEnabled()).toBe(true);
    await page.evaluate(() => document.getElementById("consent")!.classList.remove("visible"));
}
