/**
 * Turns transcript segments into suggestions: keeps the session's final segments, asks the trigger
 * engine whether a segment calls for a suggestion, builds the redacted window and the retrieval
 * query, prepares the passages for the data boundary, sends one request to the suggestion engine,
 * streams drafts, delivers the grounded final suggestion and measures every request in a timing
 * receipt. A newer trigger supersedes an unfinished older one; a wipe ends all work. One per
 * window, on the page's script thread; several `handleSegment` calls may be in flight at once.
 */
import type { PlaybookConfig, PlaybookId } from "./playbooks";
import { prepareKbChunks, type KbEgress, type RetrievedChunk } from "./privacy/kbEgress";
import { buildWindow, DEFAULT_WINDOW_OPTIONS, type WindowOptions } from "./privacy/minimizer";
import { redact } from "./privacy/redactor";
import type { Suggestion, SuggestionRequest, TimingReceipt, TimingStages, TimingStatus } from "./suggest/brokerFrames";
import type { SuggestOptions } from "./suggest/remoteSuggestionEngine";
import type { SegmentTiming, TranscriptSegment } from "./transcriptSegment";
import { TriggerEngine, type EntityLookup, type TriggerEvent } from "./trigger/triggerEngine";

/** A retrieved passage as the pipeline reads it (a fused chunk of the composite retriever). */
export interface PipelineChunk extends RetrievedChunk {
    readonly uri?: string | undefined;
}

export interface PipelineRetriever {
    /** At most `count` passages, best first. */
    search(query: string, count: number): readonly PipelineChunk[];
}

/** What the pipeline needs of the suggestion engine. */
export interface PipelineEngine {
    readonly externalData: boolean;
    suggest(request: SuggestionRequest, options: SuggestOptions): Promise<Suggestion>;
    reportTiming?(receipt: TimingReceipt): void;
}

export interface NativeTimeConversion {
    readonly jsMs: number;
    readonly uncertaintyMs: number;
}

export interface PipelineDeps {
    readonly playbook: PlaybookConfig;
    readonly retriever: PipelineRetriever;
    readonly engine: PipelineEngine;
    readonly entityMatcher: EntityLookup | null;
    readonly topK?: number;
    readonly windowOptions?: WindowOptions;
    /** Timing is measured unless this is exactly false. */
    readonly telemetryEnabled?: boolean;
    /** Native monotonic nanoseconds to page time; the clock bridge's `convert`. */
    readonly nativeToJsMs?: (monotonicNs: number) => NativeTimeConversion | null | undefined;
    /** The page's monotonic clock in milliseconds. */
    readonly now?: () => number;
    /** 32 lower-case hexadecimal characters per call. */
    readonly newTraceId?: () => string;
}

export const DEFAULT_TOP_K = 3;
export const PREVIEW_MAX_CHARS = 280;
/** A preview is cut back to its last blank only when that blank lies beyond this position. */
const PREVIEW_MIN_CUT = 140;

export interface SuggestionOrigin {
    readonly label?: string;
    readonly fileName: string;
    readonly path: string;
    readonly uri?: string;
}

export interface DeliveredSuggestion {
    readonly type: Suggestion["type"];
    readonly text: string;
    readonly source?: string;
    readonly ttlMs: number;
}

export interface SuggestionPreviewEvent {
    readonly trigger: TriggerEvent;
    readonly text: string;
    readonly atMs: number;
    readonly ttlMs: number;
    readonly origin?: SuggestionOrigin;
}

export interface SuggestionDraftEvent {
    readonly trigger: TriggerEvent;
    readonly text: string;
    readonly atMs: number;
    readonly traceId?: string;
}

export interface SuggestionEvent {
    readonly trigger: TriggerEvent;
    readonly suggestion: DeliveredSuggestion;
    readonly atMs: number;
    readonly traceId?: string;
    readonly origin?: SuggestionOrigin;
}

export interface SuggestionStreamEndEvent {
    readonly trigger: TriggerEvent;
    /** "lost": the broker's connection closed while the answer was on its way. */
    readonly reason: "superseded" | "error" | "lost";
    readonly atMs: number;
}

