import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSocketFactory } from "../test/support/fakeBrokerSocket";
import { Pipeline } from "./pipeline";
import { getPlaybook } from "./playbooks";
import { Session, type ConsentRecord, type SessionState } from "./session";
import { RemoteSuggestionEngine } from "./suggest/remoteSuggestionEngine";
import type { TranscriptSegment } from "./transcriptSegment";

function segment(text: string, tEndMs: number, speaker: "user" | "other" = "other"): TranscriptSegment {
    return {
        speaker,
        text,
        tStartMs: tEndMs - 500,
        tEndMs,
        isFinal: true,
        timing: { segmentToken: 1, vadFlushMonotonicNs: 1, sttStartedMonotonicNs: 2, sttFinalMonotonicNs: 3 },
    };
}

/** The window's one pipeline on the real engine over a scripted socket. */
async function windowObjects() {
    const sockets = fakeSocketFactory();
    const engine = new RemoteSuggestionEngine("ws://127.0.0.1:4100/ws", { socketFactory: sockets.factory });
    const connecting = engine.connect({ tenant: "native", playbook: "manager", consent: true });
    sockets.last().start(false);
    await connecting;
    const pipeline = new Pipeline({
        playbook: getPlaybook("manager"),
        retriever: { search: () => [] },
        engine,
        entityMatcher: null,
    });
    const socket = sockets.last();
    const requests = () => (socket.sent as Record<string, unknown>[]).filter((frame) => frame.type === undefined);
    return { engine, pipeline, socket, requests };
}

beforeEach(() => {
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
});

describe("states", () => {
    type Op = "grantConsent" | "pause" | "resume" | "end";
    it.each<[string, Op[], (boolean | string)[], SessionState]>([
        ["pause before consent", ["pause"], [false], "awaiting_consent"],
        ["resume before consent", ["resume"], [false], "awaiting_consent"],
        ["consent", ["grantConsent"], ["ok"], "active"],
        ["resume while active", ["grantConsent", "resume"], ["ok", false], "active"],
        ["pause and resume", ["grantConsent", "pause", "resume"], ["ok", true, true], "active"],
        ["pause twice", ["grantConsent", "pause", "pause"], ["ok", true, false], "paused"],
        ["consent while paused", ["grantConsent", "pause", "grantConsent"], ["ok", true, "ok"], "active"],
        ["end before consent", ["end"], ["ok"], "ended"],
        [
            "consent after the end",
            ["grantConsent", "end", "grantConsent"],
            ["ok", "ok", "this session has ended — a new one must be created to consent again"],
            "ended",
        ],
        ["resume after the end", ["grantConsent", "pause", "end", "resume"], ["ok", true, "ok", false], "ended"],
    ])("%s", async (_name, ops, answers, finalState) => {
        const { pipeline } = await windowObjects();
        const session = new Session({ tenant: "native", pipeline });
        const seen = ops.map((op) => {
            try {
                const answer = session[op]();
                return typeof answer === "boolean" ? answer : "ok";
            } catch (error: unknown) {
                return error instanceof Error ? error.message : String(error);
            }
        });
        expect(seen).toEqual(answers);
        expect(session.state).toBe(finalState);
        expect(session.isRecording).toBe(finalState === "active");
    });

    it("a consent record made without arguments carries the default scope and time 0, and reaches onConsent", async () => {
        const { pipeline } = await windowObjects();
        const granted: ConsentRecord[] = [];
        const session = new Session({ tenant: "native", pipeline, onConsent: (record) => granted.push(record) });
        const record = session.grantConsent();
        expect(record).toEqual({ tenant: "native", playbook: "manager", scope: "live-tessaline", grantedAtMs: 0 });
        expect(session.consent).toEqual(record);
        expect(granted).toEqual([record]);
        expect(session.grantConsent("live-tessaline-reload", 1234)).toEqual({
            tenant: "native",
            playbook: "manager",
            scope: "live-tessaline-reload",
            grantedAtMs: 1234,
        });
    });
});

describe("consent gates each listening cycle", () => {
    it("segments and pushes before consent are dropped and never reach the buffer", async () => {
        const { pipeline, requests } = await windowObjects();
        const session = new Session({ tenant: "native", pipeline });
        await session.handleSegment(segment("What is the deadline for the budget?", 1_000));
        await session.forceSuggest();
        expect(pipeline.bufferSize).toBe(0);
        expect(requests()).toEqual([]);
        session.grantConsent();
        void session.handleSegment(segment("What is the deadline for the budget?", 2_000));
        expect(pipeline.bufferSize).toBe(1);
        expect(requests()).toHaveLength(1);
    });

    it("the end wipes the conversation; the next cycle's session must consent again", async () => {
        const { pipeline, socket, requests } = await windowObjects();
        const first = new Session({ tenant: "native", pipeline });
        first.grantConsent();
        const inFlight = first.handleSegment(segment("Who owns the next step?", 1_000));
        first.end();
        await expect(inFlight).resolves.toBeUndefined();
        expect(first.consent).toBeNull();
        expect(pipeline.bufferSize).toBe(0);
        expect((socket.sent as Record<string, unknown>[]).filter((f) => f.type === "timing").map((f) => f.status)).toEqual(["cancelled"]);
        const second = new Session({ tenant: "native", pipeline });
        await second.handleSegment(segment("Who owns the next step?", 1_500));
        expect(pipeline.bufferSize).toBe(0);
        second.grantConsent();
        // The trigger cooldown was reset with the wipe, so this question fires at once.
        void second.handleSegment(segment("Who owns the next step?", 1_500));
        expect(requests()).toHaveLength(2);
    });
});

describe("pause", () => {
    it("drops the work in flight and keeps the conversation for the resume", async () => {
        const { pipeline, requests } = await windowObjects();
        const session = new Session({ tenant: "native", pipeline });
        session.grantConsent();
        await session.handleSegment(segment("we met yesterday", 1_000, "user"));
        expect(session.pause()).toBe(true);
        await session.handleSegment(segment("What is the budget risk here?", 2_000));
        await session.forceSuggest();
        expect(pipeline.bufferSize).toBe(1);
        expect(requests()).toEqual([]);
        expect(session.isRecording).toBe(false);
        expect(session.resume()).toBe(true);
        expect(session.consent).not.toBeNull();
        void session.forceSuggest();
        expect(requests()).toEqual([
            expect.objectContaining({ request: expect.objectContaining({ triggerType: "push", windowText: "User: we met yesterday" }) }),
        ]);
    });
});

describe("suggestions", () => {
    it("a listener registered on the session receives the pipeline's suggestions", async () => {
        const { pipeline, socket } = await windowObjects();
        const session = new Session({ tenant: "native", pipeline });
        const texts: string[] = [];
        session.onSuggestion((event) => void texts.push(event.suggestion.text));
        session.grantConsent();
        const done = session.handleSegment(segment("What is the decision?", 1_000));
        const traceId = (socket.sent.at(-1) as { traceId: string }).traceId;
        socket.receive({ id: 1, suggestion: { type: "action", text: "Write it down." }, traceId });
        await done;
        expect(texts).toEqual(["Write it down."]);
    });
});
