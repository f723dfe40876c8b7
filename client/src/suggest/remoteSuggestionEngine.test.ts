import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSocketFactory } from "../../test/support/fakeBrokerSocket";
import type { SuggestionRequest, TimingReceipt, TimingStages } from "./brokerFrames";
import { RemoteSuggestionEngine } from "./remoteSuggestionEngine";

const URL = "ws://127.0.0.1:4100/ws";
const TRACE = "0123456789abcdef0123456789abcdef";
const START = { tenant: "native", playbook: "support", consent: true } as const;
const REQUEST: SuggestionRequest = {
    playbook: "support",
    triggerType: "question",
    windowText: "Other: how do I reset my password?",
    kbChunks: [
        { text: "Reset it under Settings.", source: "notes/reset.md", sourceLabel: "Help" },
        { text: "Second passage.", source: "notes/other.md" },
    ],
};

function setUp(options: { timeoutMs?: number } = {}) {
    const sockets = fakeSocketFactory();
    let clock = 1_000;
    const engine = new RemoteSuggestionEngine(URL, {
        socketFactory: sockets.factory,
        now: () => clock,
        ...(options.timeoutMs === undefined ? {} : { requestTimeoutMs: options.timeoutMs }),
    });
    return {
        engine,
        sockets,
        advanceClock: (ms: number) => {
            clock += ms;
        },
    };
}

async function started(externalData?: boolean) {
    const setup = setUp();
    const connecting = setup.engine.connect(START);
    setup.sockets.last().start(externalData);
    await connecting;
    return { ...setup, socket: setup.sockets.last() };
}

/** Settles a promise into a value the test can compare. */
async function outcome<T>(promise: Promise<T>): Promise<{ ok: T } | { error: string; name: string }> {
    try {
        return { ok: await promise };
    } catch (error: unknown) {
        return error instanceof Error ? { error: error.message, name: error.name } : { error: String(error), name: "" };
    }
}

beforeEach(() => {
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
});

describe("creation", () => {
    it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("refuses a time-out of %s", (timeoutMs) => {
        expect(() => new RemoteSuggestionEngine(URL, { requestTimeoutMs: timeoutMs })).toThrow(
            new RangeError("requestTimeoutMs must be a positive finite number"),
        );
    });
});

