#!/usr/bin/env node
// Retrieval benchmark of the page, run by `make bench` through `npm run bench`. It prints figures
// and asserts nothing.
//
// Corpus: 10,000 synthetic passages of about 100 words (one chunk each) drawn with a Zipf-like
// word distribution from a fixed-seed generator, so every run sees the same text. Queries: 1,000
// texts shaped like the suggestion pipeline's (a spoken segment plus playbook expansion words).
// Our BM25 index is compared in the same run with MiniSearch from npm, given the same tokeniser.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os, { tmpdir } from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import MiniSearch from "minisearch";

const PASSAGES = 10_000;
const QUERIES = 1_000;
const K = 3;

const clientDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

/** Bundles the page modules the benchmark drives into a temporary ES module and imports it. */
async function loadPageModules() {
    const entry = [
        `export { Bm25Index } from ${JSON.stringify(path.join(clientDir, "src/kb/indexer.ts"))};`,
        `export { tokenize } from ${JSON.stringify(path.join(clientDir, "src/kb/tokenize.ts"))};`,
        `export { CompositeRetriever } from ${JSON.stringify(path.join(clientDir, "src/kb/compositeRetriever.ts"))};`,
    ].join("\n");
    const result = await esbuild.build({
        stdin: { contents: entry, resolveDir: clientDir, loader: "ts" },
        bundle: true,
        format: "esm",
        platform: "node",
        target: "node20",
        write: false,
    });
    const scratch = mkdtempSync(path.join(tmpdir(), "tsl-bench-"));
    const file = path.join(scratch, "page.mjs");
    writeFileSync(file, result.outputFiles[0].text);
    try {
        return await import(pathToFileURL(file).href);
    } finally {
        rmSync(scratch, { recursive: true, force: true });
    }
}

function generator(seed) {
    let state = seed >>> 0;
    return () => {
        // xorshift32: fast, fixed-seed, good enough for synthetic text.
        state ^= state << 13;
        state >>>= 0;
        state ^= state >>> 17;
        state ^= state << 5;
        state >>>= 0;
        return state / 4294967296;
    };
}

function makeCorpus() {
    const random = generator(20240611);
    // prettier-ignore
    const syllables = ["ka", "ro", "me", "ti", "lan", "ber", "sch", "ung", "der", "pro", "tek", "ver", "mo", "dul",
        "rech", "nung", "lie", "fer", "zu", "gang", "pass", "wort", "ser", "vice", "kon", "to", "an", "trag", "ex", "port"];
    const vocabulary = [];
    const seen = new Set();
    while (vocabulary.length < 6_000) {
        let word = "";
        const parts = 1 + Math.floor(random() * 3);
        for (let i = 0; i < parts; i += 1) {
            word += syllables[Math.floor(random() * syllables.length)];
        }
        if (!seen.has(word)) {
            seen.add(word);
            vocabulary.push(word);
        }
    }
    const stopwords = ["the", "and", "to", "of", "in", "is", "for", "die", "und", "der", "mit", "ist"];
    // Zipf-like: rank r drawn with probability about 1 / r; stop words make up a quarter of the text.
    const harmonic = vocabulary.map((_w, r) => 1 / (r + 1));
    const total = harmonic.reduce((a, b) => a + b, 0);
    const cumulative = [];
    let running = 0;
    for (const weight of harmonic) {
        running += weight / total;
        cumulative.push(running);
    }
    const word = () => {
        if (random() < 0.25) {
            return stopwords[Math.floor(random() * stopwords.length)];
        }
        const u = random();
        let lo = 0;
        let hi = cumulative.length - 1;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (cumulative[mid] < u) lo = mid + 1;
            else hi = mid;
        }
        return vocabulary[lo];
    };
    const sentence = (length) => Array.from({ length }, word).join(" ");
    const docs = Array.from({ length: PASSAGES }, (_v, i) => ({
        docId: `notes/section-${Math.floor(i / 100)}/passage-${i}.md`,
        text: `${sentence(90 + Math.floor(random() * 21))}.`,
        uri: `/home/user/notes/section-${Math.floor(i / 100)}/passage-${i}.md`,
    }));
    const expansion = "how fix solution steps lösung anleitung";
    const queries = Array.from({ length: QUERIES }, () => `${sentence(4 + Math.floor(random() * 9))} ${expansion}`);
    return { docs, queries };
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

/** Processor time of the calling (main) thread in ms: the one thread that runs the page's code. */
function threadCpuMs() {
    // The first field of schedstat is the thread's time on a processor in nanoseconds.
    return Number(readFileSync("/proc/thread-self/schedstat", "utf8").split(" ")[0]) / 1e6;
}

/** Wall-clock time and the main thread's processor time (garbage-collector helpers excluded). */
function time(run) {
    const cpuStart = threadCpuMs();
    const start = performance.now();
    const value = run();
    const ms = performance.now() - start;
    return { ms, cpuMs: threadCpuMs() - cpuStart, value };
}

/**
 * Index build times (first, median and best of the repeats), then one warm-up pass over the
 * queries that is not counted (the code is compiled by then), then `passCount` counted passes: the
 * median and best mean time per query, and the median main-thread processor time per query.
 */
