import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSocketFactory, type FakeBrokerSocket } from "../test/support/fakeBrokerSocket";
import { Pipeline, previewText, type PipelineChunk, type PipelineDeps } from "./pipeline";
import { getPlaybook, hudPlaybook, type PlaybookConfig } from "./playbooks";
import { RemoteSuggestionEngine } from "./suggest/remoteSuggestionEngine";
import type { SegmentTiming, TranscriptSegment } from "./transcriptSegment";
import { EntityMatcher } from "./trigger/vocabulary";

const TIMING: SegmentTiming = {
    segmentToken: 7,
    vadFlushMonotonicNs: 5_000_000_000,
    sttStartedMonotonicNs: 5_010_000_000,
    sttFinalMonotonicNs: 5_250_000_000,
};

function segment(speaker: "user" | "other", text: string, tEndMs: number, extra: Partial<TranscriptSegment> = {}): TranscriptSegment {
    return { speaker, text, tStartMs: tEndMs - 1_000, tEndMs, isFinal: true, timing: TIMING, ...extra };
}

const QUESTION = "How do I reset my password? Call me on +49 170 1234567";

const RESET_NOTES: PipelineChunk = {
    docId: "kb/help/reset.md",
    text: "Reset passwords under Settings, Security.",
    sourceLabel: "Notes",
    uri: "file:///home/u/kb/help/reset.md",
};
const RESET_HELP: PipelineChunk = { ...RESET_NOTES, text: "Open Settings, then Security, then Reset.", sourceLabel: "Help" };
const CONTACT: PipelineChunk = {
    docId: "people/anna@example.com.md",
    text: "Anna's mail is anna@example.com.",
    sourceLabel: "CRM",
    uri: "file:///home/u/people/anna@example.com.md",
};

type Log = unknown[];

interface HarnessOptions {
    readonly externalData?: boolean;
    readonly playbook?: PlaybookConfig;
    readonly chunks?: readonly PipelineChunk[];
    readonly entityMatcher?: EntityMatcher | null;
    readonly extra?: Partial<PipelineDeps>;
    /** The suggestion listener; the default records the event and paints at once. */
    readonly onSuggestion?: (event: unknown) => unknown;
}

/** A pipeline on the real engine over a scripted socket, a page clock the test moves, and a log. */
async function harness(options: HarnessOptions = {}) {
    let clock = 50_000;
    const sockets = fakeSocketFactory();
    const engine = new RemoteSuggestionEngine("ws://127.0.0.1:4100/ws", { socketFactory: sockets.factory, now: () => clock });
    const connecting = engine.connect({ tenant: "native", playbook: "support", consent: true });
    sockets.last().start(options.externalData ?? false);
    await connecting;
    const socket: FakeBrokerSocket = sockets.last();
    const queries: string[] = [];
    let traceCount = 0;
    const log: Log = [];
    const pipeline = new Pipeline({
        playbook: options.playbook ?? getPlaybook("support"),
        retriever: {
            search: (query, count) => {
                queries.push(query);
                clock += 3;
                return (options.chunks ?? [RESET_NOTES, RESET_HELP]).slice(0, count);
            },
        },
        engine,
        entityMatcher: options.entityMatcher ?? null,
        now: () => clock,
        newTraceId: () => {
            traceCount += 1;
            return traceCount.toString(16).padStart(32, "0");
        },
        ...options.extra,
    });
    pipeline.onSuggestion(options.onSuggestion ?? ((event) => void log.push({ suggestion: event })));
    pipeline.onSuggestionDraft((event) => {
        log.push({ draft: event.text });
        if (event.traceId !== undefined) {
            pipeline.markVisible(event.traceId, clock);
        }
    });
    pipeline.onSuggestionPreview((event) => void log.push({ preview: event, requestsSent: requests().length }));
    pipeline.onSuggestionStreamEnd((event) => void log.push({ streamEnd: event.reason, trigger: event.trigger.type, atMs: event.atMs }));
    const frames = () => socket.sent as Record<string, unknown>[];
    const requests = () => frames().filter((frame) => frame.type === undefined);
    return {
        pipeline,
        engine,
        socket,
        log,
        queries,
        frames,
        requests,
        timings: () => frames().filter((frame) => frame.type === "timing"),
        cancels: () => frames().filter((frame) => frame.type === "cancel"),
        advance: (ms: number) => {
            clock += ms;
        },
        trace: (n: number) => n.toString(16).padStart(32, "0"),
    };
}

