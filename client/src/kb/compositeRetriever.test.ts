import { describe, expect, it } from "vitest";
import type { IndexDocument } from "./chunk";
import { CompositeRetriever, indexSource, SourceIndexCache, type RetrieverSource } from "./compositeRetriever";

// Documents whose BM25 order for the query "printer" is their position: more mentions rank higher.
function rankedDocs(prefix: string, count: number): IndexDocument[] {
    return Array.from({ length: count }, (_v, i) => ({
        docId: `${prefix}/doc${i}.md`,
        text: `${"printer ".repeat(count - i)}jam`,
    }));
}

function source(id: string, docs: IndexDocument[], knobs: { weight?: number; cap?: number } = {}): RetrieverSource {
    return { id, label: `${id} notes`, weight: knobs.weight ?? 1, cap: knobs.cap, docs };
}

const ids = (hits: { docId: string }[]): string[] => hits.map((hit) => hit.docId);

describe("CompositeRetriever.search", () => {
    it("ignores the cap when there is only one source", () => {
        const retriever = new CompositeRetriever([source("a", rankedDocs("a", 5), { cap: 2 })]);
        expect(ids(retriever.search("printer", 3))).toEqual(["a/doc0.md", "a/doc1.md", "a/doc2.md"]);
    });

    it.each([
        ["equal weights interleave best hits first", [1, 1], [2, 2], 3, ["a/doc0.md", "b/doc0.md", "a/doc1.md"]],
        [
            "weight 2 puts rank 2 (2/63) before the other best (1/61)",
            [2, 1],
            [3, 3],
            4,
            ["a/doc0.md", "a/doc1.md", "a/doc2.md", "b/doc0.md"],
        ],
        ["cap 1 gives one hit however good its second is", [5, 1], [1, 2], 3, ["a/doc0.md", "b/doc0.md", "b/doc1.md"]],
    ] as const)("%s", (_name, weights, caps, k, expected) => {
        const retriever = new CompositeRetriever([
            source("a", rankedDocs("a", 4), { weight: weights[0], cap: caps[0] }),
            source("b", rankedDocs("b", 4), { weight: weights[1], cap: caps[1] }),
        ]);
        expect(ids(retriever.search("printer", k))).toEqual(expected);
    });

    it("returns fewer than k when the caps run out, and the fused score with the source", () => {
        const retriever = new CompositeRetriever([
            source("a", rankedDocs("a", 4), { cap: 1 }),
            source("b", rankedDocs("b", 1), { weight: 2 }),
        ]);
        const hits = retriever.search("printer", 5);
        expect(ids(hits)).toEqual(["b/doc0.md", "a/doc0.md"]);
        expect(hits[0]).toMatchObject({ score: 2 / 61, source: "b", sourceLabel: "b notes", chunkId: "b/doc0.md#0" });
        expect(hits[1]!.score).toBe(1 / 61);
    });

    it("uses the default cap of 2 for a source without one", () => {
        const retriever = new CompositeRetriever([source("a", rankedDocs("a", 4)), source("b", [])]);
        expect(ids(retriever.search("printer", 4))).toEqual(["a/doc0.md", "a/doc1.md"]);
    });

    it.each([
        ["no sources", [], "printer", 3],
        ["k of 0", [source("a", rankedDocs("a", 2))], "printer", 0],
        ["negative k", [source("a", rankedDocs("a", 2))], "printer", -1],
        ["k below 1", [source("a", rankedDocs("a", 2))], "printer", 0.5],
    ] as const)("returns nothing for %s", (_name, sources, query, k) => {
        expect(new CompositeRetriever(sources).search(query, k)).toEqual([]);
    });

    it("reports its sources and total size", () => {
        const retriever = new CompositeRetriever([
            source("a", rankedDocs("a", 3), { cap: 4 }),
            source("b", rankedDocs("b", 2), { weight: 0.5 }),
        ]);
        expect(retriever.size).toBe(5);
        expect(retriever.sources).toEqual([
            { id: "a", label: "a notes", weight: 1, cap: 4, size: 3 },
            { id: "b", label: "b notes", weight: 0.5, cap: 2, size: 2 },
        ]);
    });
});

describe("indexSource", () => {
    it("indexes without front matter and carries uri only when present", () => {
        const index = indexSource([
            { docId: "a.md", text: "---\ntitle: Secret\n---\nPrinter jam steps", uri: "/n/a.md" },
            { docId: "b.md", text: "printer toner", uri: "" },
        ]);
        expect(index.search("secret title", 5)).toEqual([]);
        const byDoc = new Map(index.search("printer", 5).map((hit) => [hit.docId, hit]));
        expect(byDoc.get("a.md")).toMatchObject({ uri: "/n/a.md", text: "Printer jam steps" });
        expect(byDoc.has("b.md") && !("uri" in byDoc.get("b.md")!)).toBe(true);
    });
});

describe("SourceIndexCache", () => {
    it("keys by list identity: the same list reuses its index, an equal new list does not", () => {
        const cache = new SourceIndexCache();
        const docs = rankedDocs("a", 2);
        expect(cache.has(docs)).toBe(false);
        const first = cache.indexFor(docs);
        expect(cache.has(docs)).toBe(true);
        expect(cache.indexFor(docs)).toBe(first);
        const copy = [...docs];
        expect(cache.has(copy)).toBe(false);
        expect(cache.indexFor(copy)).not.toBe(first);
    });

    it("serves as the retriever's index provider", () => {
        const cache = new SourceIndexCache();
        const docs = rankedDocs("a", 2);
        new CompositeRetriever([source("a", docs)], (list) => cache.indexFor(list));
        expect(cache.has(docs)).toBe(true);
    });
});
