import { describe, expect, it } from "vitest";
import type { SessionState } from "../src/session";
import { ProviderRequestError, SuggestionTimeoutError } from "../src/suggest/suggestionErrors";
import { createPushRequester, pushIsRepeat } from "../src/ui/pushRequest";

function fixture(options: { state?: SessionState; buffered?: number; failure?: unknown; endsMeanwhile?: boolean } = {}) {
    let now = 10_000;
    const shown: string[] = [];
    const logs: string[] = [];
    let forced = 0;
    const session = {
        state: options.state ?? ("active" as SessionState),
        forceSuggest: async () => {
            forced += 1;
            if (options.endsMeanwhile === true) {
                session.state = "ended";
            }
            if (options.failure !== undefined) {
                throw options.failure;
            }
        },
    };
    const push = createPushRequester({
        session: () => session,
        bufferSize: () => options.buffered ?? 1,
        setPending: (text) => shown.push(`pending: ${text}`),
        setNotice: (text) => shown.push(`notice: ${text}`),
        dbg: (line) => logs.push(line),
        dedupMs: 250,
        now: () => now,
    });
    return {
        push,
        shown,
        logs,
        forced: () => forced,
        later: (ms: number) => {
            now += ms;
        },
    };
}

describe("push-to-suggest", () => {
    it.each([
        [0, 100, 250, false],
        [1, 1, 250, true],
        [1000, 1249, 250, true],
        [1000, 1250, 250, false],
        [1000, 900, 250, false],
    ] as const)("last %i, now %i, window %i: repeat %s", (last, now, windowMs, repeat) => {
        expect(pushIsRepeat(last, now, windowMs)).toBe(repeat);
    });

    it("a second press 249 ms later is a repeat; 250 ms later it is handled", async () => {
        const f = fixture();
        await f.push("global");
        f.later(249);
        await f.push("window");
        f.later(1);
        await f.push("window");
        expect(f.forced()).toBe(2);
        expect(f.logs).toContain("push ignored: window repeat inside 250 ms");
    });

    it("a press ignored while paused still counts as the last accepted press", async () => {
        const f = fixture({ state: "paused" });
        await f.push("global");
        f.later(100);
        await f.push("global");
        expect(f.shown).toEqual(["notice: Paused — resume to ask."]);
        expect(f.logs).toEqual(["push ignored: session is paused (global)", "push ignored: global repeat inside 250 ms"]);
    });

    it.each([
        [{ state: "awaiting_consent" as const }, [], "push ignored: session is awaiting_consent"],
        [{ buffered: 0 }, ["notice: Nothing heard yet."], "push ignored: nothing heard yet (window)"],
        [
            { failure: new SuggestionTimeoutError(15_000) },
            ["pending: Thinking…", "notice: No answer in time — press again."],
            "push timed out: suggestion request timed out after 15000ms",
        ],
        [
            { failure: new ProviderRequestError("rate limited", "anthropic", "429") },
            ["pending: Thinking…", "notice: Failed to generate answer — press again."],
            "push failed: rate limited",
        ],
        [
            { failure: new Error("WS connect failed: ws://127.0.0.1:5099/ws") },
            ["pending: Thinking…", "notice: No broker connection."],
            "push failed: WS connect failed: ws://127.0.0.1:5099/ws",
        ],
        [
            { failure: new Error("gone"), endsMeanwhile: true },
            ["pending: Thinking…"],
            "push answer dropped: the session it was asked in has ended",
        ],
    ] as const)("%j", async (options, shown, lastLog) => {
        const f = fixture(options);
        await f.push("window");
        expect(f.shown).toEqual(shown);
        expect(f.logs.at(-1)).toBe(lastLog);
    });
});
