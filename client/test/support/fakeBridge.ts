/**
 * A fake of the desktop host's bridge with exactly the real one's shape
 * (`globalThis.__tessaline`: invoke, listen, appVersion, startDragging), installed before any page
 * script runs. Commands are answered by handlers on the test's side; a handler that throws makes
 * the command reject with the thrown text, as the host rejects with the command's error text.
 */
import type { Page } from "playwright-core";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
    /** Every command the page called, in order (the bridge's own host: calls included). */
    readonly calls: Array<{ readonly command: string; readonly args: Record<string, unknown> }>;
    /** Every event the page listened to, in registration order. */
    readonly listens: string[];
    /**
     * Commands and listener registrations together, in the order the page made them: a command by
     * its name, a registration as "listen <event>".
     */
    readonly sequence: string[];
    /** The lines the page sent with log_from_webview. */
    readonly logs: string[];
    /** Delivers an event to the page's listeners. */
    emit(event: string, payload: unknown): Promise<void>;
    /** Resolves when a log line containing `text` has arrived. */
    waitForLog(text: string, timeoutMs?: number): Promise<string>;
}

/** The transcription settings as an idle native side with the shipped catalogue reports them. */
export function sttSettingsPayload(overrides: Record<string, unknown> = {}): Record<string, unknown> {
    return {
        requested: "automatic",
        recommended: "nemotron",
        effective: "nemotron",
        active: "nemotron",
        fallbackReason: null,
        issue: null,
        hardware: {
            physicalCores: 8,
            logicalCores: 16,
            totalMemoryBytes: 16 * 1024 ** 3,
            sse42: true,
            avx2: true,
            fma: true,
            f16c: true,
            bmi2: true,
        },
        catalog: [
            {
                id: "nemotron",
                name: "Nemotron Speech ASR Nano 0.6B",
                tier: "recommended",
                qualification: "Recommended pilot default; passed the retained-context live latency path",
            },
            {
                id: "qwen",
                name: "Qwen3-ASR 0.6B",
                tier: "pilot",
                qualification: "Pilot option; passed the revised German accuracy gate with buffered final results",
            },
            {
                id: "parakeet",
                name: "Parakeet TDT 0.6B v3",
                tier: "pilot",
                qualification: "Pilot option; known silence and interjection limitations",
            },
        ],
        availability: [
            { model: "nemotron", available: true, reason: null },
            { model: "qwen", available: true, reason: null },
            { model: "parakeet", available: false, reason: "The installed model is unavailable." },
        ],
        canChange: true,
        ...overrides,
    };
}

/** Answers of the commands the shell calls at start-up, as an idle native side gives them. */
export function idleNativeHandlers(): Record<string, CommandHandler> {
    let clock = 5_000_000_000;
    return {
        selected_playbook: () => "support",
        broker_url: () => ({ kind: "bundled", url: "ws://127.0.0.1:9/ws", error: null }),
        native_clock_sample: () => ({ monotonicNs: (clock += 1_000_000) }),
        log_from_webview: () => null,
        capture_state: () => ({ state: "idle", failure: null }),
        load_hotkey_settings: () => ({
            actions: [
                { action: "push", binding: "CmdOrCtrl+Alt+G", defaultBinding: "CmdOrCtrl+Alt+G", globalActive: false, issue: null },
                { action: "pause", binding: "CmdOrCtrl+Alt+H", defaultBinding: "CmdOrCtrl+Alt+H", globalActive: false, issue: null },
                { action: "hide", binding: "CmdOrCtrl+Alt+S", defaultBinding: "CmdOrCtrl+Alt+S", globalActive: false, issue: null },
                { action: "mode", binding: "CmdOrCtrl+Alt+O", defaultBinding: "CmdOrCtrl+Alt+O", globalActive: false, issue: null },
            ],
            sessionLive: false,
        }),
        load_kb_sources: () => ({ sources: [], statuses: [], issues: [], path: "/home/u/.config/app.tessaline.desktop/sources.json" }),
        provider_status: () => ({ activeProvider: "mock", activeDisplayName: "Offline Mock", providers: [] }),
        window_mode: () => ({ mode: "full" }),
        list_audio_devices: () => ({
            devices: [
                { name: "Microphone", kind: "input", isDefault: true, sampleRate: 48000 },
                { name: "Speakers", kind: "output", isDefault: true, sampleRate: 48000 },
            ],
            preferences: { inputDevice: null, outputDevice: null, headsetMode: false },
            issue: null,
            path: "/home/ada/.config/tessaline/settings.json",
        }),
        save_audio_preferences: () => null,
        load_stt_settings: () => sttSettingsPayload(),
        "host:app_version": () => "0.4.2",
        "host:window_start_dragging": () => null,
    };
}

