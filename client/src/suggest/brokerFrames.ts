/**
 * The JSON text frames spoken with the suggestion broker: writers for the page's four frames, with
 * their keys in wire order, and a reader that recognises the broker's five. Pure.
 */
import type { PlaybookId } from "../playbooks";
import type { RequestChunk } from "../privacy/kbEgress";
import type { TriggerType } from "../trigger/triggerEngine";

export interface SessionStart {
    readonly tenant: string;
    readonly playbook: PlaybookId;
    readonly consent: boolean;
}

export interface SuggestionRequest {
    readonly playbook: PlaybookId;
    readonly triggerType: TriggerType;
    /** The redacted conversation window. */
    readonly windowText: string;
    readonly kbChunks: readonly RequestChunk[];
}

export const SUGGESTION_TYPES = ["answer", "warning", "question", "fact", "action"] as const;
export type SuggestionType = (typeof SUGGESTION_TYPES)[number];

export interface Suggestion {
    readonly type: SuggestionType;
    readonly text: string;
    /** The `source` of the request chunk the answer rests on. */
    readonly source?: string;
    readonly ttlMs?: number;
}

export const TIMING_STATUSES = ["success", "timeout", "provider-error", "cancelled", "superseded"] as const;
export type TimingStatus = (typeof TIMING_STATUSES)[number];

/** The stages of a timing receipt, in wire order. */
export const TIMING_STAGE_KEYS = [
    "nativeVadToSttFinalMs",
    "triggerToDispatchMs",
    "windowMinimizationMs",
    "retrievalProtectionMs",
    "dispatchToFirstFrameMs",
    "dispatchToFinalMs",
    "triggerToVisibleMs",
    "utteranceEndToVisibleMs",
    "clockUncertaintyMs",
] as const;
export type TimingStageKey = (typeof TIMING_STAGE_KEYS)[number];
export type TimingStages = { readonly [K in TimingStageKey]: number | null };

export interface TimingReceipt {
    readonly traceId: string;
    readonly status: TimingStatus;
    readonly stages: TimingStages;
}

/** Stage values outside 0..600,000 ms go out as null. */
export const MAX_STAGE_MS = 600_000;

const TRACE_ID_PATTERN = /^[0-9a-f]{32}$/;

export function isTraceId(value: unknown): value is string {
    return typeof value === "string" && TRACE_ID_PATTERN.test(value);
}

/** With a `nonce`, the broker is asked to prove itself in its "started" frame. */
export function startFrame(start: SessionStart, nonce?: string): string {
    const frame = { type: "start", tenant: start.tenant, playbook: start.playbook, consent: start.consent };
    return JSON.stringify(nonce === undefined ? frame : { ...frame, nonce });
}

export function requestFrame(id: number, request: SuggestionRequest, traceId?: string): string {
    const kbChunks = request.kbChunks.map((chunk) =>
        typeof chunk.sourceLabel === "string" && chunk.sourceLabel !== ""
            ? { text: chunk.text, source: chunk.source, sourceLabel: chunk.sourceLabel }
            : { text: chunk.text, source: chunk.source },
    );
    const body = {
        playbook: request.playbook,
        triggerType: request.triggerType,
        windowText: request.windowText,
        kbChunks,
    };
    return JSON.stringify(traceId === undefined ? { id, request: body } : { id, request: body, traceId });
}

export function cancelFrame(id: number, traceId?: string): string {
    return JSON.stringify(traceId === undefined ? { type: "cancel", id } : { type: "cancel", id, traceId });
}

/**
 * The timing frame of a receipt, or null when the receipt may not be sent (a trace id that is not
 * 32 lower-case hexadecimal characters, an unknown status). Only the trace id, the status and the
 * nine stages go out, whatever else the receipt object carries.
 */
export function timingFrame(receipt: TimingReceipt): string | null {
    if (!isTraceId(receipt.traceId) || !(TIMING_STATUSES as readonly unknown[]).includes(receipt.status)) {
        return null;
    }
    const stages: Record<string, number | null> = {};
    for (const key of TIMING_STAGE_KEYS) {
        const value: unknown = receipt.stages[key];
        stages[key] = typeof value === "number" && value >= 0 && value <= MAX_STAGE_MS ? value : null;
    }
    return JSON.stringify({ type: "timing", traceId: receipt.traceId, status: receipt.status, stages });
}

export type BrokerFrame =
    | { readonly kind: "started"; readonly externalData: unknown; readonly proof: unknown }
    | { readonly kind: "error"; readonly error: string }
    | {
          readonly kind: "provider-error";
          readonly id: number;
          readonly provider: string;
          readonly code: string;
          readonly error: string;
          readonly traceId: string | undefined;
      }
    | { readonly kind: "delta"; readonly id: number; readonly delta: string; readonly traceId: string | undefined }
    | { readonly kind: "final"; readonly id: number; readonly suggestion: unknown; readonly traceId: string | undefined };

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Recognises one frame from the broker; the first matching kind decides. Text that is not a JSON
 * object, and an object that matches no kind, give null. A `traceId` that is not a text counts as
 * absent.
 */
export function parseBrokerFrame(data: unknown): BrokerFrame | null {
    if (typeof data !== "string") {
        return null;
    }
    let value: unknown;
    try {
        value = JSON.parse(data);
    } catch {
        return null;
    }
    if (!isRecord(value)) {
        return null;
    }
    const traceId = typeof value.traceId === "string" ? value.traceId : undefined;
    if (value.type === "started") {
        return { kind: "started", externalData: value.externalData, proof: value.proof };
    }
    if (value.type === "error") {
        return { kind: "error", error: typeof value.error === "string" ? value.error : "no reason given" };
    }
    const id = value.id;
    if (typeof id !== "number") {
        return null;
    }
    if (
        value.type === "provider-error" &&
        typeof value.provider === "string" &&
        typeof value.code === "string" &&
        typeof value.error === "string"
    ) {
        return { kind: "provider-error", id, provider: value.provider, code: value.code, error: value.error, traceId };
    }
    if (typeof value.delta === "string") {
        return { kind: "delta", id, delta: value.delta, traceId };
    }
    if ("suggestion" in value) {
        return { kind: "final", id, suggestion: value.suggestion, traceId };
    }
    return null;
}

/**
 * The suggestion of a final frame, or null when it lacks a known `type` or a text `text`.
 * A `source` that is not a text and a `ttlMs` that is not a finite number are left out.
 */
export function readSuggestion(value: unknown): Suggestion | null {
    if (!isRecord(value) || typeof value.text !== "string") {
        return null;
    }
    const type = value.type;
    if (!(SUGGESTION_TYPES as readonly unknown[]).includes(type)) {
        return null;
    }
    const suggestion: { type: SuggestionType; text: string; source?: string; ttlMs?: number } = {
        type: type as SuggestionType,
        text: value.text,
    };
    if (typeof value.source === "string") {
        suggestion.source = value.source;
    }
    if (typeof value.ttlMs === "number" && Number.isFinite(value.ttlMs)) {
        suggestion.ttlMs = value.ttlMs;
    }
    return suggestion;
}
