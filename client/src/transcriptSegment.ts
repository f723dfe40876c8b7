/**
 * The transcript segment as the page's suggestion modules read it: the payload of the
 * "transcript-segment" event plus the local `id` the shell gives each received segment.
 */

/** "user" is the microphone, "other" the call audio. */
export type Speaker = "user" | "other";

/** Native monotonic readings in nanoseconds; the token identifies the utterance. */
export interface SegmentTiming {
    readonly segmentToken: number;
    readonly vadFlushMonotonicNs: number;
    readonly sttStartedMonotonicNs: number;
    readonly sttFinalMonotonicNs: number;
}

export interface TranscriptSegment {
    /** Local id given by the shell; absent on a segment that has not passed through it. */
    readonly id?: number;
    readonly speaker: Speaker;
    readonly text: string;
    /** Milliseconds on the session timeline, paused time excluded. */
    readonly tStartMs: number;
    readonly tEndMs: number;
    /** False for an interim segment that later text replaces. */
    readonly isFinal: boolean;
    readonly timing: SegmentTiming;
}