/** Lets the promise chains behind a frame run to their next wait. */
async function settle(): Promise<void> {
    for (let i = 0; i < 20; i += 1) {
        await Promise.resolve();
    }
}

async function outcome(promise: Promise<unknown>): Promise<string> {
    try {
        await promise;
        return "resolved";
    } catch (error: unknown) {
        return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    }
}

beforeEach(() => {
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
});

describe("a fired trigger", () => {
    it("becomes a redacted request whose streamed answer is shown as a grounded suggestion", async () => {
        const h = await harness();
        await h.pipeline.handleSegment(segment("user", "Hi, my mail is jo@example.org", 1_000));
        expect(h.requests()).toEqual([]);
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 4_000));
        expect(h.queries).toEqual(["How do I reset my password? Call me on [PHONE] how fix solution steps lösung anleitung"]);
        expect(h.requests()).toEqual([
            {
                id: 1,
                request: {
                    playbook: "support",
                    triggerType: "question",
                    windowText: "User: Hi, my mail is [EMAIL]\nOther: How do I reset my password? Call me on [PHONE]",
                    kbChunks: [
                        { text: RESET_NOTES.text, source: "kb/help/reset.md", sourceLabel: "Notes" },
                        { text: RESET_HELP.text, source: "kb/help/reset.md", sourceLabel: "Help" },
                    ],
                },
                traceId: h.trace(1),
            },
        ]);
        h.advance(20);
        h.socket.receive({ id: 1, delta: "[Help] Open ", traceId: h.trace(1) });
        h.advance(10);
        h.socket.receive({ id: 1, delta: "Settings.", traceId: h.trace(1) });
        h.advance(10);
        h.socket.receive({
            id: 1,
            suggestion: { type: "answer", text: "[Help] Open Settings.", source: "kb/help/reset.md", ttlMs: 5_000 },
            traceId: h.trace(1),
        });
        await done;
        expect(h.log).toEqual([
            { draft: "[Help] Open " },
            { draft: "[Help] Open Settings." },
            {
                suggestion: {
                    trigger: expect.objectContaining({ type: "question" }),
                    suggestion: { type: "answer", text: "[Help] Open Settings.", source: "kb/help/reset.md", ttlMs: 20_000 },
                    atMs: 4_000,
                    traceId: h.trace(1),
                    // The labelled passage the text names, not the first of the same document.
                    origin: { label: "Help", fileName: "reset.md", path: "kb/help/reset.md", uri: RESET_HELP.uri },
                },
            },
        ]);
        expect(h.timings()).toEqual([
            {
                type: "timing",
                traceId: h.trace(1),
                status: "success",
                stages: {
                    nativeVadToSttFinalMs: 250,
                    triggerToDispatchMs: 3,
                    windowMinimizationMs: 0,
                    retrievalProtectionMs: 3,
                    dispatchToFirstFrameMs: 20,
                    dispatchToFinalMs: 40,
                    triggerToVisibleMs: 23,
                    utteranceEndToVisibleMs: null,
                    clockUncertaintyMs: null,
                },
            },
        ]);
    });

    it("with external data sends references and redacted text, and maps the answer's reference back", async () => {
        const h = await harness({ externalData: true, chunks: [RESET_NOTES, CONTACT] });
        const done = h.pipeline.handleSegment(segment("other", "Who is anna@example.com?", 1_000));
        const sent = h.requests()[0] as { request: { kbChunks: { text: string; source: string; sourceLabel: string }[] } };
        const [first, second] = sent.request.kbChunks;
        expect(first!.source).toMatch(/^kb-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        expect(second).toEqual({ text: "Anna's mail is [EMAIL].", source: expect.stringMatching(/^kb-/), sourceLabel: "CRM" });
        expect(JSON.stringify(h.requests())).not.toContain("kb/help");
        h.socket.receive({ id: 1, suggestion: { type: "fact", text: "Anna runs billing.", source: second!.source }, traceId: h.trace(1) });
        await done;
        expect(h.log.at(-1)).toEqual({
            suggestion: expect.objectContaining({
                suggestion: { type: "fact", text: "Anna runs billing.", source: "people/[EMAIL]", ttlMs: 20_000 },
                origin: { label: "CRM", fileName: "[EMAIL]", path: "people/[EMAIL]", uri: CONTACT.uri },
            }),
        });
    });

    it("with external data an answer resting on no reference of this request loses its source", async () => {
        const h = await harness({ externalData: true });
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 1_000));
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "x", source: "kb/help/reset.md" }, traceId: h.trace(1) });
        await done;
        const delivered = (h.log.at(-1) as { suggestion: Record<string, unknown> }).suggestion;
        expect(delivered.suggestion).toEqual({ type: "answer", text: "x", ttlMs: 20_000 });
        expect(delivered).not.toHaveProperty("origin");
    });

    it("an answer without a source lasts the playbook's lifetime, not the one the broker sent", async () => {
        const h = await harness();
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 1_000));
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "x", ttlMs: 5_000 }, traceId: h.trace(1) });
        await done;
        const delivered = (h.log.at(-1) as { suggestion: Record<string, unknown> }).suggestion;
        expect(delivered.suggestion).toEqual({ type: "answer", text: "x", ttlMs: 20_000 });
    });

    it("an entity trigger shows its passage's preview before the broker is asked", async () => {
        const matcher = new EntityMatcher([
            { term: "Kestrel", lower: "kestrel", docId: "kb/kestrel.md", sourceId: "s1", sourceLabel: "Projects" },
        ]);
        const passage: PipelineChunk = {
            docId: "kb/kestrel.md",
            text: "# Kestrel\n\nThe   new billing\nproject.",
            sourceLabel: "Projects",
        };
        const h = await harness({ playbook: hudPlaybook([]), chunks: [passage], entityMatcher: matcher });
        void h.pipeline.handleSegment(segment("other", "What about kestrel then", 1_000));
        expect(h.queries).toEqual(["Kestrel"]);
        expect(h.log).toEqual([
            {
                preview: {
                    trigger: expect.objectContaining({ type: "entity" }),
                    text: "Kestrel The new billing project.",
                    atMs: 1_000,
                    ttlMs: 25_000,
                    origin: { label: "Projects", fileName: "kestrel.md", path: "kb/kestrel.md" },
                },
                requestsSent: 0,
            },
        ]);
        expect(h.requests()).toHaveLength(1);
    });
});