/** Suggestion and stream-end listeners may return a promise; the pipeline waits for it. */
export type SuggestionListener = (event: SuggestionEvent) => unknown;
export type SuggestionPreviewListener = (event: SuggestionPreviewEvent) => unknown;
export type SuggestionDraftListener = (event: SuggestionDraftEvent) => unknown;
export type SuggestionStreamEndListener = (event: SuggestionStreamEndEvent) => unknown;

/** One request's stamps on the page clock; `native` is the trigger segment's native timing. */
interface SuggestionTimeline {
    readonly traceId: string;
    readonly generation: number;
    readonly triggerMs: number;
    readonly native: SegmentTiming | undefined;
    windowDoneMs?: number;
    retrievalDoneMs?: number;
    dispatchMs?: number;
    firstFrameMs?: number;
    finalFrameMs?: number;
    visibleMs?: number;
    reported: boolean;
}

interface ActiveSuggestion {
    readonly controller: AbortController;
    readonly trigger: TriggerEvent;
    readonly atMs: number;
    readonly generation: number;
    readonly timeline: SuggestionTimeline | null;
    settled: boolean;
}

/** A random version 4 UUID without its hyphens. */
function randomTraceId(): string {
    return globalThis.crypto.randomUUID().replace(/-/g, "");
}

