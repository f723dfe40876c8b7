/**
 * Starts the stand-in suggestion broker from the native build tree the way the application does
 * (provider environment, a loopback port of the system's choosing, the parent's process id) and
 * waits for its readiness line. Used by the browser test and the page benchmark.
 */
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const BROKER_RELATIVE_PATH = path.join("broker", "Tessaline.Backend.exe");
const CLIENT_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const READY_MARKER = "TESSALINE_BROKER_READY";
const READY_TIMEOUT_MS = 30_000;

/**
 * The broker executable: `TSL_BROKER_EXE` when set, else the one in build/release, else the
 * newest one in any other build folder of the tree; null when none was built.
 */
export function findBrokerExecutable(): string | null {
    const given = process.env["TSL_BROKER_EXE"];
    if (given !== undefined && given !== "") {
        return existsSync(given) ? given : null;
    }
    const buildDir = path.resolve(CLIENT_DIR, "..", "build");
    const release = path.join(buildDir, "release", BROKER_RELATIVE_PATH);
    if (existsSync(release)) {
        return release;
    }
    if (!existsSync(buildDir)) {
        return null;
    }
    const candidates = readdirSync(buildDir)
        .map((folder) => path.join(buildDir, folder, BROKER_RELATIVE_PATH))
        .filter((candidate) => existsSync(candidate))
        .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
    return candidates[0] ?? null;
}

/** The page's WebSocket address for an announced listening address. */
export function brokerSocketUrl(announced: string): string {
    return `${announced
        .trim()
        .replace(/\/+$/, "")
        .replace(/^https:\/\//, "wss://")
        .replace(/^http:\/\//, "ws://")}/ws`;
}

export interface RunningBroker {
    readonly url: string;
    readonly pid: number;
    /** Standard-error lines so far. */
    readonly diagnostics: string[];
    stop(): Promise<void>;
}

/** Starts the broker with the offline mock provider; fails when it is not ready in 30 s. */
export function startBroker(executable: string, provider = "mock"): Promise<RunningBroker> {
    const env: NodeJS.ProcessEnv = { ...process.env };
    for (const name of [
        "ANTHROPIC_API_KEY",
        "ANTHROPIC_BASE_URL",
        "OPENAI_API_KEY",
        "TESSALINE_FORCE_MOCK",
        "TESSALINE_PROVIDER_CREDENTIAL",
        "TESSALINE_MODEL",
    ]) {
        delete env[name];
    }
    Object.assign(env, {
        TESSALINE_LLM_PROVIDER: provider,
        TESSALINE_URL: "http://127.0.0.1:0",
        TESSALINE_LOCAL_BROKER: "1",
        TESSALINE_PARENT_PID: String(process.pid),
    });
    const child: ChildProcess = spawn(executable, [], {
        cwd: path.dirname(executable),
        env,
        stdio: ["ignore", "pipe", "pipe"],
    });
    const diagnostics: string[] = [];
    let stderrRest = "";
    child.stderr!.setEncoding("utf8");
    child.stderr!.on("data", (chunk: string) => {
        const lines = (stderrRest + chunk).split("\n");
        stderrRest = lines.pop() ?? "";
        diagnostics.push(...lines);
    });
    const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
    const stop = async (): Promise<void> => {
        if (child.exitCode === null && child.signalCode === null) {
            child.kill("SIGTERM");
            await exited;
        }
    };
    return new Promise<RunningBroker>((resolve, reject) => {
        let stdoutRest = "";
        const timer = setTimeout(() => {
            void stop();
            reject(new Error(`the broker did not report a listening address within 30s: ${diagnostics.join(" | ")}`));
        }, READY_TIMEOUT_MS);
        child.once("error", (error) => {
            clearTimeout(timer);
            reject(new Error(`could not start the broker at ${executable}: ${error.message}`));
        });
        child.once("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`the broker exited with code ${code} before it was ready: ${diagnostics.join(" | ")}`));
        });
        child.stdout!.setEncoding("utf8");
        child.stdout!.on("data", (chunk: string) => {
            const lines = (stdoutRest + chunk).split("\n");
            stdoutRest = lines.pop() ?? "";
            for (const line of lines.map((text) => text.trim())) {
                const announced = line.startsWith(READY_MARKER) ? line.slice(READY_MARKER.length).trim() : "";
                if (announced.includes("://")) {
                    clearTimeout(timer);
                    resolve({ url: brokerSocketUrl(announced), pid: child.pid!, diagnostics, stop });
                }
            }
        });
    });
}