describe("superseding", () => {
    it("a newer trigger supersedes the streaming one: receipt, cancel frame, stream end, and nothing more of it", async () => {
        const h = await harness();
        const first = h.pipeline.handleSegment(segment("other", "How do I reset my password?", 1_000));
        h.socket.receive({ id: 1, delta: "Open ", traceId: h.trace(1) });
        const second = h.pipeline.handleSegment(segment("other", "Why is my invoice wrong?", 8_000));
        await settle();
        expect(await outcome(first)).toBe("resolved");
        expect(h.timings()).toEqual([expect.objectContaining({ traceId: h.trace(1), status: "superseded" })]);
        expect(h.cancels()).toEqual([{ type: "cancel", id: 1, traceId: h.trace(1) }]);
        expect(h.log).toEqual([{ draft: "Open " }, { streamEnd: "superseded", trigger: "question", atMs: 1_000 }]);
        // The old request's late frames reach nobody.
        h.socket.receive({ id: 1, delta: "late", traceId: h.trace(1) });
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "late" }, traceId: h.trace(1) });
        expect(h.requests().map((frame) => frame.id)).toEqual([1, 2]);
        h.socket.receive({ id: 2, suggestion: { type: "answer", text: "Check the billing page." }, traceId: h.trace(2) });
        await second;
        expect(h.log.slice(2)).toEqual([{ suggestion: expect.objectContaining({ traceId: h.trace(2) }) }]);
        expect(h.timings().map((frame) => frame.status)).toEqual(["superseded", "success"]);
    });

    it("a trigger while the previous suggestion is still painting leaves that one settled and successful", async () => {
        let finishPaint: () => void = () => undefined;
        const painted: string[] = [];
        const h = await harness({
            onSuggestion: (event) => {
                const traceId = (event as { traceId: string }).traceId;
                painted.push(traceId);
                if (painted.length > 1) {
                    return undefined;
                }
                return new Promise<void>((resolve) => {
                    finishPaint = () => {
                        h.pipeline.markVisible(traceId, 60_000);
                        resolve();
                    };
                });
            },
        });
        const first = h.pipeline.handleSegment(segment("other", "How do I reset my password?", 1_000));
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "A" }, traceId: h.trace(1) });
        await settle();
        expect(painted).toEqual([h.trace(1)]);
        const second = h.pipeline.handleSegment(segment("other", "Why is my invoice wrong?", 8_000));
        await settle();
        expect(h.cancels()).toEqual([]);
        expect(h.log).toEqual([]);
        finishPaint();
        await first;
        const receipt = h.timings()[0] as { status: string; stages: { triggerToVisibleMs: number } };
        expect(receipt.status).toBe("success");
        expect(receipt.stages.triggerToVisibleMs).toBe(60_000 - 50_000);
        h.socket.receive({ id: 2, suggestion: { type: "answer", text: "B" }, traceId: h.trace(2) });
        await second;
        expect(h.timings().map((frame) => [frame.traceId, frame.status])).toEqual([
            [h.trace(1), "success"],
            [h.trace(2), "success"],
        ]);
    });
});

