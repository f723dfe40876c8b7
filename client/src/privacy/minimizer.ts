/**
 * Cuts the session's transcript down to the short recent window that is sent to the broker, and
 * redacts it. Pure.
 */
import type { TranscriptSegment } from "../transcriptSegment";
import { redact } from "./redactor";

export interface WindowOptions {
    /** At most this many segments, the most recent ones. */
    readonly maxSegments: number;
    /** Only segments that ended at most this long before the trigger (inclusive). */
    readonly maxAgeMs: number;
}

export const DEFAULT_WINDOW_OPTIONS: WindowOptions = Object.freeze({ maxSegments: 6, maxAgeMs: 45_000 });

export interface MinimisedWindow {
    /** Redacted "User: …" / "Other: …" lines joined with "\n". */
    readonly text: string;
}

/**
 * The final segments that ended no more than `maxAgeMs` before `nowMs` (later ones count too),
 * ordered by end time (ties keep their order), the last `maxSegments` of them, one line each.
 */
export function buildWindow(
    segments: readonly TranscriptSegment[],
    nowMs: number,
    options: WindowOptions = DEFAULT_WINDOW_OPTIONS,
): MinimisedWindow {
    const recent = segments
        .filter((segment) => segment.isFinal && nowMs - segment.tEndMs <= options.maxAgeMs)
        .sort((a, b) => a.tEndMs - b.tEndMs);
    const kept = recent.slice(Math.max(0, recent.length - Math.max(0, options.maxSegments)));
    const lines = kept.map((segment) => `${segment.speaker === "user" ? "User" : "Other"}: ${segment.text}`);
    return { text: redact(lines.join("\n")).text };
}
