#!/usr/bin/env node
// Bundles the page's entries into one output folder:
//   src/ui/main.ts  -> main.js, the page's one script: the shell and every module it uses,
//                      renderer included, so the window loads a single file
//   src/render.ts   -> render.js and render.d.ts (the browser demo entry's renderer, which it
//                      imports as "./render.js" instead of bundling a copy)
//   src/demo/       -> tessaline.js (the browser demo entry)
// Usage: node scripts/build.mjs [output-folder]; without an argument TSL_PAGE_OUT_DIR, else dist/.
// An entry whose source does not exist yet is skipped with a note; any real failure exits 1.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const clientDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const srcDir = path.join(clientDir, "src");
const outDir = path.resolve(process.argv[2] ?? process.env.TSL_PAGE_OUT_DIR ?? path.join(clientDir, "dist"));
const renderSource = path.join(srcDir, "render.ts");

function firstExisting(candidates) {
    return candidates.find((candidate) => existsSync(candidate));
}

const entries = [
    {
        name: "main.js",
        source: firstExisting([path.join(srcDir, "ui", "main.ts")]),
        expected: "src/ui/main.ts",
        bundlesRender: true,
    },
    { name: "render.js", source: firstExisting([renderSource]), expected: "src/render.ts", isRender: true },
    {
        name: "tessaline.js",
        source: firstExisting(["tessaline.ts", "main.ts", "index.ts"].map((file) => path.join(srcDir, "demo", file))),
        expected: "src/demo/tessaline.ts (or main.ts, index.ts)",
    },
];

// Resolves every import of src/render(.ts|.js) to the separately served "./render.js".
const renderAsSibling = {
    name: "render-as-sibling",
    setup(build) {
        build.onResolve({ filter: /render(\.[jt]s)?$/ }, (args) => {
            if (!args.path.startsWith(".")) {
                return undefined;
            }
            const target = path.resolve(args.resolveDir, args.path).replace(/\.[jt]s$/, "");
            return target === renderSource.replace(/\.ts$/, "") ? { path: "./render.js", external: true } : undefined;
        });
    },
};

async function bundle(entry) {
    await esbuild.build({
        entryPoints: [entry.source],
        outfile: path.join(outDir, entry.name),
        bundle: true,
        format: "esm",
        platform: "browser",
        target: "es2022",
        charset: "utf8",
        legalComments: "none",
        // Minified: the window parses the whole entry before the page's first command.
        minify: true,
        logLevel: "warning",
        plugins: entry.isRender || entry.bundlesRender ? [] : [renderAsSibling],
    });
}

function writeRenderDeclarations() {
    const scratch = mkdtempSync(path.join(tmpdir(), "tsl-render-dts-"));
    try {
        const tsc = path.join(clientDir, "node_modules", "typescript", "bin", "tsc");
        const result = spawnSync(
            process.execPath,
            [
                tsc,
                renderSource,
                "--declaration",
                "--emitDeclarationOnly",
                "--rootDir",
                srcDir,
                "--outDir",
                scratch,
                "--target",
                "ES2022",
                "--module",
                "ESNext",
                "--moduleResolution",
                "Bundler",
                "--lib",
                "ES2022,DOM,DOM.Iterable",
                "--strict",
                "--skipLibCheck",
                "--types",
                "node",
            ],
            { cwd: clientDir, stdio: "inherit" },
        );
        if (result.status !== 0) {
            throw new Error("tsc could not write render.d.ts");
        }
        copyFileSync(path.join(scratch, "render.d.ts"), path.join(outDir, "render.d.ts"));
    } finally {
        rmSync(scratch, { recursive: true, force: true });
    }
}

mkdirSync(outDir, { recursive: true });
let failed = false;
for (const entry of entries) {
    if (entry.source === undefined) {
        console.log(`[build] ${entry.name}: skipped, ${entry.expected} does not exist yet`);
        continue;
    }
    try {
        await bundle(entry);
        if (entry.isRender) {
            writeRenderDeclarations();
            console.log(`[build] render.d.ts: written`);
        }
        console.log(`[build] ${entry.name}: written from ${path.relative(clientDir, entry.source)}`);
    } catch (error) {
        failed = true;
        console.error(`[build] ${entry.name}: ${error instanceof Error ? error.message : String(error)}`);
    }
}
console.log(`[build] output folder: ${outDir}`);
process.exit(failed ? 1 : 0);
