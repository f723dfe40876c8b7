import { describe, expect, it } from "vitest";
import { NativeClockBridge, type NativeClockSample } from "./nativeClockBridge";

/** One scripted answer: how long the round trip takes and which offset the native answer implies. */
interface ScriptedSample {
    readonly roundTripMs: number;
    readonly offsetMs?: number;
    /** Answers this instead of a consistent native time. */
    readonly monotonicNs?: unknown;
    readonly fails?: boolean;
}

/**
 * A page clock that the native sampler advances by each round trip. The native clock reads page
 * time minus the offset, taken at the midpoint of the round trip.
 */
function harness(startMs = 1_000_000) {
    let nowMs = startMs;
    let script: ScriptedSample[] = [];
    let calls = 0;
    const sample = async (): Promise<NativeClockSample> => {
        const step = script[calls] ?? { roundTripMs: 1, offsetMs: 100 };
        calls += 1;
        const midMs = nowMs + step.roundTripMs / 2;
        nowMs += step.roundTripMs;
        if (step.fails === true) {
            throw new Error("native_clock_sample failed");
        }
        if ("monotonicNs" in step) {
            return { monotonicNs: step.monotonicNs };
        }
        return { monotonicNs: Math.round((midMs - (step.offsetMs ?? 100)) * 1_000_000) };
    };
    const bridge = new NativeClockBridge(sample, () => nowMs);
    return {
        bridge,
        run: (steps: ScriptedSample[]) => {
            script = steps;
            calls = 0;
            return bridge.calibrate();
        },
        calls: () => calls,
        advance: (ms: number) => {
            nowMs += ms;
        },
        now: () => nowMs,
    };
}

const steady = (offsetMs: number): ScriptedSample[] => [2, 2, 2, 2, 2].map((roundTripMs) => ({ roundTripMs, offsetMs }));

describe("calibrate", () => {
    it.each<[string, ScriptedSample[], number | null, number]>([
        [
            "round trips 2, 3, 4, 40 and 50 ms: the two slow ones are skipped",
            [
                { roundTripMs: 40, offsetMs: 500 },
                { roundTripMs: 2, offsetMs: 100 },
                { roundTripMs: 50, offsetMs: 900 },
                { roundTripMs: 3, offsetMs: 101 },
                { roundTripMs: 4, offsetMs: 102 },
            ],
            101,
            1 + 2 + 0.5,
        ],
        [
            "best round trip 4 ms, spread 2 ms",
            [
                { roundTripMs: 4, offsetMs: 101 },
                { roundTripMs: 5, offsetMs: 100 },
                { roundTripMs: 6, offsetMs: 102 },
                { roundTripMs: 7, offsetMs: 150 },
                { roundTripMs: 8, offsetMs: 150 },
            ],
            101,
            4.5,
        ],
        [
            "a round trip of exactly 30 ms still counts",
            [
                { roundTripMs: 30, offsetMs: 100 },
                { roundTripMs: 1, offsetMs: 100 },
                { roundTripMs: 1, offsetMs: 100 },
                { roundTripMs: 31, offsetMs: 100 },
                { roundTripMs: 31, offsetMs: 100 },
            ],
            100,
            1,
        ],
        [
            "only two samples within 30 ms",
            [
                { roundTripMs: 2, offsetMs: 100 },
                { roundTripMs: 3, offsetMs: 100 },
                { roundTripMs: 31, offsetMs: 100 },
                { roundTripMs: 40, offsetMs: 100 },
                { roundTripMs: 50, offsetMs: 100 },
            ],
            null,
            Number.POSITIVE_INFINITY,
        ],
        [
            "offsets 100, 104 and 112 among the three best (spread 12 ms)",
            [
                { roundTripMs: 1, offsetMs: 100 },
                { roundTripMs: 1, offsetMs: 104 },
                { roundTripMs: 1, offsetMs: 112 },
                { roundTripMs: 29, offsetMs: 100 },
                { roundTripMs: 29, offsetMs: 100 },
            ],
            null,
            Number.POSITIVE_INFINITY,
        ],
        [
            "a shortest round trip above 20 ms",
            [21, 22, 23, 24, 25].map((roundTripMs) => ({ roundTripMs, offsetMs: 100 })),
            null,
            Number.POSITIVE_INFINITY,
        ],
        [
            "an uncertainty above 20 ms (round trip 20, spread 10)",
            [
                { roundTripMs: 20, offsetMs: 100 },
                { roundTripMs: 20, offsetMs: 105 },
                { roundTripMs: 20, offsetMs: 110 },
                { roundTripMs: 30, offsetMs: 100 },
                { roundTripMs: 30, offsetMs: 100 },
            ],
            null,
            Number.POSITIVE_INFINITY,
        ],
        [
            "answers that are no native time are skipped",
            [
                { roundTripMs: 1, monotonicNs: -1 },
                { roundTripMs: 1, monotonicNs: 1.5 },
                { roundTripMs: 1, monotonicNs: "12" },
                { roundTripMs: 1, monotonicNs: 2 ** 53 },
                { roundTripMs: 1, offsetMs: 100 },
            ],
            null,
            Number.POSITIVE_INFINITY,
        ],
    ])("%s", async (_name, steps, offsetMs, uncertaintyMs) => {
        const { bridge, run } = harness();
        expect(await run(steps)).toBe(offsetMs !== null);
        if (offsetMs === null) {
            expect(bridge.offsetMs).toBeNull();
        } else {
            expect(bridge.offsetMs).toBeCloseTo(offsetMs, 6);
        }
        expect(bridge.uncertaintyMs).toBeCloseTo(uncertaintyMs, 6);
    });

    it("a failing sample forgets the estimate at once and asks no more", async () => {
        const { bridge, run, calls } = harness();
        expect(await run(steady(100))).toBe(true);
        expect(
            await run([
                { roundTripMs: 1, offsetMs: 100 },
                { roundTripMs: 1, fails: true },
            ]),
        ).toBe(false);
        expect(calls()).toBe(2);
        expect(bridge.offsetMs).toBeNull();
        expect(bridge.convert(1_000_000)).toBeNull();
    });

    it.each([
        ["65 ms, 30 s later", 65, true],
        ["66 ms, 30 s later", 66, false],
        ["-65 ms, 30 s later", -65, true],
    ])("a second calibration may move the offset by %s", async (_name, jumpMs, accepted) => {
        const { bridge, run, advance } = harness();
        expect(await run(steady(100))).toBe(true);
        // Five samples of 2 ms each; the elapsed time counts from the end of the first run to the
        // end of the second.
        advance(30_000 - 10);
        expect(await run(steady(100 + jumpMs))).toBe(accepted);
        expect(bridge.offsetMs).toBe(accepted ? 100 + jumpMs : null);
    });

    it("after a rejected jump the next calibration starts afresh", async () => {
        const { bridge, run } = harness();
        await run(steady(100));
        expect(await run(steady(400))).toBe(false);
        expect(await run(steady(400))).toBe(true);
        expect(bridge.offsetMs).toBe(400);
    });
});

