import { describe, expect, it } from "vitest";
import { getPlaybook, hudPlaybook, type PlaybookConfig } from "../playbooks";
import type { Speaker, TranscriptSegment } from "../transcriptSegment";
import { isCommitment, isQuestion, TriggerEngine } from "./triggerEngine";
import { buildVocabulary, EntityMatcher } from "./vocabulary";

function segment(speaker: Speaker, text: string, tEndMs: number, isFinal = true): TranscriptSegment {
    return {
        speaker,
        text,
        tStartMs: Math.max(0, tEndMs - 1_000),
        tEndMs,
        isFinal,
        timing: { segmentToken: 1, vadFlushMonotonicNs: 0, sttStartedMonotonicNs: 0, sttFinalMonotonicNs: 0 },
    };
}

const support = getPlaybook("support");
const manager = getPlaybook("manager");

const matcher = new EntityMatcher(
    buildVocabulary([
        {
            id: "crm",
            label: "CRM notes",
            docs: [
                { docId: "acme.md", text: "# Acme Corp" },
                { docId: "globex.md", text: "# Globex" },
            ],
        },
    ]),
);

/** Feeds the segments in order and gives what each one raised (its type, or null). */
function run(engine: TriggerEngine, segments: TranscriptSegment[]): (string | null)[] {
    return segments.map((s) => engine.evaluate(s, s.tEndMs)?.type ?? null);
}

describe("classification", () => {
    it.each([
        ["support", "other", "How do I reset it", "question", "other party asked a question"],
        ["support", "other", "Why not?", "question", "other party asked a question"],
        ["support", "other", "Why?", null, null],
        ["support", "other", "I cannot export anything", "keyword", 'keyword cue: "export"'],
        ["support", "other", "my login and password fail", "keyword", 'keyword cue: "password"'],
        ["support", "other", "the database is gone", "keyword", 'keyword cue: "data"'],
        ["support", "other", "the weather is nice today", null, null],
        ["support", "user", "I'll send the invoice", null, null],
        ["manager", "user", "I'll send the invoice", "commitment", "user made a commitment"],
        ["manager", "other", "what is the budget for this", "question", "other party asked a question"],
        ["manager", "other", "the budget is fixed now", "keyword", 'keyword cue: "budget"'],
        ["manager", "user", "what is the budget for this", null, null],
        ["hud", "other", "How do I reset my password?", null, null],
    ] as const)("%s: %s says %j -> %s", (id, speaker, text, type, reason) => {
        const event = new TriggerEngine(getPlaybook(id), matcher).evaluate(segment(speaker, text, 10_000), 10_000);
        expect(event?.type ?? null).toBe(type);
        expect(event?.reason ?? null).toBe(reason);
    });

    it("fires on any other-party turn end only where the playbook asks for it", () => {
        const turnEnd: PlaybookConfig = { ...support, triggerOnOtherTurnEnd: true };
        const engine = new TriggerEngine(turnEnd, null);
        expect(engine.evaluate(segment("other", "the weather is nice", 1_000), 1_000)).toMatchObject({
            type: "turn_end",
            reason: "end of other party turn",
        });
        expect(new TriggerEngine(turnEnd, null).evaluate(segment("user", "the weather is nice", 1_000), 1_000)).toBeNull();
    });

    it("never fires on an interim segment, even a question", () => {
        expect(new TriggerEngine(support, null).evaluate(segment("other", "How do I do this?", 1_000, false), 1_000)).toBeNull();
    });

    it("in entity mode considers only known terms, whoever spoke", () => {
        const engine = new TriggerEngine(hudPlaybook([]), matcher);
        const event = engine.evaluate(segment("user", "we met ACME CORP yesterday", 1_000), 1_000);
        expect(event).toEqual({
            type: "entity",
            segment: segment("user", "we met ACME CORP yesterday", 1_000),
            reason: 'known entity: "Acme Corp" (CRM notes)',
            entity: { term: "Acme Corp", docId: "acme.md", sourceId: "crm", sourceLabel: "CRM notes" },
        });
        const withQuestions = new TriggerEngine(hudPlaybook([], { detectQuestions: true }), matcher);
        expect(withQuestions.evaluate(segment("other", "How is it going today?", 1_000), 1_000)).toBeNull();
    });

    it("falls back to the other rules when entity mode has no matcher", () => {
        const engine = new TriggerEngine(hudPlaybook([], { detectQuestions: true }), null);
        expect(engine.evaluate(segment("other", "How is it going today?", 1_000), 1_000)?.type).toBe("question");
    });
});

describe("question test", () => {
    it.each([
        ["  what happened  ", true],
        ["WARUM geht das nicht", true],
        ["Könnte man das ändern", true],
        ["this is fine?", true],
        ["how, exactly", false],
        ["however it works", false],
        ["", false],
        ["   ", false],
    ])("%j is %s", (text, question) => {
        expect(isQuestion(text)).toBe(question);
    });
});

