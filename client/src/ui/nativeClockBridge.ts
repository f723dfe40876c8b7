/**
 * Estimates the offset between the native monotonic clock (nanoseconds) and the page's clock
 * (milliseconds) from bracketed samples, with its uncertainty, and converts native stamps into
 * page time. A failed calibration leaves no estimate, so a conversion is then unavailable rather
 * than wrong. Runs on the page's script thread.
 */

/** What `native_clock_sample` answers. */
export interface NativeClockSample {
    readonly monotonicNs: unknown;
}

export interface ClockConversion {
    readonly jsMs: number;
    readonly uncertaintyMs: number;
}

export const SAMPLES_PER_CALIBRATION = 5;
export const MAX_SAMPLE_ROUND_TRIP_MS = 30;
export const MIN_COUNTING_SAMPLES = 3;
export const MAX_BEST_ROUND_TRIP_MS = 20;
export const MAX_OFFSET_SPREAD_MS = 10;
export const MAX_UNCERTAINTY_MS = 20;
export const UNCERTAINTY_FLOOR_MS = 0.5;
/** A new offset may move by this much plus DRIFT_PER_MS for every elapsed millisecond. */
export const MAX_OFFSET_JUMP_MS = 5;
export const DRIFT_PER_MS = 0.002;
export const CALIBRATION_LIFETIME_MS = 60_000;
export const MAX_STAMP_AGE_MS = 600_000;

function isNativeStamp(value: unknown): value is number {
    return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

interface CountingSample {
    readonly roundTripMs: number;
    readonly offsetMs: number;
}

export class NativeClockBridge {
    private readonly sampleNative_: () => Promise<NativeClockSample>;
    private readonly now_: () => number;
    private offsetMs_: number | null = null;
    private uncertaintyMs_ = Number.POSITIVE_INFINITY;
    private calibratedAtMs_ = Number.NEGATIVE_INFINITY;

    constructor(sampleNative: () => Promise<NativeClockSample>, now: () => number = () => performance.now()) {
        this.sampleNative_ = sampleNative;
        this.now_ = now;
    }

    /** Page time minus native time in milliseconds, or null without an estimate. */
    get offsetMs(): number | null {
        return this.offsetMs_;
    }

    get uncertaintyMs(): number {
        return this.uncertaintyMs_;
    }

    /**
     * Takes five samples one after the other and updates the estimate. Answers false, leaving no
     * estimate, when a sample cannot be taken or the samples are not trustworthy.
     */
    async calibrate(): Promise<boolean> {
        const samples: CountingSample[] = [];
        let afterMs = Number.NEGATIVE_INFINITY;
        for (let i = 0; i < SAMPLES_PER_CALIBRATION; i += 1) {
            const beforeMs = this.now_();
            let answer: NativeClockSample;
            try {
                answer = await this.sampleNative_();
            } catch {
                return this.forget();
            }
            afterMs = this.now_();
            const roundTripMs = afterMs - beforeMs;
            const monotonicNs = (answer as { monotonicNs?: unknown } | null)?.monotonicNs;
            if (!isNativeStamp(monotonicNs) || !(roundTripMs >= 0 && roundTripMs <= MAX_SAMPLE_ROUND_TRIP_MS)) {
                continue;
            }
            samples.push({ roundTripMs, offsetMs: (beforeMs + afterMs) / 2 - monotonicNs / 1_000_000 });
        }
        samples.sort((a, b) => a.roundTripMs - b.roundTripMs);
        if (samples.length < MIN_COUNTING_SAMPLES || samples[0]!.roundTripMs > MAX_BEST_ROUND_TRIP_MS) {
            return this.forget();
        }
        const offsets = samples
            .slice(0, MIN_COUNTING_SAMPLES)
            .map((sample) => sample.offsetMs)
            .sort((a, b) => a - b);
        const spreadMs = offsets[2]! - offsets[0]!;
        // The best sample pins the offset to within half its round trip, and the median offset can
        // lie a whole spread away from that sample's, so both count in full.
        const uncertaintyMs = samples[0]!.roundTripMs / 2 + spreadMs + UNCERTAINTY_FLOOR_MS;
        if (spreadMs > MAX_OFFSET_SPREAD_MS || uncertaintyMs > MAX_UNCERTAINTY_MS) {
            return this.forget();
        }
        const offsetMs = offsets[1]!;
        if (this.offsetMs_ !== null) {
            const elapsedMs = Math.max(0, afterMs - this.calibratedAtMs_);
            if (Math.abs(offsetMs - this.offsetMs_) > MAX_OFFSET_JUMP_MS + DRIFT_PER_MS * elapsedMs) {
                return this.forget();
            }
        }
        this.offsetMs_ = offsetMs;
        this.uncertaintyMs_ = uncertaintyMs;
        this.calibratedAtMs_ = afterMs;
        return true;
    }

    /**
     * The native stamp in page time, or null: no estimate, one older than 60 s, a stamp that is
     * not a whole number from 0 to 2^53 - 1, or one that lands further in the future than the
     * uncertainty or more than 600 s in the past. Bound, so it can be handed on as a function.
     */
    readonly convert = (monotonicNs: number): ClockConversion | null => {
        const offsetMs = this.offsetMs_;
        const nowMs = this.now_();
        if (offsetMs === null || nowMs - this.calibratedAtMs_ > CALIBRATION_LIFETIME_MS || !isNativeStamp(monotonicNs)) {
            return null;
        }
        const jsMs = monotonicNs / 1_000_000 + offsetMs;
        if (jsMs - nowMs > this.uncertaintyMs_ || nowMs - jsMs > MAX_STAMP_AGE_MS) {
            return null;
        }
        return { jsMs, uncertaintyMs: this.uncertaintyMs_ };
    };

    private forget(): false {
        this.offsetMs_ = null;
        this.uncertaintyMs_ = Number.POSITIVE_INFINITY;
        this.calibratedAtMs_ = Number.NEGATIVE_INFINITY;
        return false;
    }
}
