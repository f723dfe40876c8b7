/**
 * What every browser test file sets up before its tests: a connection to the run's chromium and a
 * page server over the run's page build, with the file's own extra routes.
 */
import type { Browser } from "playwright-core";
import { inject } from "vitest";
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