describe("connect", () => {
    it("sends the session start frame once the socket opens, keys in wire order", async () => {
        const { engine, sockets } = setUp();
        const connecting = engine.connect(START);
        const socket = sockets.last();
        expect(socket.url).toBe(URL);
        expect(socket.sentTexts).toEqual([]);
        socket.accept();
        expect(socket.sentTexts).toEqual(['{"type":"start","tenant":"native","playbook":"support","consent":true}']);
        expect(engine.connected).toBe(false);
        socket.receive({ type: "started" });
        await connecting;
        expect(engine.connected).toBe(true);
    });

    it.each([
        ["no externalData key", { type: "started" }, true],
        ["externalData false", { type: "started", externalData: false }, false],
        ["externalData true", { type: "started", externalData: true }, true],
        ["externalData as the text false", { type: "started", externalData: "false" }, true],
        ["externalData 0", { type: "started", externalData: 0 }, true],
    ])("the data boundary after a started frame with %s", async (_name, frame, expected) => {
        const { engine, sockets } = setUp();
        const connecting = engine.connect(START);
        sockets.last().accept();
        sockets.last().receive(frame);
        await connecting;
        expect(engine.externalData).toBe(expected);
    });

    type Step = (socket: ReturnType<ReturnType<typeof fakeSocketFactory>["last"]>) => void;
    it.each<[string, Step, string]>([
        ["nothing listens", (s) => (s.error(), s.closeEvent()), `WS connect failed: ${URL}`],
        ["the socket closes before started", (s) => (s.accept(), s.closeEvent()), `WS closed before the session started: ${URL}`],
        [
            "the broker refuses the session",
            (s) => (s.accept(), s.receive({ type: "error", error: "consent is required" }), s.closeEvent()),
            "broker rejected session: consent is required",
        ],
        ["the start frame cannot be sent", (s) => ((s.sendFailure = new Error("busy")), s.accept()), `WS connect failed: ${URL}`],
    ])("fails when %s", async (_name, step, message) => {
        const { engine, sockets } = setUp();
        const connecting = outcome(engine.connect(START));
        step(sockets.last());
        expect(await connecting).toEqual({ error: message, name: "Error" });
        expect(engine.connected).toBe(false);
    });

    it("names the broker's address without the token its query carries", async () => {
        const token = "00112233445566778899aabbccddeeff";
        const steps: Step[] = [(s) => (s.error(), s.closeEvent()), (s) => (s.accept(), s.closeEvent())];
        for (const step of steps) {
            const sockets = fakeSocketFactory();
            const engine = new RemoteSuggestionEngine(`${URL}?token=${token}`, { socketFactory: sockets.factory });
            const connecting = outcome(engine.connect(START));
            expect(sockets.last().url).toBe(`${URL}?token=${token}`); // the socket itself gets the token
            step(sockets.last());
            const { error } = (await connecting) as { error: string };
            expect(error.endsWith(`: ${URL}`)).toBe(true);
            expect(error).not.toContain(token);
        }
    });

    it("fails when the socket cannot even be created", async () => {
        const engine = new RemoteSuggestionEngine("not a url", {
            socketFactory: () => {
                throw new SyntaxError("bad URL");
            },
        });
        expect(await outcome(engine.connect(START))).toEqual({ error: "WS connect failed: not a url", name: "Error" });
    });

    it("an error frame after the session started changes nothing", async () => {
        const { engine, socket } = await started(false);
        socket.receive({ type: "error", error: "late" });
        expect(engine.connected).toBe(true);
        expect(engine.externalData).toBe(false);
    });

    it("a broker that takes the socket but never answers fails the connect at its deadline", async () => {
        const token = "00112233445566778899aabbccddeeff";
        const cases: [string, Step][] = [
            ["the socket never opens", () => undefined],
            ["no started frame comes", (s) => s.accept()],
        ];
        for (const [name, step] of cases) {
            const sockets = fakeSocketFactory();
            const engine = new RemoteSuggestionEngine(`${URL}?token=${token}`, { socketFactory: sockets.factory, connectTimeoutMs: 500 });
            const connecting = outcome(engine.connect(START));
            step(sockets.last());
            await vi.advanceTimersByTimeAsync(499);
            expect(sockets.last().closedByPage, name).toBe(false);
            await vi.advanceTimersByTimeAsync(1);
            expect(await connecting, name).toEqual({
                error: `WS connect timed out after 500ms: ${URL}`,
                name: "BrokerConnectTimeoutError",
            });
            expect(sockets.last().closedByPage, name).toBe(true);
            // A late answer on the given-up socket changes nothing.
            sockets.last().start(false);
            expect(engine.connected, name).toBe(false);
        }
    });

    it("a connect that succeeded in time leaves no deadline behind", async () => {
        const { engine, socket } = await started(false);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(engine.connected).toBe(true);
        expect(socket.closedByPage).toBe(false);
    });

    it("each connect to a broker that must prove itself sends a fresh nonce", async () => {
        const proofKey = "ffeeddccbbaa99887766554433221100";
        const sockets = fakeSocketFactory();
        const engine = new RemoteSuggestionEngine(`${URL}#proof=${proofKey}`, { socketFactory: sockets.factory });
        const nonces: unknown[] = [];
        for (let i = 0; i < 3; i += 1) {
            void outcome(engine.connect(START));
            sockets.last().accept();
            nonces.push((sockets.last().sent[0] as { nonce?: unknown }).nonce);
            engine.close();
        }
        for (const nonce of nonces) {
            expect(nonce).toMatch(/^[0-9a-f]{32}$/);
        }
        expect(new Set(nonces).size).toBe(3);
    });

    it("a close asked for while connecting ends the connect", async () => {
        const { engine, sockets } = setUp();
        const connecting = outcome(engine.connect(START));
        sockets.last().accept();
        engine.close();
        expect(await connecting).toEqual({ error: `WS closed before the session started: ${URL}`, name: "Error" });
        expect(sockets.last().closedByPage).toBe(true);
    });

    it("setBrokerUrl closes the socket and the next connect goes to the new address", async () => {
        const { engine, socket, sockets } = await started();
        engine.setBrokerUrl("ws://127.0.0.1:4200/ws");
        expect(socket.closedByPage).toBe(true);
        expect(engine.connected).toBe(false);
        void engine.connect(START);
        expect(sockets.last().url).toBe("ws://127.0.0.1:4200/ws");
    });
});