describe("failures and their receipts", () => {
    it("a time-out after a painted draft reports timeout without a visible time and fails the caller", async () => {
        const h = await harness();
        const done = outcome(h.pipeline.handleSegment(segment("other", QUESTION, 1_000)));
        h.advance(100);
        h.socket.receive({ id: 1, delta: "Open", traceId: h.trace(1) });
        await vi.advanceTimersByTimeAsync(15_000);
        expect(await done).toBe("SuggestionTimeoutError: suggestion request timed out after 15000ms");
        expect(h.log).toEqual([{ draft: "Open" }, { streamEnd: "error", trigger: "question", atMs: 1_000 }]);
        const receipt = h.timings()[0] as { status: string; stages: Record<string, number | null> };
        expect(receipt.status).toBe("timeout");
        expect(receipt.stages.triggerToVisibleMs).toBeNull();
        expect(receipt.stages.dispatchToFirstFrameMs).toBe(100);
        expect(h.cancels()).toEqual([{ type: "cancel", id: 1, traceId: h.trace(1) }]);
    });

    it("a provider error reports provider-error and reaches the caller after the stream end", async () => {
        const h = await harness();
        const done = outcome(h.pipeline.handleSegment(segment("other", QUESTION, 1_000)));
        h.socket.receive({ type: "provider-error", id: 1, provider: "mock", code: "failed", error: "no answer", traceId: h.trace(1) });
        expect(await done).toBe("ProviderRequestError: no answer");
        expect(h.log).toEqual([{ streamEnd: "error", trigger: "question", atMs: 1_000 }]);
        expect(h.timings().map((frame) => frame.status)).toEqual(["provider-error"]);
    });

    it("a wipe while the broker works reports cancelled, sends no stream end, and swallows the late failure", async () => {
        const h = await harness();
        await h.pipeline.handleSegment(segment("user", "hello there", 500));
        const done = outcome(h.pipeline.handleSegment(segment("other", QUESTION, 1_000)));
        h.pipeline.wipe();
        expect(await done).toBe("resolved");
        expect(h.timings().map((frame) => frame.status)).toEqual(["cancelled"]);
        expect(h.cancels()).toEqual([{ type: "cancel", id: 1, traceId: h.trace(1) }]);
        expect(h.log).toEqual([]);
        expect(h.pipeline.bufferSize).toBe(0);
        // The cooldown went with the conversation: a question 1 s later fires at once.
        void h.pipeline.handleSegment(segment("other", "Why is it slow?", 2_000));
        expect(h.requests()).toHaveLength(2);
    });

    it("a wipe while a settled suggestion is still painting reports it cancelled", async () => {
        let finishPaint: () => void = () => undefined;
        const h = await harness({
            onSuggestion: () =>
                new Promise<void>((resolve) => {
                    finishPaint = resolve;
                }),
        });
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 1_000));
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "A" }, traceId: h.trace(1) });
        await settle();
        h.pipeline.wipe();
        finishPaint();
        await done;
        expect(h.timings().map((frame) => [frame.traceId, frame.status])).toEqual([[h.trace(1), "cancelled"]]);
    });

    it("a closed broker connection fails the request, and its stream ends as lost", async () => {
        const h = await harness();
        const done = outcome(h.pipeline.handleSegment(segment("other", QUESTION, 1_000)));
        h.socket.closeEvent();
        expect(await done).toBe("BrokerLostError: broker connection closed");
        expect(h.log).toEqual([{ streamEnd: "lost", trigger: "question", atMs: 1_000 }]);
    });
});

