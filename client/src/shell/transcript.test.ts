import { describe, expect, it } from "vitest";
import type { SessionState } from "../session";
import { SuggestionTimeoutError } from "../suggest/suggestionErrors";
import type { TranscriptSegment } from "../transcriptSegment";
import { createSegmentHandler, SUGGESTION_TIMED_OUT_NOTICE } from "./transcript";

const wire = (text: string, speaker = "other") => ({
    speaker,
    text,
    tStartMs: 100,
    tEndMs: 900,
    isFinal: true,
    timing: { segmentToken: 7, vadFlushMonotonicNs: 1, sttStartedMonotonicNs: 2, sttFinalMonotonicNs: 3 },
});

function fixture(state: SessionState, failure?: unknown) {
    const logs: string[] = [];
    const heard: string[] = [];
    const notices: string[] = [];
    const handed: TranscriptSegment[] = [];
    const onSegment = createSegmentHandler({
        session: () => ({
            state,
            handleSegment: async (segment) => {
                handed.push(segment);
                if (failure !== undefined) {
                    throw failure;
                }
            },
        }),
        setHeard: (speaker, text) => heard.push(`${speaker}: ${text}`),
        showNotice: (text, kind) => notices.push(`${kind}: ${text}`),
        dbg: (line) => logs.push(line),
    });
    return { onSegment, logs, heard, notices, handed };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("transcript segments", () => {
    it.each(["awaiting_consent", "paused", "ended"] as const)("a session that is %s drops them", (state) => {
        const f = fixture(state);
        f.onSegment(wire("how do i reset my password"));
        expect(f.logs).toEqual(['segment received: other "how do i reset my password"', `segment ignored: session is ${state}`]);
        expect(f.heard).toEqual([]);
        expect(f.handed).toEqual([]);
    });

    it("an active session shows each one and hands it on with a fresh local id", async () => {
        const f = fixture("active");
        f.onSegment({ ...wire("first"), id: 99 });
        f.onSegment(wire('sec"ond', "user"));
        await settle();
        expect(f.heard).toEqual(["other: first", 'user: sec"ond']);
        expect(f.handed.map((s) => [s.id, s.text])).toEqual([
            [1, "first"],
            [2, 'sec"ond'],
        ]);
        expect(f.logs[1]).toBe('segment received: user "sec\\"ond"');
    });

    it("ids keep counting across dropped segments", async () => {
        const logs: string[] = [];
        let state: SessionState = "awaiting_consent";
        const handed: TranscriptSegment[] = [];
        const onSegment = createSegmentHandler({
            session: () => ({ state, handleSegment: async (s) => void handed.push(s) }),
            setHeard: () => undefined,
            showNotice: () => undefined,
            dbg: (line) => logs.push(line),
        });
        onSegment(wire("dropped"));
        state = "active";
        onSegment(wire("kept"));
        await settle();
        expect(handed.map((s) => s.id)).toEqual([2]);
    });

    it.each([
        [
            new SuggestionTimeoutError(15_000),
            "handleSegment threw: suggestion request timed out after 15000ms",
            [`provider: ${SUGGESTION_TIMED_OUT_NOTICE}`],
        ],
        [new Error("socket closed"), "handleSegment threw: socket closed", []],
    ] as const)("a failing pipeline is logged (%s)", async (failure, line, notices) => {
        const f = fixture("active", failure);
        f.onSegment(wire("hello there"));
        await settle();
        expect(f.logs.at(-1)).toBe(line);
        expect(f.notices).toEqual(notices);
    });

    it("a payload that is no segment is ignored", () => {
        const f = fixture("active");
        f.onSegment({ speaker: 1, text: "x" });
        f.onSegment(null);
        expect(f.heard).toEqual([]);
        expect(f.logs).toEqual([
            "segment ignored: the payload is not a transcript segment",
            "segment ignored: the payload is not a transcript segment",
        ]);
    });
});
