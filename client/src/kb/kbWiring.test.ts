// The knowledge-source wiring's failure paths against a scripted native side: what the user is
// told, which rows stay, and what is stored.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createKbWiring, type KbWiring } from "./kbWiring";
import type { KbSourceSpec } from "./nativeKbSource";

/** A native side whose commands the test answers; a throw is the command's error text. */
type Handler = (args: Record<string, unknown>) => unknown;

const READ_STATS = {
    filesIndexed: 1,
    bytesIndexed: 5,
    skippedFolders: 0,
    skippedFiles: 0,
    skippedSymlink: 0,
    skippedTooLarge: 0,
    skippedUnreadable: 0,
    truncated: false,
    elapsedMs: 1,
};

const readReply = (args: Record<string, unknown>): unknown => {
    const spec = args["spec"] as KbSourceSpec;
    return {
        id: spec.id,
        label: spec.label,
        path: spec.path,
        docs: [{ docId: "a.md", text: "alpha", uri: `${spec.path}/a.md` }],
        stats: READ_STATS,
    };
};

const stored = (id: string, path: string): KbSourceSpec => ({ id, label: id, type: "folder", path, weight: 1, enabled: true });

interface Bed {
    readonly wiring: KbWiring;
    readonly notes: (string | undefined)[];
    readonly logs: string[];
    readonly calls: { command: string; args: Record<string, unknown> }[];
}

/** The wiring over a document without its elements: what it says shows in the sheet's lines. */
function bed(handlers: Record<string, Handler>): Bed {
    const notes: (string | undefined)[] = [];
    const logs: string[] = [];
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    const doc = { getElementById: () => null, querySelectorAll: () => [], activeElement: null, body: null } as unknown as Document;
    const wiring = createKbWiring({
        doc,
        invoke: async (command, args = {}) => {
            calls.push({ command, args });
            const handler = handlers[command];
            if (handler === undefined) {
                throw `no handler for ${command}`;
            }
            return handler(args);
        },
        dbg: (line) => void logs.push(line),
        playbookId: () => "hud",
        sheetShowsSources: () => true,
        renderSheetLines: (note) => void notes.push(note),
        now: () => 0,
    });
    return { wiring, notes, logs, calls };
}

const configWith =
    (sources: KbSourceSpec[]): Handler =>
    () => ({
        sources,
        statuses: sources.map((s) => ({ id: s.id, label: s.label, path: s.path, available: true })),
        issues: [],
        path: "/home/u/.config/app.tessaline.desktop/sources.json",
    });

const validAll: Handler = (args) =>
    (args["specs"] as KbSourceSpec[]).map((s) => ({ id: s.id, label: s.label, path: s.path, available: true }));

const saves = (b: Bed): string[][] =>
    b.calls
        .filter((call) => call.command === "save_kb_sources")
        .map((call) => (call.args["sources"] as KbSourceSpec[]).map((s) => `${s.id}:${s.path}`));

beforeEach(() => {
    // The wiring tells buttons and focusable elements apart; this document has none.
    vi.stubGlobal("HTMLButtonElement", class {});
    vi.stubGlobal("HTMLElement", class {});
});

afterEach(() => {
    vi.unstubAllGlobals();
});

