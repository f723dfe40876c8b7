/**
 * The three fixed playbooks: which transcript moments may raise a suggestion, what is added to the
 * retrieval query, the quiet time after a suggestion and how long a suggestion stays shown. The
 * records are frozen; callers copy them to set `sources`.
 */

export type PlaybookId = "support" | "manager" | "hud";

/** A knowledge source named for the window, as the shell describes it to the playbook. */
export interface PlaybookSource {
    readonly id: string;
    readonly label: string;
    readonly path: string;
    readonly weight: number;
    readonly cap?: number;
    readonly type: string;
    readonly ignore?: readonly string[];
}

export interface PlaybookConfig {
    readonly id: PlaybookId;
    readonly label: string;
    readonly detectQuestions: boolean;
    readonly detectCommitments: boolean;
    readonly triggerOnOtherTurnEnd: boolean;
    /** Lower-case; list order decides which keyword a segment is credited with. */
    readonly keywords: readonly string[];
    readonly queryExpansion: readonly string[];
    readonly cooldownMs: number;
    readonly minSegmentChars: number;
    readonly suggestionTtlMs: number;
    readonly entityTrigger?: boolean;
    readonly entityCooldownMs?: number;
    /** Filled by the shell; the suggestion pipeline does not read it. */
    readonly sources?: readonly PlaybookSource[];
}

// prettier-ignore
const SUPPORT_KEYWORDS = [
    // English, SaaS support
    "password", "reset", "login", "error", "broken", "not working", "refund", "invoice", "billing",
    "cancel", "crash", "install", "update", "export", "permission", "access", "slow", "data", "gdpr",
    "delete account",
    // English, retail and furniture support
    "delivery", "delayed", "missing part", "damaged", "return", "exchange", "warranty", "assembly",
    "pickup", "collect", "spare part", "tracking",
    // German, SaaS support
    "passwort", "zurücksetzen", "anmelden", "fehler", "kaputt", "geht nicht", "rückerstattung",
    "rechnung", "kündigen", "absturz", "installieren", "aktualisieren", "zugriff", "langsam", "daten",
    "löschen",
    // German, retail and furniture support
    "lieferung", "verspätet", "fehlendes teil", "beschädigt", "rückgabe", "umtausch", "garantie",
    "montage", "abholung", "ersatzteil", "sendungsverfolgung",
] as const;

// prettier-ignore
const MANAGER_KEYWORDS = [
    "deadline", "budget", "risk", "blocker", "decision", "action", "follow up", "next step", "owner",
    "priority", "escalate", "frist", "risiko", "entscheidung", "nächste schritte", "verantwortlich",
    "priorität", "eskalieren",
] as const;

function frozen(config: PlaybookConfig): PlaybookConfig {
    Object.freeze(config.keywords);
    Object.freeze(config.queryExpansion);
    if (config.sources !== undefined) {
        Object.freeze(config.sources);
    }
    return Object.freeze(config);
}

export const PLAYBOOKS: Readonly<Record<PlaybookId, PlaybookConfig>> = Object.freeze({
    support: frozen({
        id: "support",
        label: "Support",
        detectQuestions: true,
        detectCommitments: false,
        triggerOnOtherTurnEnd: false,
        keywords: [...SUPPORT_KEYWORDS],
        queryExpansion: ["how", "fix", "solution", "steps", "lösung", "anleitung"],
        cooldownMs: 6_000,
        minSegmentChars: 8,
        suggestionTtlMs: 20_000,
    }),
    manager: frozen({
        id: "manager",
        label: "Manager",
        detectQuestions: true,
        detectCommitments: true,
        triggerOnOtherTurnEnd: false,
        keywords: [...MANAGER_KEYWORDS],
        queryExpansion: ["policy", "process", "guideline", "richtlinie", "prozess"],
        cooldownMs: 8_000,
        minSegmentChars: 12,
        suggestionTtlMs: 25_000,
    }),
    hud: frozen({
        id: "hud",
        label: "HUD",
        detectQuestions: false,
        detectCommitments: false,
        triggerOnOtherTurnEnd: false,
        keywords: [],
        queryExpansion: [],
        cooldownMs: 20_000,
        minSegmentChars: 8,
        suggestionTtlMs: 25_000,
        entityTrigger: true,
        entityCooldownMs: 600_000,
        sources: [],
    }),
});

/** True for "support", "manager" and "hud" only (not for names inherited by every object). */
export function isPlaybookId(candidate: unknown): candidate is PlaybookId {
    return typeof candidate === "string" && Object.hasOwn(PLAYBOOKS, candidate);
}

export function getPlaybook(id: PlaybookId): PlaybookConfig {
    return PLAYBOOKS[id];
}

/** A copy of the `hud` record with the given sources, then the overrides applied last. */
export function hudPlaybook(sources: readonly PlaybookSource[], overrides: Partial<PlaybookConfig> = {}): PlaybookConfig {
    return { ...PLAYBOOKS.hud, sources, ...overrides };
}