const PAGE_SIDE = `(() => {
  'use strict';
  const listeners = new Map();
  async function invoke(command, args) {
    const reply = JSON.parse(await window.__tslFakeInvoke(String(command), JSON.stringify(args === undefined ? {} : args)));
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) { throw reply.err; }
    return reply.ok;
  }
  async function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') { throw 'listen needs a handler function'; }
    if (!listeners.has(name)) { listeners.set(name, new Set()); }
    listeners.get(name).add(handler);
    await window.__tslFakeListen(name);
    return () => { listeners.get(name).delete(handler); };
  }
  Object.defineProperty(window, '__tslFakeDeliver', { value: (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    for (const handler of [...(listeners.get(event) || [])]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  }});
  const bridge = {
    invoke,
    listen,
    appVersion: () => invoke('host:app_version'),
    startDragging: () => invoke('host:window_start_dragging'),
  };
  Object.defineProperty(globalThis, '__tessaline', { value: Object.freeze(bridge), enumerable: false });
})();`;

/** Installs the fake on `page`; call before the first navigation. Unknown commands reject. */
export async function installFakeBridge(page: Page, handlers: Record<string, CommandHandler>): Promise<FakeBridge> {
    const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
    const listens: string[] = [];
    const sequence: string[] = [];
    const logs: string[] = [];
    const logWaiters: Array<{ text: string; resolve: (line: string) => void }> = [];
    await page.exposeFunction("__tslFakeInvoke", async (command: string, argsText: string) => {
        const args = JSON.parse(argsText) as Record<string, unknown>;
        calls.push({ command, args });
        sequence.push(command);
        if (command === "log_from_webview") {
            const line = String(args["msg"]);
            logs.push(line);
            for (const waiter of logWaiters.filter((w) => line.includes(w.text))) {
                logWaiters.splice(logWaiters.indexOf(waiter), 1);
                waiter.resolve(line);
            }
        }
        const handler = handlers[command];
        if (handler === undefined) {
            return JSON.stringify({ err: `${command} is not available in this build yet` });
        }
        try {
            return JSON.stringify({ ok: (await handler(args)) ?? null });
        } catch (error: unknown) {
            return JSON.stringify({ err: error instanceof Error ? error.message : String(error) });
        }
    });
    await page.exposeFunction("__tslFakeListen", (event: string) => {
        listens.push(event);
        sequence.push(`listen ${event}`);
        return listens.length;
    });
    await page.addInitScript(PAGE_SIDE);
    return {
        calls,
        listens,
        sequence,
        logs,
        emit: async (event, payload) => {
            await page.evaluate(
                ([name, text]) => (window as unknown as { __tslFakeDeliver(e: string, p: string): void }).__tslFakeDeliver(name, text),
                [event, JSON.stringify(payload)] as const,
            );
        },
        waitForLog: (text, timeoutMs = 10_000) => {
            const found = logs.find((line) => line.includes(text));
            if (found !== undefined) {
                return Promise.resolve(found);
            }
            return new Promise<string>((resolve, reject) => {
                const timer = setTimeout(() => reject(new Error(`no log line with "${text}"; got:\n${logs.join("\n")}`)), timeoutMs);
                logWaiters.push({
                    text,
                    resolve: (line) => {
                        clearTimeout(timer);
                        resolve(line);
                    },
                });
            });
        },
    };
}
