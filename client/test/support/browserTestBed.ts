/**
 * What every browser test file sets up before its tests: a connection to the run's chromium and a
 * page server over the run's page build, with the file's own extra routes.
 */
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
import { connectChromium } from "./browser";
import { startPageServer, type PageServer, type Route } from "./pageServer";

export async function openBrowserTestBed(routes: Readonly<Record<string, Route>> = {}): Promise<{ browser: Browser; server: PageServer }> {
    const server = await startPageServer(inject("builtPageDir"), routes);
    try {
        return { browser: await connectChromium(inject("chromiumEndpoint")), server };
    } catch (error: unknown) {
        await server.close();
        throw error;
    }
}

/** The test bed of one file: there from its first test, and in the hooks it registers after. */
export interface BrowserTestBed {
    readonly browser: Browser;
    readonly server: PageServer;
}

/**
 * Opens the test bed (with the file's extra routes) before the file's tests and closes its
 * connection and page server after them. Call it once at the file's top level.
 */
export function useBrowserTestBed(routes: Readonly<Record<string, Route>> = {}): BrowserTestBed {
    let opened: { browser: Browser; server: PageServer } | undefined;
    beforeAll(async () => {
        opened = await openBrowserTestBed(routes);
    }, 60_000);
    afterAll(async () => {
        await opened?.browser.close();
        await opened?.server.close();
    });
    const open = (): { browser: Browser; server: PageServer } => {
        if (opened === undefined) {
            throw new Error("the browser test bed is not open: read it inside a test or a later hook");
        }
        return opened;
    };
    return {
        get browser() {
            return open().browser;
        },
        get server() {
            return open().server;
        },
    };
}
