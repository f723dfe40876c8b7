/**
 * Validates the native `broker_url` answer and turns it into where the suggestion engine connects,
 * how the live connection is described, and whether a session may be offered at all. Pure.
 */

export const BROKER_KINDS = ["bundled", "external", "dev-fallback", "failed"] as const;
export type BrokerKind = (typeof BROKER_KINDS)[number];

export interface BrokerInfo {
    readonly kind: BrokerKind;
    readonly url: string | null;
    readonly error: string | null;
}

export interface BrokerTarget {
    /** Null when no broker can be used. */
    readonly url: string | null;
    /** The connection status shown while a session is live. */
    readonly liveStatus: string;
    /** Why no session may start, or null when sessions may start. */
    readonly blockedStatus: string | null;
    /** True when the page talks to a broker this application did not start. */
    readonly foreign: boolean;
}

/**
 * A broker URL as texts and logs show it: without its query or fragment, where the bundled
 * broker's address carries the token that admits this page alone.
 */
export function brokerUrlForDisplay(url: string): string {
    const end = url.search(/[?#]/);
    return end < 0 ? url : url.slice(0, end);
}

/** The fall-back broker address; the native developer fall-back uses the same one. */
export const DEFAULT_BROKER_URL = "ws://127.0.0.1:5099/ws";

function nonEmptyText(value: unknown): string | null {
    return typeof value === "string" && value !== "" ? value : null;
}

/** The `broker_url` answer when it is usable, else null (also for a URL-less info that has not failed). */
export function parseBrokerInfo(value: unknown): BrokerInfo | null {
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
        return null;
    }
    const record = value as Record<string, unknown>;
    const kind = record.kind;
    if (!(BROKER_KINDS as readonly unknown[]).includes(kind)) {
        return null;
    }
    const url = nonEmptyText(record.url);
    const error = nonEmptyText(record.error);
    if (url === null && kind !== "failed") {
        return null;
    }
    return { kind: kind as BrokerKind, url, error };
}

export function brokerTarget(info: BrokerInfo | null | undefined, fallbackUrl: string = DEFAULT_BROKER_URL): BrokerTarget {
    if (info === null || info === undefined) {
        return { url: fallbackUrl, liveStatus: "live", blockedStatus: null, foreign: false };
    }
    switch (info.kind) {
        case "bundled":
            return { url: info.url, liveStatus: "live", blockedStatus: null, foreign: false };
        case "external":
            return {
                url: info.url,
                liveStatus: `live — using an external broker at ${brokerUrlForDisplay(info.url ?? "")}`,
                blockedStatus: null,
                foreign: true,
            };
        case "dev-fallback":
            return {
                url: info.url,
                liveStatus: `live — no bundled broker, using ${brokerUrlForDisplay(info.url ?? "")}`,
                blockedStatus: null,
                foreign: true,
            };
        case "failed": {
            const status = `no suggestion broker: ${info.error ?? "it could not be started"}`;
            return { url: null, liveStatus: status, blockedStatus: status, foreign: false };
        }
    }
}
