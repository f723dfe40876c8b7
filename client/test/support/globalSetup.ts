/**
 * Runs once before the browser test files: builds the page with the test harness entries into one
 * folder and starts one chromium. Each file connects to that chromium, serves the folder from a
 * page server of its own (with its own routes) and opens every page in a fresh context, so the
 * files stay independent while the build and the browser start are paid once.
 */
import { rmSync } from "node:fs";
import path from "node:path";
import type { BrowserServer } from "playwright-core";
import type { TestProject } from "vitest/node";
import { launchChromiumServer } from "./browser";
import { buildPage, CLIENT_DIR } from "./pageServer";

declare module "vitest" {
    export interface ProvidedContext {
        /** The page build shared by the browser test files. */
        builtPageDir: string;
        /** Where the shared chromium takes connections. */
        chromiumEndpoint: string;
    }
}

const SUPPORT_DIR = path.join(CLIENT_DIR, "test", "support");

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
    // The browser starts in its own process while the build runs here.
    const starting = launchChromiumServer();
    let builtPageDir: string;
    try {
        builtPageDir = buildPage({
            "harness.js": path.join(SUPPORT_DIR, "rendererHarness.ts"),
            "sheet-harness.js": path.join(SUPPORT_DIR, "settingsSheetHarness.ts"),
        });
    } catch (error: unknown) {
        // The build's failure is the one to report, whether or not the browser started.
        await starting.then(
            (chromium) => chromium.close(),
            () => undefined,
        );
        throw error;
    }
    let chromium: BrowserServer;
    try {
        chromium = await starting;
    } catch (error: unknown) {
        rmSync(builtPageDir, { recursive: true, force: true });
        throw error;
    }
    project.provide("builtPageDir", builtPageDir);
    project.provide("chromiumEndpoint", chromium.wsEndpoint());
    return async () => {
        try {
            await chromium.close();
        } finally {
            rmSync(builtPageDir, { recursive: true, force: true });
        }
    };
}
