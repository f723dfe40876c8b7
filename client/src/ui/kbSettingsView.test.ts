import { describe, expect, it } from "vitest";
import type { KbReadStats, KbSourceSpec, LoadedKbSource } from "../kb/nativeKbSource";
import {
    checkLabel,
    createEditQueue,
    headerRows,
    issuesNote,
    skippedBreakdown,
    skippedSummary,
    sourceRows,
    summarize,
    withEnabled,
    withLabel,
    without,
    type SourceRowInput,
} from "./kbSettingsView";

const NO_SKIPS: KbReadStats = {
    filesIndexed: 0,
    bytesIndexed: 0,
    skippedFolders: 0,
    skippedFiles: 0,
    skippedSymlink: 0,
    skippedTooLarge: 0,
    skippedUnreadable: 0,
    truncated: false,
    elapsedMs: 1,
};

function spec(id: string, enabled = true): KbSourceSpec {
    return { id, label: `Label ${id}`, type: "folder", path: `/notes/${id}`, weight: 1, enabled };
}

function loaded(id: string, documents: number, stats: Partial<KbReadStats> = {}): LoadedKbSource {
    return {
        id,
        label: `Label ${id}`,
        weight: 1,
        docs: Array.from({ length: documents }, (_, n) => ({ docId: `${n}.md`, text: "x", uri: `/notes/${id}/${n}.md` })),
        path: `/notes/${id}`,
        stats: { ...NO_SKIPS, ...stats },
        enabled: true,
    };
}

describe("sourceRows", () => {
    it.each<[string, SourceRowInput, string, string, boolean]>([
        ["one document", { spec: spec("a"), loaded: loaded("a", 1) }, "ok", "1 document", false],
        ["several documents", { spec: spec("a"), loaded: loaded("a", 412) }, "ok", "412 documents", false],
        ["not read yet", { spec: spec("a") }, "ok", "0 documents", false],
        [
            "indexing wins",
            {
                spec: spec("a", false),
                indexing: true,
                unavailable: { id: "a", label: "A", path: "/a", available: false, reason: "not-found" },
            },
            "busy",
            "Indexing …",
            true,
        ],
        [
            "off and unavailable",
            { spec: spec("a", false), unavailable: { id: "a", label: "A", path: "/a", available: false, reason: "not-found" } },
            "off",
            "off · folder not found",
            true,
        ],
        ["off", { spec: spec("a", false), loaded: loaded("a", 3) }, "off", "off", false],
        [
            "unavailable",
            { spec: spec("a"), unavailable: { id: "a", label: "A", path: "/a", available: false, reason: "not-admitted" } },
            "warn",
            "not chosen in this session",
            true,
        ],
        [
            "unavailable without a reason",
            { spec: spec("a"), unavailable: { id: "a", label: "A", path: "/a", available: false } },
            "warn",
            "unavailable",
            true,
        ],
        [
            "unknown reason",
            { spec: spec("a"), unavailable: { id: "a", label: "A", path: "/a", available: false, reason: "odd" } },
            "warn",
            "odd",
            true,
        ],
        [
            "skipped and truncated",
            { spec: spec("a"), loaded: loaded("a", 5, { skippedFolders: 2, skippedUnreadable: 3, truncated: true }) },
            "ok",
            "5 documents · 2 folders and 3 files skipped (partial)",
            false,
        ],
        [
            "one skipped of each",
            { spec: spec("a"), loaded: loaded("a", 1, { skippedFolders: 1, skippedTooLarge: 1 }) },
            "ok",
            "1 document · 1 folder and 1 file skipped",
            false,
        ],
    ])("%s", (_name, input, tone, detail, reselect) => {
        const [row] = sourceRows([input]);
        expect(row!.tone).toBe(tone);
        expect(row!.detail).toBe(detail);
        expect(row!.sentence).toBe(`${input.spec.label} · ${detail}`);
        expect(row!.reselect).toBe(reselect);
        expect(row!.toggleLabel).toBe(input.spec.enabled ? "On" : "Off");
    });

    it("keeps the breakdown on rows that are busy, off or unavailable", () => {
        const stats = { skippedFolders: 1, skippedFiles: 1, skippedSymlink: 4, skippedTooLarge: 5, skippedUnreadable: 3 };
        const rows = sourceRows([
            { spec: spec("a"), loaded: loaded("a", 1, stats), indexing: true },
            { spec: spec("b", false), loaded: loaded("b", 1, stats) },
            { spec: spec("c"), loaded: loaded("c", 1) },
        ]);
        expect(rows[0]!.skippedDetail).toBe("2 by ignore rules · 4 linked outside the folder · 5 too large · 3 unreadable");
        expect(rows[1]!.skippedDetail).toBe(rows[0]!.skippedDetail);
        expect(rows[2]!.skippedDetail).toBeUndefined();
        expect(headerRows(rows).map((row) => row.id)).toEqual(["a", "c"]);
    });
});

