/**
 * Debian's chromium driven by playwright-core (never a downloaded browser), with the launch flags
 * these machines need, and screenshots written to the build's artifacts folder.
 */
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium, type Browser, type BrowserServer, type LaunchOptions, type Page } from "playwright-core";
import { CLIENT_DIR } from "./pageServer";

export const CHROMIUM = "/usr/bin/chromium";
export const ARTIFACTS_DIR = process.env["TSL_ARTIFACTS_DIR"] ?? path.resolve(CLIENT_DIR, "..", "build", "artifacts");

const LAUNCH: LaunchOptions = {
    executablePath: CHROMIUM,
    headless: true,
    args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    ],
};

export function launchChromium(): Promise<Browser> {
    return chromium.launch(LAUNCH);
}

/** One chromium for several test files: each connects to its endpoint, on 127.0.0.1 only. */
export function launchChromiumServer(): Promise<BrowserServer> {
    return chromium.launchServer({ ...LAUNCH, host: "127.0.0.1" });
}

/** A connection of this test file to the chromium started by `launchChromiumServer`. */
export function connectChromium(wsEndpoint: string): Promise<Browser> {
    return chromium.connect(wsEndpoint);
}

/** Writes `<name>.png` under the artifacts folder and answers its path. */
export async function screenshot(page: Page, name: string): Promise<string> {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const file = path.join(ARTIFACTS_DIR, `${name}.png`);
    await page.screenshot({ path: file });
    return file;
}

// Chromium refuses bracketed IPv6 hosts in a CSP source list and says so on every load; the
// policy is the window's own (WebKit accepts them), so that one complaint is not a page error.
const CHROMIUM_IPV6_SOURCE_NOTE = /contains an invalid source: '(ws|http):\/\/\[::1\]:\*'/;

/** Console errors and CSP refusals of a page, collected from the moment it is opened. */
export function collectPageErrors(page: Page): string[] {
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(`pageerror: ${error.message}`));
    page.on("console", (message) => {
        if (message.type() === "error" && !CHROMIUM_IPV6_SOURCE_NOTE.test(message.text())) {
            errors.push(`console: ${message.text()}`);
        }
    });
    return errors;
}
