/**
 * One listening cycle's gate between consent and the suggestion pipeline: nothing of the
 * conversation reaches the pipeline before consent or while paused, and an ended session cannot
 * be revived. The shell makes a new one for every cycle. Page script thread only.
 */
import type { PlaybookId } from "./playbooks";
import type { Pipeline, SuggestionListener } from "./pipeline";
import type { TranscriptSegment } from "./transcriptSegment";

export type SessionState = "awaiting_consent" | "active" | "paused" | "ended";

/** The minimal evidence of consent; it holds no transcript. */
export interface ConsentRecord {
    readonly tenant: string;
    readonly playbook: PlaybookId;
    readonly scope: string;
    readonly grantedAtMs: number;
}

export const DEFAULT_CONSENT_SCOPE = "live-tessaline";

/** What the session uses of the window's pipeline. */
export type SessionPipeline = Pick<Pipeline, "playbookId" | "handleSegment" | "forceSuggest" | "wipe" | "onSuggestion">;

export interface SessionDeps {
    readonly tenant: string;
    readonly pipeline: SessionPipeline;
    readonly onConsent?: (record: ConsentRecord) => void;
}

export class Session {
    private readonly tenant_: string;
    private readonly pipeline_: SessionPipeline;
    private readonly onConsent_: ((record: ConsentRecord) => void) | undefined;
    private state_: SessionState = "awaiting_consent";
    private consent_: ConsentRecord | null = null;

    constructor(deps: SessionDeps) {
        this.tenant_ = deps.tenant;
        this.pipeline_ = deps.pipeline;
        this.onConsent_ = deps.onConsent;
    }

    get state(): SessionState {
        return this.state_;
    }

    /** True only while active: the recording indicator must not claim recording while paused. */
    get isRecording(): boolean {
        return this.state_ === "active";
    }

    get consent(): ConsentRecord | null {
        return this.consent_;
    }

    /** Records consent and makes the session active; throws once the session has ended. */
    grantConsent(scope: string = DEFAULT_CONSENT_SCOPE, grantedAtMs: number = 0): ConsentRecord {
        if (this.state_ === "ended") {
            throw new Error("this session has ended — a new one must be created to consent again");
        }
        const record: ConsentRecord = {
            tenant: this.tenant_,
            playbook: this.pipeline_.playbookId,
            scope,
            grantedAtMs,
        };
        this.consent_ = record;
        this.state_ = "active";
        this.onConsent_?.(record);
        return record;
    }

    /** From "active" only; answers whether the state changed. */
    pause(): boolean {
        if (this.state_ !== "active") {
            return false;
        }
        this.state_ = "paused";
        return true;
    }

    /** From "paused" only; consent is not asked again. Answers whether the state changed. */
    resume(): boolean {
        if (this.state_ !== "paused") {
            return false;
        }
        this.state_ = "active";
        return true;
    }

    onSuggestion(listener: SuggestionListener): () => void {
        return this.pipeline_.onSuggestion(listener);
    }

    /** Hands the segment to the pipeline while active; otherwise drops it silently. */
    handleSegment(segment: TranscriptSegment): Promise<void> {
        return this.state_ === "active" ? this.pipeline_.handleSegment(segment) : Promise.resolve();
    }

    /** Push-to-suggest while active; otherwise nothing. */
    forceSuggest(): Promise<void> {
        return this.state_ === "active" ? this.pipeline_.forceSuggest() : Promise.resolve();
    }

    /** Wipes the pipeline and drops the consent; allowed in every state. */
    end(): void {
        this.pipeline_.wipe();
        this.consent_ = null;
        this.state_ = "ended";
    }
}