describe("convert", () => {
    async function calibrated() {
        const h = harness();
        // Uncertainty 4.5 ms: best round trip 4, spread 2.
        await h.run([
            { roundTripMs: 4, offsetMs: 101 },
            { roundTripMs: 5, offsetMs: 100 },
            { roundTripMs: 6, offsetMs: 102 },
            { roundTripMs: 31, offsetMs: 0 },
            { roundTripMs: 31, offsetMs: 0 },
        ]);
        expect(h.bridge.uncertaintyMs).toBeCloseTo(4.5, 9);
        return h;
    }
    /** The native stamp that lands `deltaMs` from the page clock now (positive: in the future). */
    const stampAt = (h: ReturnType<typeof harness>, deltaMs: number): number => Math.round((h.now() + deltaMs - 101) * 1_000_000);

    it.each([
        ["1 ms in the future", 1, true],
        ["4.5 ms in the future", 4.5, true],
        ["10 ms in the future", 10, false],
        ["600,000 ms in the past", -600_000, true],
        ["600,001 ms in the past", -600_001, false],
    ])("a stamp %s", async (_name, deltaMs, accepted) => {
        const h = await calibrated();
        const converted = h.bridge.convert(stampAt(h, deltaMs));
        if (accepted) {
            expect(converted?.jsMs).toBeCloseTo(h.now() + deltaMs, 6);
            expect(converted?.uncertaintyMs).toBeCloseTo(4.5, 9);
        } else {
            expect(converted).toBeNull();
        }
    });

    it.each([
        [60_000, true],
        [60_001, false],
    ])("%s ms after the last calibration", async (ageMs, accepted) => {
        const h = await calibrated();
        h.advance(ageMs);
        expect(h.bridge.convert(stampAt(h, -1)) !== null).toBe(accepted);
    });

    it.each([-1, 1.5, Number.NaN, 2 ** 53])("refuses the stamp %s", async (stamp) => {
        const h = await calibrated();
        expect(h.bridge.convert(stamp)).toBeNull();
    });

    it("answers nothing before any calibration, and works as a detached function", async () => {
        const h = harness();
        expect(h.bridge.convert(0)).toBeNull();
        await h.run(steady(100));
        const convert = h.bridge.convert;
        expect(convert(Math.round((h.now() - 100) * 1_000_000))).not.toBeNull();
    });
});