describe("suggest", () => {
    it("sends the request frame with its keys in wire order and streams the answer", async () => {
        const { engine, socket, advanceClock } = await started(false);
        const events: string[] = [];
        const answer = engine.suggest(REQUEST, {
            traceId: TRACE,
            onFirstFrame: (at) => events.push(`first@${at}`),
            onFinalFrame: (at) => events.push(`final@${at}`),
            onDelta: (text) => events.push(`delta:${text}`),
        });
        expect(socket.sentTexts.at(-1)).toBe(
            '{"id":1,"request":{"playbook":"support","triggerType":"question",' +
                '"windowText":"Other: how do I reset my password?","kbChunks":[' +
                '{"text":"Reset it under Settings.","source":"notes/reset.md","sourceLabel":"Help"},' +
                '{"text":"Second passage.","source":"notes/other.md"}]},' +
                `"traceId":"${TRACE}"}`,
        );
        advanceClock(5);
        socket.receive({ id: 1, delta: "", traceId: TRACE });
        advanceClock(5);
        socket.receive({ id: 1, delta: "Reset it ", traceId: TRACE });
        advanceClock(5);
        socket.receive({ id: 1, delta: "under Settings.", traceId: TRACE });
        advanceClock(5);
        socket.receive({
            id: 1,
            suggestion: { type: "answer", text: "Reset it under Settings.", source: "notes/reset.md", ttlMs: 5000 },
            traceId: TRACE,
        });
        expect(await answer).toEqual({ type: "answer", text: "Reset it under Settings.", source: "notes/reset.md", ttlMs: 5000 });
        // The empty delta is handed on but is no first frame.
        expect(events).toEqual(["delta:", "first@1010", "delta:Reset it ", "delta:under Settings.", "final@1020"]);
    });

    it("a final frame without any delta calls the first-frame listener just before the final one", async () => {
        const { engine, socket } = await started();
        const events: string[] = [];
        const answer = engine.suggest(REQUEST, {
            onFirstFrame: () => events.push("first"),
            onFinalFrame: () => events.push("final"),
        });
        socket.receive({ id: 1, suggestion: { type: "fact", text: "x" } });
        await answer;
        expect(events).toEqual(["first", "final"]);
    });

    it("a request without a trace id sends none and accepts answers with any trace id", async () => {
        const { engine, socket } = await started();
        const answer = engine.suggest(REQUEST);
        expect(socket.sent.at(-1)).not.toHaveProperty("traceId");
        socket.receive({ id: 1, suggestion: { type: "answer", text: "ok" }, traceId: "ffffffffffffffffffffffffffffffff" });
        expect(await answer).toEqual({ type: "answer", text: "ok" });
    });

    it.each([
        ["no socket", false],
        ["a socket that is not open yet", true],
    ])("fails without an open socket (%s)", async (_name, connecting) => {
        const { engine } = setUp();
        if (connecting) {
            void engine.connect(START);
        }
        expect(await outcome(engine.suggest(REQUEST))).toEqual({ error: "RemoteSuggestionEngine not connected", name: "Error" });
    });

    it("fails at once with the abort error when the signal is already set, sending nothing", async () => {
        const { engine, socket } = await started();
        const controller = new AbortController();
        controller.abort();
        expect(await outcome(engine.suggest(REQUEST, { signal: controller.signal }))).toEqual({
            error: "suggestion request aborted",
            name: "AbortError",
        });
        expect(socket.sent).toHaveLength(1);
    });

    it("a request frame the socket refuses fails the request with that error", async () => {
        const { engine, socket } = await started();
        socket.sendFailure = new Error("socket is closing");
        expect(await outcome(engine.suggest(REQUEST))).toEqual({ error: "socket is closing", name: "Error" });
        socket.sendFailure = null;
        vi.advanceTimersByTime(20_000);
        expect(socket.sent).toHaveLength(1);
    });

    it("times out with a cancel frame, and a final frame after that is ignored", async () => {
        const { engine, socket } = await started();
        const answer = outcome(engine.suggest(REQUEST, { traceId: TRACE }));
        vi.advanceTimersByTime(14_999);
        expect(socket.sent).toHaveLength(2);
        vi.advanceTimersByTime(1);
        expect(await answer).toEqual({ error: "suggestion request timed out after 15000ms", name: "SuggestionTimeoutError" });
        expect(socket.sent.at(-1)).toEqual({ type: "cancel", id: 1, traceId: TRACE });
        socket.receive({ id: 1, suggestion: { type: "answer", text: "late" }, traceId: TRACE });
        expect(socket.sent).toHaveLength(3);
    });

    it("the creator's time-out is the one named", async () => {
        const setup = setUp({ timeoutMs: 250 });
        const connecting = setup.engine.connect(START);
        setup.sockets.last().start();
        await connecting;
        const answer = outcome(setup.engine.suggest(REQUEST));
        vi.advanceTimersByTime(250);
        expect(await answer).toEqual({ error: "suggestion request timed out after 250ms", name: "SuggestionTimeoutError" });
    });

    it("an abort sends a cancel frame and fails with the abort error; its timer no longer fires", async () => {
        const { engine, socket } = await started();
        const controller = new AbortController();
        const answer = outcome(engine.suggest(REQUEST, { signal: controller.signal, traceId: TRACE }));
        controller.abort();
        expect(await answer).toEqual({ error: "suggestion request aborted", name: "AbortError" });
        expect(socket.sent.at(-1)).toEqual({ type: "cancel", id: 1, traceId: TRACE });
        vi.advanceTimersByTime(20_000);
        expect(socket.sent).toHaveLength(3);
    });

    it("a draft listener that throws ends the request with a cancel frame that carries no trace id", async () => {
        const { engine, socket } = await started();
        const thrown = new Error("view failed");
        const answer = outcome(
            engine.suggest(REQUEST, {
                traceId: TRACE,
                onDelta: () => {
                    throw thrown;
                },
            }),
        );
        socket.receive({ id: 1, delta: "x", traceId: TRACE });
        expect(await answer).toEqual({ error: "view failed", name: "Error" });
        expect(socket.sent.at(-1)).toEqual({ type: "cancel", id: 1 });
    });

    it("a final frame with a malformed suggestion fails the request", async () => {
        const { engine, socket } = await started();
        const answer = outcome(engine.suggest(REQUEST));
        socket.receive({ id: 1, suggestion: null });
        expect(await answer).toEqual({ error: "broker sent a malformed suggestion", name: "Error" });
    });
});

