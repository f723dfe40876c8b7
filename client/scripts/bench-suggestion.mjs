#!/usr/bin/env node
// Suggestion latency benchmark of the page, run by `npm run bench` after the retrieval benchmark.
// It prints figures and asserts nothing.
//
// The page's pipeline runs in Debian's chromium against the stand-in broker process on 127.0.0.1
// with the offline mock provider. Each trial fires a question segment and measures, on the page's
// clock, from the fired trigger to the first suggestion delta received (the timing receipt's
// trigger-to-dispatch plus dispatch-to-first-frame) and to that delta painted (the second
// animation frame after it went into the DOM). Trials run one after another, so none supersedes
// another.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";

const WARM_UP = 3;
const TRIALS = 40;
const clientDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const supportDir = path.join(clientDir, "test", "support");

/**
 * Bundles the node-side test helpers into a module beside node_modules (so its externals resolve)
 * and imports it. The helpers find the client folder from their own location, which is kept.
 */
async function loadHelpers() {
    const entry = ["brokerProcess.ts", "browser.ts", "pageServer.ts", "suggestionFixture.ts"]
        .map((file) => `export * from ${JSON.stringify(path.join(supportDir, file))};`)
        .join("\n");
    const result = await esbuild.build({
        stdin: { contents: entry, resolveDir: clientDir, loader: "ts" },
        bundle: true,
        format: "esm",
        platform: "node",
        target: "node20",
        external: ["playwright-core", "esbuild"],
        define: { "import.meta.url": JSON.stringify(pathToFileURL(path.join(supportDir, "bundle.ts")).href) },
        write: false,
    });
    const cache = path.join(clientDir, "node_modules", ".cache");
    mkdirSync(cache, { recursive: true });
    const scratch = mkdtempSync(path.join(cache, "tsl-bench-suggestion-"));
    const file = path.join(scratch, "helpers.mjs");
    writeFileSync(file, result.outputFiles[0].text);
    try {
        return await import(pathToFileURL(file).href);
    } finally {
        rmSync(scratch, { recursive: true, force: true });
    }
}

function percentile(values, p) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const DOCS = [
    { docId: "help/reset-password.md", text: "# Resetting a password\n\nOpen Settings, then Security, then Reset password." },
    { docId: "help/invoices.md", text: "# Invoices\n\nInvoices are under Billing, then History; each one can be exported." },
    { docId: "help/export.md", text: "# Exporting data\n\nUse Settings, then Data, then Export to download a copy." },
];
const QUESTIONS = ["How do I reset my password?", "Where are my invoices?", "How do I export my data?"];

const helpers = await loadHelpers();
const executable = helpers.findBrokerExecutable();
if (executable === null) {
    console.log("[bench] suggestion latency: skipped, no broker/Tessaline.Backend.exe in the build tree (build it first)");
    process.exit(0);
}
const received = [];
const painted = [];
const confirmed = [];
const finals = [];
let failures = 0;
// Whatever step fails, what the earlier ones started or wrote goes away again.
const broker = await helpers.startBroker(executable);
let fixture = null;
let server = null;
let browser = null;
try {
    fixture = await helpers.bundleSuggestionFixture();
    server = await helpers.startPageServer(fixture.builtDir, fixture.routes);
    browser = await helpers.launchChromium();
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await helpers.openSuggestionFixture(page, server.origin, broker.url, DOCS);
    for (let i = 0; i < WARM_UP + TRIALS; i += 1) {
        // Ten seconds apart on the session timeline, beyond the playbook's cooldown.
        const trial = await helpers.askSuggestionFixture(page, QUESTIONS[i % QUESTIONS.length], 10_000 * (i + 1));
        const receipt = trial.receipts[0];
        if (trial.error !== null || receipt === undefined || trial.firstDraftPaintMs === null) {
            failures += 1;
            continue;
        }
        if (i < WARM_UP) {
            continue;
        }
        const stages = receipt.stages;
        received.push(stages.triggerToDispatchMs + stages.dispatchToFirstFrameMs);
        painted.push(trial.firstDraftPaintMs - trial.triggerAtMs);
        if (stages.triggerToVisibleMs !== null) {
            confirmed.push(stages.triggerToVisibleMs);
        }
        finals.push(stages.dispatchToFinalMs);
    }
} finally {
    await browser?.close();
    await server?.close();
    fixture?.remove();
    await broker.stop();
}

const row = (name, values) =>
    name.padEnd(44) +
    [50, 90].map((p) => percentile(values, p).toFixed(1).padStart(10)).join("") +
    Math.min(...values)
        .toFixed(1)
        .padStart(10) +
    Math.max(...values)
        .toFixed(1)
        .padStart(10) +
    String(values.length).padStart(8);
console.log(`[bench] suggestion latency: chromium against the stand-in broker (mock provider), ${TRIALS} trials after ${WARM_UP} warm-up`);
console.log(
    `[bench] load average ${os
        .loadavg()
        .map((v) => v.toFixed(1))
        .join(" ")} on ${os.cpus().length} cores; failed trials: ${failures}`,
);
if (painted.length === 0) {
    console.log("[bench] no trial produced a painted delta");
    process.exit(0);
}
console.log("".padEnd(44) + ["median ms", "p90 ms", "min ms", "max ms"].map((t) => t.padStart(10)).join("") + "trials".padStart(8));
console.log(row("trigger -> first delta received", received));
console.log(row("trigger -> first delta painted", painted));
console.log(row("trigger -> paint confirmed by the renderer", confirmed));
console.log(row("dispatch -> final answer received", finals));
console.log("[bench] goal: trigger -> first delta painted < 150 ms at the median");