/** The passage with heading marks and runs of white space removed, cut to PREVIEW_MAX_CHARS. */
export function previewText(text: string): string {
    const flat = text
        .replace(/^#{1,6}\s+/gm, "")
        .replace(/\s+/g, " ")
        .trim();
    if (flat.length <= PREVIEW_MAX_CHARS) {
        return flat;
    }
    let cut = flat.slice(0, PREVIEW_MAX_CHARS);
    const lastBlank = cut.lastIndexOf(" ");
    if (lastBlank > PREVIEW_MIN_CUT) {
        cut = cut.slice(0, lastBlank);
    }
    return `${cut.trimEnd()}…`;
}

/** Where a passage comes from; names and paths are redacted when data may leave the device. */
export function originOf(chunk: PipelineChunk, externalData: boolean): SuggestionOrigin {
    const hide = (text: string): string => (externalData ? redact(text).text : text);
    const docId = chunk.docId;
    const slash = docId.lastIndexOf("/");
    const fileName = slash >= 0 ? docId.slice(slash + 1) : docId;
    const label = typeof chunk.sourceLabel === "string" && chunk.sourceLabel !== "" ? hide(chunk.sourceLabel) : undefined;
    const uri = typeof chunk.uri === "string" && chunk.uri !== "" ? chunk.uri : undefined;
    return {
        ...(label === undefined ? {} : { label }),
        fileName: hide(fileName),
        path: hide(docId),
        ...(uri === undefined ? {} : { uri }),
    };
}

/** The retrieved passage an answer rests on, or null. */
function groundingChunk(
    suggestion: Suggestion,
    retrieved: readonly PipelineChunk[],
    egress: KbEgress,
    externalData: boolean,
): PipelineChunk | null {
    const source = suggestion.source;
    if (source === undefined) {
        return null;
    }
    if (externalData) {
        const at = egress.chunks.findIndex((chunk) => chunk.source === source);
        return at >= 0 ? (retrieved[at] ?? null) : null;
    }
    const sameDoc = retrieved.filter((chunk) => chunk.docId === source);
    const labelled = sameDoc.find(
        (chunk) =>
            typeof chunk.sourceLabel === "string" && chunk.sourceLabel !== "" && suggestion.text.startsWith(`[${chunk.sourceLabel}] `),
    );
    return labelled ?? sameDoc[0] ?? null;
}

function span(from: number | undefined, to: number | undefined): number | null {
    if (from === undefined || to === undefined || !Number.isFinite(from) || !Number.isFinite(to) || to < from) {
        return null;
    }
    return to - from;
}

function nativeStampsValid(native: SegmentTiming | undefined): native is SegmentTiming {
    if (typeof native !== "object" || native === null) {
        return false;
    }
    const stamps = [native.segmentToken, native.vadFlushMonotonicNs, native.sttStartedMonotonicNs, native.sttFinalMonotonicNs];
    return (
        stamps.every((stamp) => Number.isSafeInteger(stamp)) &&
        native.vadFlushMonotonicNs <= native.sttStartedMonotonicNs &&
        native.sttStartedMonotonicNs <= native.sttFinalMonotonicNs
    );
}

function statusOf(error: unknown): TimingStatus {
    const name = error instanceof Error ? error.name : undefined;
    if (name === "SuggestionTimeoutError") {
        return "timeout";
    }
    if (name === "AbortError") {
        return "cancelled";
    }
    return "provider-error";
}

/** Calls every listener in turn, waiting for each; rethrows the first failure after all ran. */
async function callInTurn<E>(listeners: readonly ((event: E) => unknown)[], event: E): Promise<void> {
    let failure: { error: unknown } | null = null;
    for (const listener of [...listeners]) {
        try {
            await listener(event);
        } catch (error: unknown) {
            failure ??= { error };
        }
    }
    if (failure !== null) {
        throw failure.error;
    }
}

/** Calls every listener without waiting; rethrows the first failure after all ran. */
function callAll<E>(listeners: readonly ((event: E) => unknown)[], event: E): void {
    let failure: { error: unknown } | null = null;
    for (const listener of [...listeners]) {
        try {
            const result = listener(event);
            if (result instanceof Promise) {
                // A listener that paints asynchronously is not waited for; its failure is its own.
                result.catch(() => undefined);
            }
        } catch (error: unknown) {
            failure ??= { error };
        }
    }
    if (failure !== null) {
        throw failure.error;
    }
}

function addListener<L>(list: L[], listener: L): () => void {
    list.push(listener);
    return () => {
        const at = list.indexOf(listener);
        if (at >= 0) {
            list.splice(at, 1);
        }
    };
}

export class Pipeline {
    private playbook_: PlaybookConfig;
    private retriever_: PipelineRetriever;
    private readonly engine_: PipelineEngine;
    private readonly triggers_: TriggerEngine;
    private readonly topK_: number;
    private readonly windowOptions_: WindowOptions;
    private readonly telemetry_: boolean;
    private readonly nativeToJsMs_: PipelineDeps["nativeToJsMs"];
    private readonly now_: () => number;
    private readonly newTraceId_: () => string;
    private buffer_: TranscriptSegment[] = [];
    private active_: ActiveSuggestion | null = null;
    private readonly settledTimelines_ = new Map<string, SuggestionTimeline>();
    private generation_ = 0;
    private readonly suggestionListeners_: SuggestionListener[] = [];
    private readonly previewListeners_: SuggestionPreviewListener[] = [];
    private readonly draftListeners_: SuggestionDraftListener[] = [];
    private readonly streamEndListeners_: SuggestionStreamEndListener[] = [];

    constructor(deps: PipelineDeps) {
        this.playbook_ = deps.playbook;
        this.retriever_ = deps.retriever;
        this.engine_ = deps.engine;
        this.triggers_ = new TriggerEngine(deps.playbook, deps.entityMatcher);
        this.topK_ = deps.topK ?? DEFAULT_TOP_K;
        this.windowOptions_ = deps.windowOptions ?? DEFAULT_WINDOW_OPTIONS;
        this.telemetry_ = deps.telemetryEnabled !== false;
        this.nativeToJsMs_ = deps.nativeToJsMs;
        this.now_ = deps.now ?? (() => performance.now());
        this.newTraceId_ = deps.newTraceId ?? randomTraceId;
    }

    get playbookId(): PlaybookId {
        return this.playbook_.id;
    }

    get bufferSize(): number {
        return this.buffer_.length;
    }

    /** The pipeline waits for each suggestion listener before it reports the request's timing. */
    onSuggestion(listener: SuggestionListener): () => void {
        return addListener(this.suggestionListeners_, listener);
    }

    onSuggestionPreview(listener: SuggestionPreviewListener): () => void {
        return addListener(this.previewListeners_, listener);
    }

    onSuggestionDraft(listener: SuggestionDraftListener): () => void {
        return addListener(this.draftListeners_, listener);
    }

    onSuggestionStreamEnd(listener: SuggestionStreamEndListener): () => void {
        return addListener(this.streamEndListeners_, listener);
    }

    /**
     * Buffers a final segment and, when it raises a trigger, produces a suggestion for it.
     * Resolves when that suggestion was delivered (or at once without a trigger); a superseded or
     * wiped request resolves silently; any other failure of the request rejects, after the
     * stream-end event and the receipt.
     */
    async handleSegment(segment: TranscriptSegment): Promise<void> {
        if (segment.isFinal) {
            this.buffer_.push(segment);
        }
        const trigger = this.triggers_.evaluate(segment, segment.tEndMs);
        if (trigger !== null) {
            await this.produce(trigger, segment.tEndMs);
        }
    }

    /** Push-to-suggest on the last buffered segment; nothing with an empty buffer. */
    async forceSuggest(): Promise<void> {
        const last = this.buffer_[this.buffer_.length - 1];
        if (last === undefined) {
            return;
        }
        await this.produce(this.triggers_.push(last), last.tEndMs);
    }

    /** Swaps the knowledge in place; the buffer and the cooldowns stay. */
    setKnowledge(playbook: PlaybookConfig, retriever: PipelineRetriever, entityMatcher: EntityLookup | null): void {
        this.playbook_ = playbook;
        this.retriever_ = retriever;
        this.triggers_.setKnowledge(playbook, entityMatcher);
    }

    /**
     * Records when a draft or the final suggestion of the request with this trace id was first
     * painted. Later calls, and calls for a reported or superseded request, change nothing.
     */
    markVisible(traceId: string, atMs: number = this.now_()): void {
        const active = this.active_;
        let timeline: SuggestionTimeline | undefined;
        if (active !== null && active.timeline !== null && active.timeline.traceId === traceId) {
            if (active.generation !== this.generation_) {
                return;
            }
            timeline = active.timeline;
        } else {
            timeline = this.settledTimelines_.get(traceId);
        }
        if (timeline !== undefined && !timeline.reported && timeline.visibleMs === undefined) {
            timeline.visibleMs = atMs;
        }
    }

    /** Ends all work and forgets the conversation; listeners stay registered. */
    wipe(): void {
        this.generation_ += 1;
        const active = this.active_;
        if (active !== null && !active.settled) {
            this.report(active.timeline, "cancelled");
            active.controller.abort();
        }
        for (const timeline of this.settledTimelines_.values()) {
            this.report(timeline, "cancelled");
        }
        this.settledTimelines_.clear();
        this.active_ = null;
        this.buffer_ = [];
        this.triggers_.reset();
    }

    private async produce(trigger: TriggerEvent, nowMs: number): Promise<void> {
        const previous = this.active_;
        this.generation_ += 1;
        const generation = this.generation_;
        const timeline: SuggestionTimeline | null = this.telemetry_
            ? {
                  traceId: this.newTraceId_(),
                  generation,
                  triggerMs: this.now_(),
                  native: trigger.segment.timing,
                  reported: false,
              }
            : null;
        const supersedes = previous !== null && !previous.settled;
        if (supersedes) {
            this.report(previous.timeline, "superseded");
            previous.controller.abort();
        }
        const request: ActiveSuggestion = {
            controller: new AbortController(),
            trigger,
            atMs: nowMs,
            generation,
            timeline,
            settled: false,
        };
        this.active_ = request;
        const isCurrent = (): boolean => this.generation_ === generation;
        const playbook = this.playbook_;
        const traceId = timeline?.traceId;
        const withTrace = traceId === undefined ? {} : { traceId };
        try {
            if (supersedes) {
                await callInTurn(this.streamEndListeners_, {
                    trigger: previous.trigger,
                    reason: "superseded",
                    atMs: previous.atMs,
                });
                // A newer trigger or a wipe came meanwhile and has already reported this request.
                if (!isCurrent()) {
                    return;
                }
            }
            const window = buildWindow(this.buffer_, nowMs, this.windowOptions_);
            const triggerText = trigger.type === "entity" ? trigger.entity.term : redact(trigger.segment.text).text;
            if (timeline !== null) {
                timeline.windowDoneMs = this.now_();
            }
            const query = [triggerText, ...playbook.queryExpansion].join(" ");
            const retrieved = this.retriever_.search(query, this.topK_);
            const egress = prepareKbChunks(retrieved, this.engine_.externalData);
            if (timeline !== null) {
                timeline.retrievalDoneMs = this.now_();
            }
            const top = retrieved[0];
            if (trigger.type === "entity" && top !== undefined) {
                callAll(this.previewListeners_, {
                    trigger,
                    text: previewText(top.text),
                    atMs: nowMs,
                    ttlMs: playbook.suggestionTtlMs,
                    origin: originOf(top, this.engine_.externalData),
                });
            }
            if (timeline !== null) {
                timeline.dispatchMs = this.now_();
            }
            const signal = request.controller.signal;
            let draft = "";
            const answer = await this.engine_.suggest(
                {
                    playbook: playbook.id,
                    triggerType: trigger.type,
                    windowText: window.text,
                    kbChunks: egress.chunks,
                },
                {
                    signal,
                    ...withTrace,
                    onFirstFrame: (atMs) => {
                        if (timeline !== null && timeline.firstFrameMs === undefined) {
                            timeline.firstFrameMs = atMs;
                        }
                    },
                    onFinalFrame: (atMs) => {
                        if (timeline !== null) {
                            timeline.finalFrameMs = atMs;
                        }
                    },
                    onDelta: (text) => {
                        if (!isCurrent() || signal.aborted) {
                            return;
                        }
                        draft += text;
                        callAll(this.draftListeners_, { trigger, text: draft, atMs: nowMs, ...withTrace });
                    },
                },
            );
            if (!isCurrent() || signal.aborted) {
                return;
            }
            const externalData = this.engine_.externalData;
            const grounding = groundingChunk(answer, retrieved, egress, externalData);
            let source = answer.source;
            if (externalData && source !== undefined) {
                const docId = egress.localSourceByReference.get(source);
                source = docId === undefined ? undefined : redact(docId).text;
            }
            const suggestion: DeliveredSuggestion =
                source === undefined
                    ? { type: answer.type, text: answer.text, ttlMs: playbook.suggestionTtlMs }
                    : { type: answer.type, text: answer.text, source, ttlMs: playbook.suggestionTtlMs };
            if (timeline !== null && timeline.finalFrameMs === undefined) {
                timeline.finalFrameMs = this.now_();
            }
            request.settled = true;
            if (timeline !== null) {
                this.settledTimelines_.set(timeline.traceId, timeline);
            }
            await callInTurn(this.suggestionListeners_, {
                trigger,
                suggestion,
                atMs: nowMs,
                ...withTrace,
                ...(grounding === null ? {} : { origin: originOf(grounding, externalData) }),
            });
            this.report(timeline, "success");
        } catch (error: unknown) {
            if (!isCurrent() && !request.settled) {
                return;
            }
            if (!request.settled) {
                try {
                    const reason = error instanceof Error && error.name === "BrokerLostError" ? "lost" : "error";
                    await callInTurn(this.streamEndListeners_, { trigger, reason, atMs: nowMs });
                } catch {
                    // The request's own failure is what the caller needs to see.
                }
            }
            this.report(timeline, statusOf(error));
            throw error;
        } finally {
            if (timeline !== null) {
                this.settledTimelines_.delete(timeline.traceId);
            }
            if (isCurrent()) {
                this.active_ = null;
            }
        }
    }

    /** Hands the timeline's receipt to the engine, once per timeline. */
    private report(timeline: SuggestionTimeline | null, status: TimingStatus): void {
        if (timeline === null || timeline.reported) {
            return;
        }
        timeline.reported = true;
        const native = timeline.native;
        const valid = nativeStampsValid(native);
        const visibleMs = status === "success" ? timeline.visibleMs : undefined;
        const conversion = valid && visibleMs !== undefined ? (this.nativeToJsMs_?.(native.vadFlushMonotonicNs) ?? null) : null;
        const stages: TimingStages = {
            nativeVadToSttFinalMs: valid ? (native.sttFinalMonotonicNs - native.vadFlushMonotonicNs) / 1_000_000 : null,
            triggerToDispatchMs: span(timeline.triggerMs, timeline.dispatchMs),
            windowMinimizationMs: span(timeline.triggerMs, timeline.windowDoneMs),
            retrievalProtectionMs: span(timeline.windowDoneMs, timeline.retrievalDoneMs),
            dispatchToFirstFrameMs: span(timeline.dispatchMs, timeline.firstFrameMs),
            dispatchToFinalMs: span(timeline.dispatchMs, timeline.finalFrameMs),
            triggerToVisibleMs: span(timeline.triggerMs, visibleMs),
            utteranceEndToVisibleMs: conversion === null ? null : span(conversion.jsMs, visibleMs),
            clockUncertaintyMs: conversion === null || !Number.isFinite(conversion.uncertaintyMs) ? null : conversion.uncertaintyMs,
        };
        this.engine_.reportTiming?.({ traceId: timeline.traceId, status, stages });
    }
}
