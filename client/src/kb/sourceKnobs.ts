/**
 * The two retrieval knobs of a knowledge source: its weight in rank fusion and its cap on passages
 * per answer. Pure functions.
 */

/** Weight of a source that does not set one. */
export const DEFAULT_SOURCE_WEIGHT = 1;
/** Passages one source may give to one answer when it does not set a cap. */
export const DEFAULT_SOURCE_CAP = 2;

/** The knob fields of a stored source entry, as read, before any checking. */
export interface RawKnobs {
    readonly weight?: unknown;
    readonly cap?: unknown;
}

function isAbsent(value: unknown): boolean {
    return value === undefined || value === null || (typeof value === "string" && value.trim() === "");
}

function asJson(value: unknown): string {
    try {
        return JSON.stringify(value) ?? String(value);
    } catch {
        return String(value);
    }
}

/**
 * Null when both knobs are absent or usable, else the first problem: a weight must convert to a
 * finite number above 0, a cap to a whole number of at least 1. Numeric texts such as "2" count.
 */
export function checkKnobs(raw: RawKnobs): string | null {
    if (!isAbsent(raw.weight)) {
        const weight = Number(raw.weight);
        if (!Number.isFinite(weight) || !(weight > 0)) {
            return `weight must be a finite positive number, not ${asJson(raw.weight)}`;
        }
    }
    if (!isAbsent(raw.cap)) {
        const cap = Number(raw.cap);
        if (!Number.isFinite(cap) || !Number.isInteger(cap) || cap < 1) {
            return `cap must be a whole number of at least 1, not ${asJson(raw.cap)}`;
        }
    }
    return null;
}
