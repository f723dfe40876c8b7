import { describe, expect, it } from "vitest";
import { SourceIndexCache } from "./compositeRetriever";
import {
    buildKnowledge,
    describeReason,
    refreshKbSources,
    specFromPickedFolder,
    specPrint,
    toPlaybookSpecs,
    uniqueId,
    validateKbSources,
    type KbSourceSpec,
    type KbSourceStatus,
    type LoadedKbSource,
} from "./nativeKbSource";

const STATS = {
    filesIndexed: 1,
    bytesIndexed: 1,
    skippedFolders: 0,
    skippedFiles: 0,
    skippedSymlink: 0,
    skippedTooLarge: 0,
    skippedUnreadable: 0,
    truncated: false,
    elapsedMs: 0,
};

function spec(id: string, enabled = true): KbSourceSpec {
    return { id, label: `Label ${id}`, type: "folder", path: `/n/${id}`, weight: 1, enabled };
}

function loaded(id: string, text: string, enabled = true): LoadedKbSource {
    return {
        id,
        label: `Label ${id}`,
        weight: 1,
        docs: [{ docId: `${id}.md`, text, uri: `/n/${id}/${id}.md` }],
        path: `/n/${id}`,
        stats: STATS,
        enabled,
    };
}

/** A native side that answers validation from `available` and reads from `reads`. */
function fakeNative(available: Record<string, string | true>, reads: Record<string, string | Error>) {
    const calls: string[] = [];
    const invoke = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
        if (command === "validate_kb_sources") {
            calls.push(command);
            return (args!["specs"] as KbSourceSpec[])
                .filter((s) => s.id in available)
                .map((s): KbSourceStatus => {
                    const state = available[s.id];
                    return state === true
                        ? { id: s.id, label: s.label, path: s.path, available: true }
                        : { id: s.id, label: s.label, path: s.path, available: false, reason: state! };
                });
        }
        if (command === "read_kb_source") {
            const id = (args!["spec"] as KbSourceSpec).id;
            calls.push(`read ${id}`);
            const read = reads[id];
            if (read instanceof Error || read === undefined) {
                throw read?.message ?? "no such source";
            }
            return { id, label: id, path: `/n/${id}`, docs: [{ docId: "a.md", text: read, uri: `/n/${id}/a.md` }], stats: STATS };
        }
        throw `${command} unexpected`;
    };
    return { invoke, calls };
}

describe("ids and picked folders", () => {
    it.each([
        ["Kundenservice & FAQ", [], "kundenservice-faq"],
        ["Kundenservice & FAQ", ["kundenservice-faq"], "kundenservice-faq-2"],
        ["Kundenservice & FAQ", ["kundenservice-faq", "kundenservice-faq-2"], "kundenservice-faq-3"],
        ["###", [], "source"],
        ["###", ["source"], "source-2"],
        ["  Über Notes  ", [], "ber-notes"],
        ["abcdefghijklmnopqrstuvw yz", [], "abcdefghijklmnopqrstuvw-"],
    ])("%j with %j is %j", (text, existing, id) => {
        expect(uniqueId(text, existing)).toBe(id);
    });

    it("takes the defaults, and the path when the label is empty", () => {
        expect(specFromPickedFolder({ path: "/home/u/FAQ", suggestedLabel: "FAQ" }, ["faq"])).toEqual({
            id: "faq-2",
            label: "FAQ",
            type: "folder",
            path: "/home/u/FAQ",
            weight: 1,
            cap: 2,
            enabled: true,
        });
        expect(specFromPickedFolder({ path: "/", suggestedLabel: "" })).toMatchObject({ id: "source", label: "/" });
    });

    it.each([
        [undefined, "unavailable"],
        ["not-admitted", "not chosen in this session"],
        ["not-a-directory", "not a folder"],
        ["later-reason", "later-reason"],
    ])("describeReason(%j)", (reason, text) => {
        expect(describeReason(reason)).toBe(text);
    });
});

