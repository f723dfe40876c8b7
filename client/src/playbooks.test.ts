import { describe, expect, it } from "vitest";
import { getPlaybook, hudPlaybook, isPlaybookId, PLAYBOOKS, type PlaybookSource } from "./playbooks";

describe("PLAYBOOKS", () => {
    it("holds the three records with their fields in order", () => {
        expect(Object.keys(PLAYBOOKS)).toEqual(["support", "manager", "hud"]);
        // prettier-ignore
        expect(Object.keys(PLAYBOOKS.hud)).toEqual([
            "id", "label", "detectQuestions", "detectCommitments", "triggerOnOtherTurnEnd", "keywords",
            "queryExpansion", "cooldownMs", "minSegmentChars", "suggestionTtlMs", "entityTrigger",
            "entityCooldownMs", "sources",
        ]);
        expect("entityTrigger" in PLAYBOOKS.support || "sources" in PLAYBOOKS.manager).toBe(false);
    });

    it.each([
        ["support", "Support", true, false, 59, 6_000, 8, 20_000],
        ["manager", "Manager", true, true, 18, 8_000, 12, 25_000],
        ["hud", "HUD", false, false, 0, 20_000, 8, 25_000],
    ] as const)("%s", (id, label, questions, commitments, keywordCount, cooldownMs, minChars, ttlMs) => {
        const playbook = getPlaybook(id);
        expect(playbook).toMatchObject({
            id,
            label,
            detectQuestions: questions,
            detectCommitments: commitments,
            triggerOnOtherTurnEnd: false,
            cooldownMs,
            minSegmentChars: minChars,
            suggestionTtlMs: ttlMs,
        });
        expect(playbook.keywords).toHaveLength(keywordCount);
        expect(playbook.keywords.every((keyword) => keyword === keyword.toLowerCase())).toBe(true);
        expect(new Set(playbook.keywords).size).toBe(keywordCount);
    });

    it("keeps the keyword and expansion lists in their fixed order", () => {
        expect(PLAYBOOKS.support.keywords.slice(0, 3)).toEqual(["password", "reset", "login"]);
        expect(PLAYBOOKS.support.keywords.at(-1)).toBe("sendungsverfolgung");
        expect(PLAYBOOKS.manager.keywords.slice(-2)).toEqual(["priorität", "eskalieren"]);
        expect(PLAYBOOKS.support.queryExpansion).toEqual(["how", "fix", "solution", "steps", "lösung", "anleitung"]);
        expect(PLAYBOOKS.manager.queryExpansion).toEqual(["policy", "process", "guideline", "richtlinie", "prozess"]);
        expect(PLAYBOOKS.hud).toMatchObject({ entityTrigger: true, entityCooldownMs: 600_000, sources: [], queryExpansion: [] });
    });

    it("cannot be changed by a caller", () => {
        expect(Object.isFrozen(PLAYBOOKS.support) && Object.isFrozen(PLAYBOOKS.support.keywords)).toBe(true);
    });

    it.each([
        ["support", true],
        ["hud", true],
        ["Support", false],
        ["toString", false],
        ["constructor", false],
        ["", false],
        [undefined, false],
    ])("isPlaybookId(%j) is %s", (candidate, accepted) => {
        expect(isPlaybookId(candidate)).toBe(accepted);
    });
});

describe("hudPlaybook", () => {
    const sources: PlaybookSource[] = [{ id: "crm", label: "CRM", path: "/notes", weight: 1, type: "folder" }];

    it("replaces only the sources", () => {
        expect(hudPlaybook(sources)).toEqual({ ...PLAYBOOKS.hud, sources });
        expect(PLAYBOOKS.hud.sources).toEqual([]);
    });

    it("applies overrides last", () => {
        const playbook = hudPlaybook(sources, { cooldownMs: 5_000, sources: [] });
        expect(playbook.cooldownMs).toBe(5_000);
        expect(playbook.sources).toEqual([]);
        expect(PLAYBOOKS.hud.cooldownMs).toBe(20_000);
    });
});