describe("adding a folder when something fails", () => {
    it.each([
        {
            name: "the folder of a configured source",
            pick: { path: "/n/FAQ/", suggestedLabel: "FAQ" },
            read: readReply,
            save: () => null,
            note: "FAQ is already a source",
            rows: ["faq:ok"],
            saved: [],
        },
        {
            name: "a read that fails",
            pick: { path: "/n/gone", suggestedLabel: "gone" },
            read: () => {
                throw "the folder does not exist any more";
            },
            save: () => null,
            note: "Could not read the folder — the folder does not exist any more",
            rows: ["faq:ok", "gone:warn:re-select"],
            saved: [],
        },
        {
            name: "a save that fails",
            pick: { path: "/n/Team", suggestedLabel: "Team" },
            read: readReply,
            save: () => {
                throw "could not replace sources.json: disk full";
            },
            note: "Added for this session — the source list could not be saved",
            rows: ["faq:ok", "team:ok"],
            saved: [["faq:/n/FAQ", "team:/n/Team"]],
        },
    ])("$name", async ({ pick, read, save, note, rows, saved }) => {
        const b = bed({
            load_kb_sources: configWith([stored("faq", "/n/FAQ")]),
            validate_kb_sources: validAll,
            read_kb_source: (args) => ((args["spec"] as KbSourceSpec).id === "faq" ? readReply(args) : read(args)),
            pick_kb_folder: () => pick,
            save_kb_sources: save,
        });
        await b.wiring.restoreSources();
        await b.wiring.addFolder();
        expect(b.notes.at(-1)).toBe(note);
        expect(b.wiring.rows().map((row) => [row.id, row.tone, ...(row.reselect ? ["re-select"] : [])].join(":"))).toEqual(rows);
        expect(saves(b)).toEqual(saved);
    });

    it("keeps a folder whose read failed as a row whose re-select reads it and stores it", async () => {
        let readable = false;
        const b = bed({
            load_kb_sources: configWith([]),
            pick_kb_folder: () => ({ path: "/n/Share", suggestedLabel: "Share" }),
            read_kb_source: (args) => {
                if (!readable) {
                    throw "the folder cannot be read";
                }
                return readReply(args);
            },
            save_kb_sources: () => null,
        });
        await b.wiring.restoreSources();
        await b.wiring.addFolder();
        expect(b.wiring.rows().map((row) => [row.id, row.reselect])).toEqual([["share", true]]);
        expect(saves(b)).toEqual([]);

        readable = true;
        await b.wiring.addFolder("share");
        expect(b.notes.at(-1)).toBeUndefined();
        expect(b.wiring.rows().map((row) => [row.id, row.tone, row.reselect])).toEqual([["share", "ok", false]]);
        expect(saves(b)).toEqual([["share:/n/Share"]]);
    });
});

describe("the stored list and the re-check", () => {
    it("says why the stored sources could not be restored", async () => {
        const b = bed({
            load_kb_sources: () => {
                throw "knowledge-base validation did not finish: cancelled";
            },
        });
        await b.wiring.restoreSources();
        expect(b.notes.at(-1)).toBe("Stored sources could not be restored — knowledge-base validation did not finish: cancelled");
        expect(b.logs).toContain("stored sources could not be restored: knowledge-base validation did not finish: cancelled");
    });

    it("names a stored list it could not read, then where the save that replaced it kept it", async () => {
        const copy = "/home/u/.config/app.tessaline.desktop/sources.json.unreadable";
        const b = bed({
            load_kb_sources: () => ({
                sources: [],
                statuses: [],
                issues: [{ entry: "sources.json", problem: "the configuration file is not valid JSON: trailing comma at line 3 column 5" }],
                path: "/home/u/.config/app.tessaline.desktop/sources.json",
                unreadable: { copy, kept: false },
            }),
            pick_kb_folder: () => ({ path: "/n/Team", suggestedLabel: "Team" }),
            read_kb_source: readReply,
            save_kb_sources: () => ({ keptUnreadable: copy }),
        });
        await b.wiring.restoreSources();
        expect(b.notes.at(-1)).toBe(`The stored list in sources.json could not be read — the next save keeps it as ${copy}`);
        await b.wiring.addFolder();
        expect(b.notes.at(-1)).toBe(`The stored list in sources.json could not be read — it was kept as ${copy}`);
        expect(saves(b)).toEqual([["team:/n/Team"]]);
    });

    it("discards a re-check when an edit changed the list while it ran", async () => {
        const handlers: Record<string, Handler> = {
            load_kb_sources: configWith([stored("faq", "/n/FAQ")]),
            validate_kb_sources: validAll,
            read_kb_source: readReply,
            save_kb_sources: () => null,
        };
        const b = bed(handlers);
        await b.wiring.restoreSources();
        // The re-check's answer (the folder has gone) comes only after a switch-off was stored.
        let answer: (statuses: unknown) => void = () => {};
        handlers["validate_kb_sources"] = () => new Promise((resolve) => (answer = resolve));
        const check = b.wiring.refreshAvailability();
        await b.wiring.toggleSource("faq", false);
        answer([{ id: "faq", label: "faq", path: "/n/FAQ", available: false, reason: "not-found" }]);
        await check;
        expect(b.logs).toContain("source re-validation discarded — the list changed while it ran");
        expect(b.wiring.rows().map((row) => [row.id, row.tone, row.reselect])).toEqual([["faq", "off", false]]);
    });
});