describe("answer correlation", () => {
    it("drops a delta whose trace id differs, and fails on such a final frame", async () => {
        const { engine, socket } = await started();
        const deltas: string[] = [];
        const answer = outcome(engine.suggest(REQUEST, { traceId: TRACE, onDelta: (text) => deltas.push(text) }));
        socket.receive({ id: 1, delta: "foreign", traceId: "ffffffffffffffffffffffffffffffff" });
        socket.receive({ id: 1, delta: "missing trace id" });
        socket.receive({ id: 1, delta: "mine", traceId: TRACE });
        socket.receive({ id: 1, suggestion: { type: "answer", text: "x" }, traceId: "ffffffffffffffffffffffffffffffff" });
        expect(await answer).toEqual({ error: "broker response correlation mismatch", name: "Error" });
        expect(deltas).toEqual(["mine"]);
    });

    it("a provider error with another trace id fails as a mismatch and reaches no handler", async () => {
        const { engine, socket } = await started();
        const handler = vi.fn();
        engine.onProviderError(handler);
        const answer = outcome(engine.suggest(REQUEST, { traceId: TRACE }));
        socket.receive({ type: "provider-error", id: 1, provider: "mock", code: "x", error: "y", traceId: "0".repeat(32) });
        expect(await answer).toEqual({ error: "broker response correlation mismatch", name: "Error" });
        expect(handler).not.toHaveBeenCalled();
    });

    it("a provider error fails its request only, hands the error to the handler, and keeps the socket", async () => {
        const { engine, socket } = await started();
        const seen: unknown[] = [];
        engine.onProviderError((error) => seen.push({ message: error.message, provider: error.provider, code: error.code }));
        const first = engine.suggest(REQUEST, { traceId: TRACE });
        const second = engine.suggest(REQUEST);
        socket.receive({
            type: "provider-error",
            id: 1,
            provider: "anthropic",
            code: "rate_limited",
            error: "the provider is busy",
            traceId: TRACE,
        });
        const failure = await first.catch((error: unknown) => error);
        expect(failure).toMatchObject({
            name: "ProviderRequestError",
            message: "the provider is busy",
            provider: "anthropic",
            code: "rate_limited",
        });
        expect(seen).toEqual([{ message: "the provider is busy", provider: "anthropic", code: "rate_limited" }]);
        expect(engine.connected).toBe(true);
        socket.receive({ id: 2, suggestion: { type: "answer", text: "still here" } });
        expect(await second).toEqual({ type: "answer", text: "still here" });
    });

    it.each([
        ["not JSON", "{nope"],
        ["a list", "[1,2]"],
        ["an object of no kind", '{"id":1,"hello":"x"}'],
        ["a delta without a numeric id", '{"id":"1","delta":"x"}'],
        ["a provider error without a code", '{"type":"provider-error","id":1,"provider":"mock","error":"x"}'],
    ])("ignores a frame that is %s", async (_name, text) => {
        const { engine, socket } = await started();
        const deltas: string[] = [];
        const answer = engine.suggest(REQUEST, { onDelta: (delta) => deltas.push(delta) });
        socket.receive(text);
        socket.receiveRaw(new ArrayBuffer(4));
        socket.receive({ id: 1, suggestion: { type: "answer", text: "done" } });
        expect(await answer).toEqual({ type: "answer", text: "done" });
        expect(deltas).toEqual([]);
    });
});

