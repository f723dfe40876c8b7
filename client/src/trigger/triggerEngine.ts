/**
 * Decides, per transcript segment, whether this moment calls for a suggestion and of which kind,
 * under the playbook in force, and holds the conversation's cooldowns. It never reads a clock: all
 * times are segment end times on the session timeline in milliseconds.
 */
import type { PlaybookConfig } from "../playbooks";
import type { TranscriptSegment } from "../transcriptSegment";
import { toEntityHit, type EntityHit, type VocabularyEntry } from "./vocabulary";

export type TriggerType = "question" | "keyword" | "turn_end" | "commitment" | "entity" | "push";

export type TriggerEvent =
    | {
          readonly type: Exclude<TriggerType, "entity">;
          readonly segment: TranscriptSegment;
          readonly reason: string;
      }
    | {
          readonly type: "entity";
          readonly segment: TranscriptSegment;
          readonly reason: string;
          readonly entity: EntityHit;
      };

/** What the engine needs of the entity matcher. */
export interface EntityLookup {
    match(text: string): VocabularyEntry | null;
}

/** Minimum distance between two triggers on the same term when the playbook sets none. */
export const DEFAULT_ENTITY_COOLDOWN_MS = 600_000;

/** Compared with the first white-space-separated word of the lower-cased text, exactly. */
// prettier-ignore
export const QUESTION_STARTERS: ReadonlySet<string> = new Set([
    "how", "what", "why", "when", "where", "who", "which", "can", "could", "would", "do", "does",
    "is", "are", "should", "wie", "was", "warum", "wann", "wo", "wer", "welche", "welcher", "kann",
    "könnt", "könnte", "ist", "sind", "haben", "soll",
]);

// Written without the "u" flag on purpose: `\b` then separates ASCII word characters (letters,
// digits, underscore) from anything else, so "ü" or "ß" next to a pattern counts as a boundary.
export const COMMITMENT_PATTERNS: readonly RegExp[] = [
    /\bi'?ll\b/i,
    /\bi will\b/i,
    /\bwe'?ll\b/i,
    /\bwe will\b/i,
    /\bwe should\b/i,
    /\blet'?s\b/i,
    /\bi'?m going to\b/i,
    /\bi'?ll take\b/i,
    /\bich werde\b/i,
    /\bwir sollten\b/i,
    /\bwir werden\b/i,
    /\blass uns\b/i,
    /\bich kümmere mich\b/i,
    /\bwir müssen\b/i,
    /\bich übernehme\b/i,
];

export function isQuestion(text: string): boolean {
    const lower = text.trim().toLowerCase();
    if (lower === "") {
        return false;
    }
    if (lower.endsWith("?")) {
        return true;
    }
    return QUESTION_STARTERS.has(lower.split(/\s+/)[0]!);
}

/** The first keyword of the list, in list order, contained anywhere in the text; else undefined. */
export function findKeyword(text: string, keywords: readonly string[]): string | undefined {
    const lower = text.toLowerCase();
    return keywords.find((keyword) => lower.includes(keyword));
}

export function isCommitment(text: string): boolean {
    return COMMITMENT_PATTERNS.some((pattern) => pattern.test(text));
}

export class TriggerEngine {
    private playbook_: PlaybookConfig;
    private matcher_: EntityLookup | null;
    private lastTriggerAtMs_ = Number.NEGATIVE_INFINITY;
    private readonly entityTriggeredAtMs_ = new Map<string, number>();

    constructor(playbook: PlaybookConfig, matcher?: EntityLookup | null) {
        this.playbook_ = playbook;
        this.matcher_ = matcher ?? null;
    }

    /** The trigger this segment raises at `nowMs`, or null. A suppressed candidate changes nothing. */
    evaluate(segment: TranscriptSegment, nowMs: number): TriggerEvent | null {
        if (!segment.isFinal) {
            return null;
        }
        if (segment.text.trim().length < this.playbook_.minSegmentChars) {
            return null;
        }
        const candidate = this.classify(segment);
        if (candidate === null) {
            return null;
        }
        const entityKey = candidate.type === "entity" ? candidate.entity.term.toLowerCase() : undefined;
        if (entityKey !== undefined) {
            const last = this.entityTriggeredAtMs_.get(entityKey);
            const cooldown = this.playbook_.entityCooldownMs ?? DEFAULT_ENTITY_COOLDOWN_MS;
            if (last !== undefined && !(nowMs - last >= cooldown)) {
                return null;
            }
        }
        if (!(nowMs - this.lastTriggerAtMs_ >= this.playbook_.cooldownMs)) {
            return null;
        }
        if (entityKey !== undefined) {
            this.entityTriggeredAtMs_.set(entityKey, nowMs);
        }
        this.lastTriggerAtMs_ = nowMs;
        return candidate;
    }

    /** Push-to-suggest: always fires, ignoring finality, length and cooldowns, and moves the anchor. */
    push(segment: TranscriptSegment): TriggerEvent {
        this.lastTriggerAtMs_ = segment.tEndMs;
        return { type: "push", segment, reason: "user pressed push-to-suggest" };
    }

    /** Forgets the conversation: the next qualifying segment fires at once. */
    reset(): void {
        this.lastTriggerAtMs_ = Number.NEGATIVE_INFINITY;
        this.entityTriggeredAtMs_.clear();
    }

    /** Swaps the playbook and matcher; the cooldowns belong to the conversation and stay. */
    setKnowledge(playbook: PlaybookConfig, matcher?: EntityLookup | null): void {
        this.playbook_ = playbook;
        this.matcher_ = matcher ?? null;
    }

    private classify(segment: TranscriptSegment): TriggerEvent | null {
        const playbook = this.playbook_;
        if (playbook.entityTrigger === true && this.matcher_ !== null) {
            const entry = this.matcher_.match(segment.text);
            if (entry === null) {
                return null;
            }
            const entity = toEntityHit(entry);
            return {
                type: "entity",
                segment,
                reason: `known entity: "${entity.term}" (${entity.sourceLabel})`,
                entity,
            };
        }
        if (segment.speaker === "other") {
            if (playbook.detectQuestions && isQuestion(segment.text)) {
                return { type: "question", segment, reason: "other party asked a question" };
            }
            const keyword = findKeyword(segment.text, playbook.keywords);
            if (keyword !== undefined) {
                return { type: "keyword", segment, reason: `keyword cue: "${keyword}"` };
            }
            if (playbook.triggerOnOtherTurnEnd) {
                return { type: "turn_end", segment, reason: "end of other party turn" };
            }
            return null;
        }
        if (playbook.detectCommitments && isCommitment(segment.text)) {
            return { type: "commitment", segment, reason: "user made a commitment" };
        }
        return null;
    }
}
