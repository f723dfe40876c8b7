/**
 * The window's suggestion pipeline, as the shell and the session drive it. This build keeps the
 * interface, the listener lists and the buffer of final segments; turning triggers into broker
 * requests comes with the suggestion pipeline itself, so no request is made yet and a push fails
 * with `SuggestionsUnavailableError`.
 */
import type { CompositeRetriever } from "./kb/compositeRetriever";
import type { PlaybookConfig } from "./playbooks";
import type { SuggestionDraftEvent, SuggestionEvent, SuggestionPreviewEvent, SuggestionTrigger } from "./render";
import type { EntityMatcher } from "./trigger/vocabulary";
import type { TranscriptSegment } from "./transcriptSegment";

export interface SuggestionStreamEndEvent {
    readonly trigger: SuggestionTrigger;
    readonly reason: "superseded" | "error";
    readonly atMs: number;
}

export interface NativeTimeConversion {
    readonly jsMs: number;
    readonly uncertaintyMs: number;
}

/** What the pipeline needs of the suggestion engine. */
export interface PipelineEngine {
    readonly externalData: boolean;
}

export interface PipelineDeps {
    readonly playbook: PlaybookConfig;
    readonly retriever: Pick<CompositeRetriever, "search">;
    readonly engine: PipelineEngine;
    readonly entityMatcher: Pick<EntityMatcher, "match">;
    readonly nativeToJsMs?: (monotonicNs: number) => NativeTimeConversion | null;
}

/** What a session needs of the pipeline. */
export interface SessionPipeline {
    readonly playbookId: string;
    handleSegment(segment: TranscriptSegment): Promise<void>;
    forceSuggest(): Promise<void>;
    wipe(): void;
}

type Listener<E> = (event: E) => unknown;

export class SuggestionsUnavailableError extends Error {
    override readonly name = "SuggestionsUnavailableError";
    constructor() {
        super("suggestions are not available in this build yet");
    }
}

export class Pipeline implements SessionPipeline {
    private deps_: PipelineDeps;
    private readonly buffer_: TranscriptSegment[] = [];
    private readonly suggestionListeners_: Listener<SuggestionEvent>[] = [];
    private readonly previewListeners_: Listener<SuggestionPreviewEvent>[] = [];
    private readonly draftListeners_: Listener<SuggestionDraftEvent>[] = [];
    private readonly streamEndListeners_: Listener<SuggestionStreamEndEvent>[] = [];

    constructor(deps: PipelineDeps) {
        this.deps_ = deps;
    }

    get playbookId(): string {
        return this.deps_.playbook.id;
    }

    get bufferSize(): number {
        return this.buffer_.length;
    }

    onSuggestion(listener: Listener<SuggestionEvent>): void {
        this.suggestionListeners_.push(listener);
    }

    onSuggestionPreview(listener: Listener<SuggestionPreviewEvent>): void {
        this.previewListeners_.push(listener);
    }

    onSuggestionDraft(listener: Listener<SuggestionDraftEvent>): void {
        this.draftListeners_.push(listener);
    }

    onSuggestionStreamEnd(listener: Listener<SuggestionStreamEndEvent>): void {
        this.streamEndListeners_.push(listener);
    }

    async handleSegment(segment: TranscriptSegment): Promise<void> {
        if (segment.isFinal) {
            this.buffer_.push(segment);
        }
    }

    async forceSuggest(): Promise<void> {
        if (this.buffer_.length === 0) {
            return;
        }
        throw new SuggestionsUnavailableError();
    }

    setKnowledge(
        playbook: PlaybookConfig,
        retriever: PipelineDeps["retriever"],
        entityMatcher: PipelineDeps["entityMatcher"],
    ): void {
        this.deps_ = { ...this.deps_, playbook, retriever, entityMatcher };
    }

    markVisible(_traceId: string, _atMs?: number): void {}

    wipe(): void {
        this.buffer_.length = 0;
    }
}