function measure(build, search, docs, queries, repeats, passCount = 3) {
    const builds = [];
    const buildCpu = [];
    let index;
    for (let i = 0; i < repeats; i += 1) {
        const run = time(() => build(docs));
        builds.push(run.ms);
        buildCpu.push(run.cpuMs);
        index = run.value;
    }
    const pass = () =>
        time(() => {
            let found = 0;
            for (const query of queries) {
                found += search(index, query).length;
            }
            return found;
        });
    pass();
    let hits = 0;
    const passes = [];
    const passCpu = [];
    for (let counted = 0; counted < passCount; counted += 1) {
        const run = pass();
        passes.push(run.ms / queries.length);
        passCpu.push(run.cpuMs / queries.length);
        hits = run.value;
    }
    return {
        firstBuildMs: builds[0],
        medianBuildMs: median(builds),
        bestBuildMs: Math.min(...builds),
        medianBuildCpuMs: median(buildCpu),
        medianQueryMs: median(passes),
        bestQueryMs: Math.min(...passes),
        medianQueryCpuMs: median(passCpu),
        queries: queries.length,
        hits,
    };
}

const page = await loadPageModules();
const { docs, queries } = makeCorpus();
const words = docs.reduce((sum, doc) => sum + doc.text.split(" ").length, 0);
const chunks = page.Bm25Index.fromDocs(docs).size();

const ours = measure(
    (list) => page.Bm25Index.fromDocs(list),
    (index, query) => index.search(query, K),
    docs,
    queries,
    5,
);
// MiniSearch answers with every matching passage, sorted (tens of milliseconds per query here),
// so it gets every fifth query; ours is measured on the same subset twice, as the top-3 selection
// it does in the page and as the same full ranking MiniSearch does, for like-for-like lines.
const sample = queries.filter((_q, i) => i % 5 === 0);
const oursOnSample = measure(
    (list) => page.Bm25Index.fromDocs(list),
    (index, query) => index.search(query, K),
    docs,
    sample,
    1,
);
const oursFullRanking = measure(
    (list) => page.Bm25Index.fromDocs(list),
    (index, query) => index.search(query, docs.length).slice(0, K),
    docs,
    sample,
    1,
);
const miniSearch = measure(
    (list) => {
        const index = new MiniSearch({ idField: "docId", fields: ["text"], tokenize: page.tokenize, processTerm: (term) => term });
        index.addAll(list);
        return index;
    },
    (index, query) => index.search(query).slice(0, K),
    docs,
    sample,
    2,
);
const thirds = [0, 1, 2].map((part) => docs.filter((_d, i) => i % 3 === part));
const retriever = measure(
    () => new page.CompositeRetriever(thirds.map((list, i) => ({ id: `s${i}`, label: `Source ${i}`, weight: 1, docs: list }))),
    (index, query) => index.search(query, K),
    docs,
    queries,
    3,
);

const columns = [
    ["build ms", (r) => r.firstBuildMs],
    ["median ms", (r) => r.medianBuildMs],
    ["best ms", (r) => r.bestBuildMs],
    ["query µs", (r) => r.medianQueryMs * 1000],
    ["best µs", (r) => r.bestQueryMs * 1000],
    ["build cpu", (r) => r.medianBuildCpuMs],
    ["query cpu", (r) => r.medianQueryCpuMs * 1000],
    ["queries", (r) => r.queries],
];
const row = (name, result) =>
    name.padEnd(36) +
    columns
        .map(([title, value]) =>
            value(result)
                .toFixed(title === "queries" ? 0 : 1)
                .padStart(11),
        )
        .join("");
console.log(
    `[bench] corpus: ${docs.length} passages, ${words} words (${(words / docs.length).toFixed(1)} per passage), ` +
        `${chunks} chunks; ${queries.length} queries, top ${K}`,
);
console.log(
    `[bench] node ${process.version}, the page's code on one thread; load average ${os
        .loadavg()
        .map((v) => v.toFixed(1))
        .join(" ")} on ${os.cpus().length} cores`,
);
console.log("".padEnd(36) + columns.map(([title]) => title.padStart(11)).join(""));
console.log(row("Bm25Index (ours)", ours));
console.log(row("CompositeRetriever, 3 sources", retriever));
console.log(row("Bm25Index (ours), subset, top 3", oursOnSample));
console.log(row("Bm25Index (ours), subset, full rank", oursFullRanking));
console.log(row("MiniSearch 7, subset, full rank", miniSearch));
console.log("[bench] build/median/best ms: wall-clock index build; query/best µs: mean wall-clock per query");
console.log("[bench] (median and best of three passes after an uncounted warm-up pass);");
console.log("[bench] build cpu (ms) and query cpu (µs): median processor time of the main thread, less disturbed by other work");
console.log("[bench] goals: index < 500 ms, query < 1000 µs on average");
console.log(
    `[bench] hits returned: ours ${ours.hits}, retriever ${retriever.hits}, ours on the subset ${oursOnSample.hits} ` +
        `(full ranking ${oursFullRanking.hits}), MiniSearch ${miniSearch.hits}`,
);

// The suggestion latency benchmark drives a browser and the broker process; it runs on its own.
const suggestionBench = spawnSync(process.execPath, [path.join(clientDir, "scripts", "bench-suggestion.mjs")], { stdio: "inherit" });
if (suggestionBench.status !== 0) {
    console.log(`[bench] suggestion latency benchmark ended with status ${suggestionBench.status}`);
}