describe("the end of a socket", () => {
    it("the broker going away fails pending requests and reports the loss once", async () => {
        const { engine, socket } = await started(false);
        const lost = vi.fn();
        engine.onLost(lost);
        const answer = outcome(engine.suggest(REQUEST));
        socket.closeEvent();
        // Named apart, so that the pipeline can say the answer was cut off by the loss.
        expect(await answer).toEqual({ error: "broker connection closed", name: "BrokerLostError" });
        expect(lost).toHaveBeenCalledExactlyOnceWith("the broker connection closed");
        expect(engine.connected).toBe(false);
        expect(engine.externalData).toBe(true);
    });

    it("a close the page asked for fails pending requests but is no loss", async () => {
        const { engine, socket } = await started(false);
        const lost = vi.fn();
        engine.onLost(lost);
        const answer = outcome(engine.suggest(REQUEST));
        engine.close();
        socket.closeEvent();
        expect(await answer).toEqual({ error: "session ended before the broker answered", name: "Error" });
        expect(socket.closedByPage).toBe(true);
        expect(lost).not.toHaveBeenCalled();
        expect(engine.externalData).toBe(true);
    });

    it("request ids keep rising across close and connect", async () => {
        const { engine, socket, sockets } = await started();
        void engine.suggest(REQUEST).catch(() => undefined);
        void engine.suggest(REQUEST).catch(() => undefined);
        engine.close();
        const reconnecting = engine.connect(START);
        sockets.last().start();
        await reconnecting;
        void engine.suggest(REQUEST).catch(() => undefined);
        expect(socket.sent.slice(1).map((frame) => (frame as { id: number }).id)).toEqual([1, 2]);
        expect(
            sockets
                .last()
                .sent.slice(1)
                .map((frame) => (frame as { id: number }).id),
        ).toEqual([3]);
        // Frames of the replaced socket are ignored.
        socket.closeEvent();
        expect(engine.connected).toBe(true);
    });

    it("cancel frames are skipped once the socket is no longer open", async () => {
        const { engine, socket } = await started();
        const controller = new AbortController();
        const answer = outcome(engine.suggest(REQUEST, { signal: controller.signal }));
        socket.open = false;
        controller.abort();
        expect(await answer).toEqual({ error: "suggestion request aborted", name: "AbortError" });
        expect(socket.sent).toHaveLength(2);
    });
});