describe("skipped counts", () => {
    it.each<[Partial<KbReadStats>, string | null, string | undefined]>([
        [{}, null, undefined],
        [{ skippedFolders: 2, skippedUnreadable: 3 }, "2 folders and 3 files", "2 by ignore rules · 3 unreadable"],
        [{ skippedFiles: 1 }, "1 file", "1 by ignore rules"],
        [{ skippedSymlink: 1, skippedTooLarge: 1 }, "2 files", "1 linked outside the folder · 1 too large"],
    ])("%j", (stats, summary, breakdown) => {
        expect(skippedSummary({ ...NO_SKIPS, ...stats })).toBe(summary);
        expect(skippedBreakdown({ ...NO_SKIPS, ...stats })).toBe(breakdown);
    });
});

describe("summarize", () => {
    const rows = (...inputs: SourceRowInput[]) => sourceRows(inputs);
    const warn = (id: string): SourceRowInput => ({
        spec: spec(id),
        unavailable: { id, label: id, path: "/", available: false, reason: "not-found" },
    });
    it.each([
        ["no rows", rows(), "No knowledge base — add a folder"],
        ["one busy", rows({ spec: spec("a"), indexing: true }, { spec: spec("b"), loaded: loaded("b", 1) }), "Indexing Label a …"],
        ["two busy", rows({ spec: spec("a"), indexing: true }, { spec: spec("b"), indexing: true }), "Indexing 2 sources …"],
        ["ok and off", rows({ spec: spec("a"), loaded: loaded("a", 1) }, { spec: spec("b", false) }), "1 source · 1 document · 1 off"],
        [
            "two ok",
            rows({ spec: spec("a"), loaded: loaded("a", 2) }, { spec: spec("b"), loaded: loaded("b", 3) }),
            "2 sources · 5 documents",
        ],
        ["only off", rows({ spec: spec("a", false) }), "No active knowledge source · 1 off"],
        [
            "unavailable",
            rows({ spec: spec("a"), loaded: loaded("a", 1) }, warn("b"), warn("c")),
            "1 source · 1 document · 2 sources unavailable",
        ],
        ["one unavailable", rows(warn("b")), "No active knowledge source · 1 source unavailable"],
    ])("%s", (_name, given, sentence) => {
        expect(summarize(given)).toBe(sentence);
    });

    it.each([
        [0, undefined],
        [-1, undefined],
        [1, "1 entry in sources.json could not be used"],
        [2, "2 entries in sources.json could not be used"],
    ])("issuesNote(%d)", (count, note) => {
        expect(issuesNote(count)).toBe(note);
    });
});

describe("checkLabel", () => {
    it.each([
        ["   ", [], "A source needs a name."],
        ["x".repeat(40), [], null],
        ["x".repeat(41), [], "Keep the name under 40 characters — it is shown inline."],
        // Counted in UTF-16 code units: 20 characters above U+FFFF are 40 units.
        ["😀".repeat(20), [], null],
        ["😀".repeat(20) + "a", [], "Keep the name under 40 characters — it is shown inline."],
        [` ${"x".repeat(40)} `, [], null],
        ["  Notes ", ["team", " notes  "], "Another source already uses that name."],
        ["NOTES", ["notes"], "Another source already uses that name."],
        ["Notes 2", ["notes"], null],
    ])("%j against %j", (label, others, message) => {
        expect(checkLabel(label, others)).toBe(message);
    });
});

describe("createEditQueue", () => {
    it("runs tasks one after the other, also after a failure, and gives each its own outcome", async () => {
        const queue = createEditQueue();
        const order: string[] = [];
        let release!: () => void;
        const gate = new Promise<void>((resolve) => (release = resolve));
        const first = queue(async () => {
            order.push("first start");
            await gate;
            order.push("first end");
            throw new Error("first failed");
        });
        const second = queue(async () => {
            order.push("second");
            return 2;
        });
        await Promise.resolve();
        expect(order).toEqual(["first start"]);
        release();
        await expect(first).rejects.toThrow("first failed");
        await expect(second).resolves.toBe(2);
        expect(order).toEqual(["first start", "first end", "second"]);
    });
});

describe("list edits", () => {
    const specs = [spec("a"), spec("b"), spec("c")];
    it("change only the named spec and leave the list given unchanged", () => {
        expect(withLabel(specs, "b", "  New  ").map((s) => s.label)).toEqual(["Label a", "New", "Label c"]);
        expect(withEnabled(specs, "c", false).map((s) => s.enabled)).toEqual([true, true, false]);
        expect(without(specs, "a").map((s) => s.id)).toEqual(["b", "c"]);
        expect(specs.map((s) => s.label)).toEqual(["Label a", "Label b", "Label c"]);
        expect(specs[2]!.enabled).toBe(true);
    });
});
