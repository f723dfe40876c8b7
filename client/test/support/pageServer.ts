/**
 * Serves the built page over 127.0.0.1 the way the desktop host does: the files of src/ui plus the
 * page build's outputs, every response under the window's content security policy, which lets
 * scripts come from the page's own origin only (no inline script runs). Extra routes (the demo's
 * event stream, a test's own fixture page) are plain request handlers.
 */
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const CLIENT_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const UI_DIR = path.join(CLIENT_DIR, "src", "ui");

/** The window's policy as configured, before the host adds its script hashes. */
export const CONFIGURED_CSP =
    "default-src 'self'; connect-src 'self' ws://localhost:* ws://127.0.0.1:* ws://[::1]:* " +
    "http://localhost:* http://127.0.0.1:* http://[::1]:*";

const CONTENT_TYPES: Readonly<Record<string, string>> = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".ts": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".txt": "text/plain; charset=utf-8",
};

/**
 * The page build into a fresh folder, with extra entries bundled beside it (name -> source). The
 * caller removes the folder when done; a build that fails removes it here.
 */
export function buildPage(extraEntries: Readonly<Record<string, string>> = {}): string {
    const out = mkdtempSync(path.join(tmpdir(), "tsl-page-"));
    try {
        const build = spawnSync(process.execPath, [path.join(CLIENT_DIR, "scripts", "build.mjs"), out], {
            cwd: CLIENT_DIR,
            encoding: "utf8",
        });
        if (build.status !== 0) {
            throw new Error(`the page build failed:\n${build.stdout}\n${build.stderr}`);
        }
        for (const [name, source] of Object.entries(extraEntries)) {
            const esbuild = path.join(CLIENT_DIR, "node_modules", ".bin", "esbuild");
            const extra = spawnSync(
                esbuild,
                [source, "--bundle", "--format=esm", "--target=es2022", `--outfile=${path.join(out, name)}`, "--log-level=warning"],
                { cwd: CLIENT_DIR, encoding: "utf8" },
            );
            if (extra.status !== 0) {
                throw new Error(`bundling ${source} failed:\n${extra.stderr}`);
            }
        }
    } catch (error: unknown) {
        rmSync(out, { recursive: true, force: true });
        throw error;
    }
    return out;
}

/** The window's policy as the host serves it to the page. */
export const SERVED_CSP = `${CONFIGURED_CSP}; script-src 'self'`;

export type Route = (request: IncomingMessage, response: ServerResponse) => void;

export interface PageServer {
    readonly origin: string;
    close(): Promise<void>;
}

function fileFor(requestPath: string, builtDir: string): string | null {
    const relative = path.posix.normalize(decodeURIComponent(requestPath)).replace(/^\/+/, "");
    if (relative === "" || relative.startsWith("..")) {
        return relative === "" ? path.join(UI_DIR, "index.html") : null;
    }
    for (const root of [UI_DIR, builtDir]) {
        const candidate = path.join(root, relative);
        if (candidate.startsWith(root) && existsSync(candidate) && statSync(candidate).isFile()) {
            return candidate;
        }
    }
    return null;
}

/** Serves `builtDir` over src/ui; `routes` (by path, without query) win over files. */
export async function startPageServer(builtDir: string, routes: Readonly<Record<string, Route>> = {}): Promise<PageServer> {
    const server = createServer((request, response) => {
        const url = new URL(request.url ?? "/", "http://127.0.0.1");
        const route = routes[url.pathname];
        if (route !== undefined) {
            response.setHeader("Content-Security-Policy", SERVED_CSP);
            route(request, response);
            return;
        }
        const file = fileFor(url.pathname, builtDir);
        if (file === null) {
            response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
            return;
        }
        const body = readFileSync(file);
        response.writeHead(200, {
            "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
            "Content-Security-Policy": SERVED_CSP,
            "Cache-Control": "no-store",
        });
        response.end(body);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    return {
        origin: `http://127.0.0.1:${port}`,
        close: () =>
            new Promise<void>((resolve) => {
                server.closeAllConnections();
                server.close(() => resolve());
            }),
    };
}

/** An HTML route: index.html with its script replaced by a module of the test's own. */
export function fixturePage(moduleSrc: string): Route {
    const html = readFileSync(path.join(UI_DIR, "index.html"), "utf8").replace(
        /<script type="module" src="\/main\.js"><\/script>/,
        `<script type="module" src="${moduleSrc}"></script>`,
    );
    if (!html.includes(moduleSrc)) {
        throw new Error("index.html has no script element for the fixture's module to take over");
    }
    return (_request, response) => {
        response.writeHead(200, { "Content-Type": CONTENT_TYPES[".html"]!, "Content-Security-Policy": SERVED_CSP });
        response.end(html);
    };
}