describe("reportTiming", () => {
    const stages = (overrides: Partial<Record<keyof TimingStages, number | null>> = {}): TimingStages => ({
        nativeVadToSttFinalMs: 1,
        triggerToDispatchMs: 2,
        windowMinimizationMs: 3,
        retrievalProtectionMs: 4,
        dispatchToFirstFrameMs: 5,
        dispatchToFinalMs: 6,
        triggerToVisibleMs: 7,
        utteranceEndToVisibleMs: 8,
        clockUncertaintyMs: 9,
        ...overrides,
    });

    it("sends the trace id, status and nine stages in wire order, and nothing else", async () => {
        const { engine, socket } = await started();
        const receipt = { traceId: TRACE, status: "success", stages: stages(), windowText: "secret" } as TimingReceipt;
        engine.reportTiming(receipt);
        expect(socket.sentTexts.at(-1)).toBe(
            `{"type":"timing","traceId":"${TRACE}","status":"success","stages":{"nativeVadToSttFinalMs":1,` +
                '"triggerToDispatchMs":2,"windowMinimizationMs":3,"retrievalProtectionMs":4,"dispatchToFirstFrameMs":5,' +
                '"dispatchToFinalMs":6,"triggerToVisibleMs":7,"utteranceEndToVisibleMs":8,"clockUncertaintyMs":9}}',
        );
    });

    it.each([
        ["600,000", 600_000, 600_000],
        ["600,001", 600_001, null],
        ["a negative value", -0.5, null],
        ["NaN", Number.NaN, null],
        ["infinity", Number.POSITIVE_INFINITY, null],
        ["null", null, null],
        ["zero", 0, 0],
    ])("a stage of %s is sent as %s", async (_name, value, sent) => {
        const { engine, socket } = await started();
        engine.reportTiming({ traceId: TRACE, status: "timeout", stages: stages({ dispatchToFinalMs: value }) });
        expect((socket.sent.at(-1) as { stages: TimingStages }).stages.dispatchToFinalMs).toBe(sent);
    });

    it.each([
        ["an upper-case trace id", { traceId: TRACE.toUpperCase(), status: "success" }],
        ["a trace id of 31 characters", { traceId: TRACE.slice(1), status: "success" }],
        ["a UUID with hyphens", { traceId: "01234567-89ab-4def-8123-456789abcdef", status: "success" }],
        ["an unknown status", { traceId: TRACE, status: "failed" }],
    ])("sends nothing for %s", async (_name, fields) => {
        const { engine, socket } = await started();
        engine.reportTiming({ ...fields, stages: stages() } as TimingReceipt);
        expect(socket.sent).toHaveLength(1);
    });

    it("sends nothing without an open socket", () => {
        const { engine } = setUp();
        expect(() => engine.reportTiming({ traceId: TRACE, status: "success", stages: stages() })).not.toThrow();
    });
});