describe("commitment test (ASCII word boundaries)", () => {
    it.each([
        ["I'll do it", true],
        ["ill do it", true],
        ["swell idea", false],
        ["we'll see", true],
        ["well then", true],
        ["I will check", true],
        ["I willingly agree", false],
        ["Let's go", true],
        ["lets go", true],
        ["I'm going to call", true],
        ["im going to call", true],
        ["Ich werde das prüfen", true],
        ["Lass uns anfangen", true],
        ["Ich kümmere mich darum", true],
        ["ICH KÜMMERE MICH darum", true],
        ["Wir müssen los", true],
        ["wir müssenx", false],
        ["Ich übernehme das", true],
        ["xich werde", false],
        ["_i will", false],
        ["Süßich werde", true],
        ["éwe should", true],
        ["we shouldn't", false],
        ["we shoulder it", false],
        ["nothing promised", false],
    ])("%j is %s", (text, commitment) => {
        expect(isCommitment(text)).toBe(commitment);
    });
});

describe("cooldowns", () => {
    it("support: a question at 10,000 fires; a keyword at 15,999 is suppressed; at 16,000 it fires", () => {
        const engine = new TriggerEngine(support, null);
        expect(
            run(engine, [
                segment("other", "How do I reset this?", 10_000),
                segment("other", "the export broke", 15_999),
                segment("other", "the export broke", 16_000),
            ]),
        ).toEqual(["question", null, "keyword"]);
    });

    it("suppresses a segment that ends before the last trigger", () => {
        const engine = new TriggerEngine(support, null);
        expect(run(engine, [segment("other", "How do I reset this?", 10_000), segment("other", "the export broke", 3_000)])).toEqual([
            "question",
            null,
        ]);
    });

    it("a push moves the anchor and ignores finality, length and cooldowns", () => {
        const engine = new TriggerEngine(support, null);
        expect(engine.evaluate(segment("other", "How do I reset this?", 10_000), 10_000)?.type).toBe("question");
        const pushed = engine.push(segment("user", "ok", 12_000, false));
        expect(pushed).toEqual({ type: "push", segment: segment("user", "ok", 12_000, false), reason: "user pressed push-to-suggest" });
        expect(run(engine, [segment("other", "the export broke", 14_000), segment("other", "the export broke", 18_000)])).toEqual([
            null,
            "keyword",
        ]);
    });

    it("a push with nothing fired before still suppresses an automatic trigger inside the cooldown", () => {
        const engine = new TriggerEngine(support, null);
        engine.push(segment("user", "hm", 12_000));
        expect(run(engine, [segment("other", "the export broke", 14_000)])).toEqual([null]);
    });

    it("hud: a term once per 600,000 ms in any case; another term after 20,000; a suppressed term keeps no time", () => {
        const engine = new TriggerEngine(hudPlaybook([]), matcher);
        expect(
            run(engine, [
                segment("other", "acme corp called", 0),
                segment("other", "ACME CORP again", 30_000),
                segment("other", "globex called", 20_000),
                segment("other", "globex called", 15_000),
                segment("other", "globex is back", 40_000),
                segment("other", "Acme Corp once more", 599_999),
                segment("other", "acme corp at last", 600_000),
            ]),
        ).toEqual(["entity", null, "entity", null, null, null, "entity"]);
    });

    it("hud: a term suppressed by the 20,000 ms cooldown fires on its next mention afterwards", () => {
        const engine = new TriggerEngine(hudPlaybook([]), matcher);
        expect(
            run(engine, [
                segment("other", "acme corp called", 0),
                segment("other", "globex called", 19_999),
                segment("other", "globex again", 20_000),
            ]),
        ).toEqual(["entity", null, "entity"]);
    });

    it("setKnowledge keeps the cooldowns; reset clears them", () => {
        const engine = new TriggerEngine(support, null);
        expect(run(engine, [segment("other", "How do I reset this?", 10_000)])).toEqual(["question"]);
        engine.setKnowledge(manager, matcher);
        expect(run(engine, [segment("other", "what about the budget", 17_999)])).toEqual([null]);
        engine.reset();
        expect(run(engine, [segment("other", "what about the budget", 18_000)])).toEqual(["question"]);
    });

    it("reset empties the entity times", () => {
        const engine = new TriggerEngine(hudPlaybook([]), matcher);
        expect(run(engine, [segment("other", "acme corp called", 0)])).toEqual(["entity"]);
        engine.reset();
        expect(run(engine, [segment("other", "acme corp again", 1_000)])).toEqual(["entity"]);
    });

    it("a segment below the minimum length neither fires nor moves the anchor", () => {
        const engine = new TriggerEngine(manager, null);
        expect(run(engine, [segment("other", " budget? ", 1_000), segment("other", "what about the budget", 2_000)])).toEqual([
            null,
            "question",
        ]);
    });
});