describe("refreshKbSources", () => {
    it("makes no call for no specs", async () => {
        const native = fakeNative({}, {});
        expect(await validateKbSources(native.invoke, [])).toEqual([]);
        expect(native.calls).toEqual([]);
    });

    it("reads only what is new, notes a source that came back, and reports the change", async () => {
        const native = fakeNative({ a: true, b: true }, { a: "alpha", b: "beta" });
        const notes: string[] = [];
        const indexing: string[] = [];
        const a = loaded("a", "alpha");
        const result = await refreshKbSources(
            native.invoke,
            [spec("a"), spec("b")],
            { loaded: [a], unavailable: [{ id: "b", label: "Label b", path: "/n/b", available: false, reason: "not-found" }] },
            { onNote: (text) => notes.push(text), onIndexing: (s) => indexing.push(s.id) },
        );
        expect(native.calls).toEqual(["validate_kb_sources", "read b"]);
        expect(result.loaded[0]).toBe(a);
        expect(result.loaded.map((s) => s.id)).toEqual(["a", "b"]);
        expect(result.unavailable).toEqual([]);
        expect(result.changed).toBe(true);
        expect(indexing).toEqual(["b"]);
        expect(notes).toEqual(["knowledge source 'Label b' is available again — re-indexed"]);
    });

    it("reads nothing and reports no change when nothing changed", async () => {
        const native = fakeNative({ a: true, gone: "not-found" }, {});
        const current = {
            loaded: [loaded("a", "alpha")],
            unavailable: [{ id: "gone", label: "Label gone", path: "/n/gone", available: false, reason: "not-found" }],
        };
        const notes: string[] = [];
        const result = await refreshKbSources(native.invoke, [spec("a"), spec("gone")], current, { onNote: (t) => notes.push(t) });
        expect(native.calls).toEqual(["validate_kb_sources"]);
        expect(result.changed).toBe(false);
        expect(notes).toEqual(["knowledge source 'Label gone' unavailable: folder not found"]);
    });

    it("turns a failed read into 'unreadable' and a spec the answer misses into one without a reason", async () => {
        const native = fakeNative({ a: true }, { a: new Error("'Label a' was removed from the knowledge sources") });
        const notes: string[] = [];
        const result = await refreshKbSources(
            native.invoke,
            [spec("a"), spec("missing")],
            { loaded: [], unavailable: [] },
            { onNote: (t) => notes.push(t) },
        );
        expect(result.unavailable).toEqual([
            { id: "a", label: "Label a", path: "/n/a", available: false, reason: "unreadable" },
            { id: "missing", label: "Label missing", path: "/n/missing", available: false },
        ]);
        expect(notes).toEqual([
            "knowledge source 'Label a' could not be read: 'Label a' was removed from the knowledge sources",
            "knowledge source 'Label missing' unavailable: unavailable",
        ]);
    });

    it("throws a failed validation call", async () => {
        const invoke = async (): Promise<unknown> => {
            throw "knowledge-base validation did not finish: cancelled";
        };
        await expect(refreshKbSources(invoke, [spec("a")], { loaded: [], unavailable: [] })).rejects.toBe(
            "knowledge-base validation did not finish: cancelled",
        );
    });
});

describe("buildKnowledge", () => {
    it("indexes a document list once and only the enabled sources take part", () => {
        const cache = new SourceIndexCache();
        const sources = [loaded("a", "# Refund policy\nrefunds within thirty days"), loaded("b", "# Widget Pro\nbattery", false)];
        const first = buildKnowledge(sources, cache);
        expect([first.indexed, first.reused]).toEqual([1, 0]);
        expect(first.retriever.sources.map((s) => s.id)).toEqual(["a"]);
        expect(first.vocabulary.map((entry) => entry.term)).toEqual(["Refund policy"]);
        expect(first.retriever.search("refunds", 3)[0]?.uri).toBe("/n/a/a.md");
        const second = buildKnowledge(sources, cache);
        expect([second.indexed, second.reused]).toEqual([0, 1]);
        const reread = buildKnowledge([loaded("a", "# Refund policy\nrefunds"), sources[1]!], cache);
        expect([reread.indexed, reread.reused]).toEqual([1, 0]);
    });

    it("describes the enabled sources to the playbook with their configured labels", () => {
        const specs = [{ ...spec("a"), label: "Renamed", ignore: ["drafts"] }, spec("b")];
        expect(toPlaybookSpecs([loaded("a", "x"), loaded("b", "y", false)], specs)).toEqual([
            { id: "a", label: "Renamed", path: "/n/a", weight: 1, type: "folder", ignore: ["drafts"] },
        ]);
        expect(specPrint([spec("a"), spec("b", false)])).toBe("a:/n/a:on:Label a b:/n/b:off:Label b");
    });
});