describe("timing receipts", () => {
    const conversion = { jsMs: 49_000, uncertaintyMs: 1.5 };
    it.each<[string, SegmentTiming, Record<string, number | null>]>([
        [
            "valid native stamps and a conversion",
            TIMING,
            { nativeVadToSttFinalMs: 250, utteranceEndToVisibleMs: 50_010 - 49_000, clockUncertaintyMs: 1.5, triggerToDispatchMs: 3 },
        ],
        [
            "the recognition start before the voice-activity flush",
            { ...TIMING, sttStartedMonotonicNs: TIMING.vadFlushMonotonicNs - 1 },
            { nativeVadToSttFinalMs: null, utteranceEndToVisibleMs: null, clockUncertaintyMs: null, triggerToDispatchMs: 3 },
        ],
        [
            "a stamp beyond 2^53 - 1",
            { ...TIMING, sttFinalMonotonicNs: 2 ** 53 },
            { nativeVadToSttFinalMs: null, utteranceEndToVisibleMs: null, clockUncertaintyMs: null, triggerToDispatchMs: 3 },
        ],
    ])("%s", async (_name, timing, expected) => {
        const converted: number[] = [];
        const h = await harness({
            extra: {
                nativeToJsMs: (ns) => {
                    converted.push(ns);
                    return conversion;
                },
            },
        });
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 1_000, { timing }));
        h.advance(7);
        h.socket.receive({ id: 1, delta: "x", traceId: h.trace(1) });
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "x" }, traceId: h.trace(1) });
        await done;
        const stages = (h.timings()[0] as { stages: Record<string, number | null> }).stages;
        expect(stages).toMatchObject(expected);
        expect(converted).toEqual(expected.utteranceEndToVisibleMs === null ? [] : [TIMING.vadFlushMonotonicNs]);
    });

    it("with telemetry off no trace id goes out and no receipt is sent", async () => {
        const h = await harness({ extra: { telemetryEnabled: false } });
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 1_000));
        expect(h.requests()[0]).not.toHaveProperty("traceId");
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "x" } });
        await done;
        expect(h.timings()).toEqual([]);
        expect(h.log.at(-1)).toEqual({ suggestion: expect.not.objectContaining({ traceId: expect.anything() }) });
    });
});

describe("push and knowledge", () => {
    it("push-to-suggest does nothing before a final segment, then asks on the last one", async () => {
        const h = await harness();
        await h.pipeline.forceSuggest();
        await h.pipeline.handleSegment(segment("user", "interim words", 900, { isFinal: false }));
        await h.pipeline.forceSuggest();
        expect(h.requests()).toEqual([]);
        await h.pipeline.handleSegment(segment("user", "we talked about exports", 1_200));
        void h.pipeline.forceSuggest();
        expect(h.requests()).toEqual([
            expect.objectContaining({
                request: expect.objectContaining({ triggerType: "push", windowText: "User: we talked about exports" }),
            }),
        ]);
    });

    it("setKnowledge swaps the retriever but keeps the buffer and the cooldowns", async () => {
        const h = await harness();
        const done = h.pipeline.handleSegment(segment("other", QUESTION, 1_000));
        h.socket.receive({ id: 1, suggestion: { type: "answer", text: "x" }, traceId: h.trace(1) });
        await done;
        const swapped: string[] = [];
        h.pipeline.setKnowledge(getPlaybook("support"), { search: (query) => (swapped.push(query), []) }, null);
        expect(h.pipeline.bufferSize).toBe(1);
        await h.pipeline.handleSegment(segment("other", "Why is my invoice wrong?", 3_000));
        expect(swapped).toEqual([]);
        void h.pipeline.handleSegment(segment("other", "Why is my invoice wrong?", 7_000));
        expect(swapped).toHaveLength(1);
    });
});

describe("previewText", () => {
    const words = (length: number, blankAt: number): string => {
        const chars = Array.from({ length }, () => "a");
        chars[blankAt] = " ";
        return chars.join("");
    };
    it.each([
        [
            "a short passage with heading marks and runs of white space",
            "## Setup\n\n  Run   the\ttool.\n#not a heading",
            "Setup Run the tool. #not a heading",
        ],
        ["300 characters, last blank of the first 280 at 100: cut at 280", words(300, 100), `${words(300, 100).slice(0, 280)}…`],
        ["300 characters, last blank at 200: cut at 200", words(300, 200), `${"a".repeat(200)}…`],
        ["exactly 280 characters", "b".repeat(280), "b".repeat(280)],
    ])("%s", (_name, text, expected) => {
        expect(previewText(text)).toBe(expected);
    });
});
