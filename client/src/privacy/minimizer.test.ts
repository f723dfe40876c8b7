import { describe, expect, it } from "vitest";
import type { Speaker, TranscriptSegment } from "../transcriptSegment";
import { buildWindow } from "./minimizer";

function segment(speaker: Speaker, text: string, tEndMs: number, isFinal = true): TranscriptSegment {
    return {
        speaker,
        text,
        tStartMs: tEndMs - 500,
        tEndMs,
        isFinal,
        timing: { segmentToken: 1, vadFlushMonotonicNs: 0, sttStartedMonotonicNs: 0, sttFinalMonotonicNs: 0 },
    };
}

describe("buildWindow", () => {
    it("keeps only the last six of nine recent final segments, labelled by speaker", () => {
        const segments = Array.from({ length: 9 }, (_v, i) => segment(i % 2 === 0 ? "other" : "user", `line ${i}`, 10_000 + i * 1_000));
        expect(buildWindow(segments, 20_000).text).toBe(
            ["User: line 3", "Other: line 4", "User: line 5", "Other: line 6", "User: line 7", "Other: line 8"].join("\n"),
        );
    });

    it.each([
        ["ended exactly 45,000 ms before is in", 5_000, "Other: edge"],
        ["ended 45,001 ms before is out", 4_999, ""],
        ["ends after the trigger is in", 60_000, "Other: edge"],
    ])("a final segment that %s", (_name, tEndMs, text) => {
        expect(buildWindow([segment("other", "edge", tEndMs)], 50_000).text).toBe(text);
    });

    it("never holds an interim segment", () => {
        expect(buildWindow([segment("user", "draft", 1_000, false), segment("user", "done", 1_500)], 2_000).text).toBe("User: done");
    });

    it("orders by end time, equal times keeping their order", () => {
        const segments = [
            segment("other", "late", 3_000),
            segment("user", "first", 1_000),
            segment("other", "tie a", 2_000),
            segment("user", "tie b", 2_000),
        ];
        expect(buildWindow(segments, 3_000).text).toBe("User: first\nOther: tie a\nUser: tie b\nOther: late");
    });

    it("redacts the joined window and honours other options", () => {
        const segments = [
            segment("other", "old", 1_000),
            segment("other", "mail me at a@b.de", 9_000),
            segment("user", "call +49 170 1234567", 9_500),
        ];
        expect(buildWindow(segments, 10_000, { maxSegments: 2, maxAgeMs: 2_000 }).text).toBe(
            "Other: mail me at [EMAIL]\nUser: call [PHONE]",
        );
        expect(buildWindow(segments, 10_000, { maxSegments: 0, maxAgeMs: 45_000 }).text).toBe("");
    });
});
