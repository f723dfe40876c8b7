import { describe, expect, it } from "vitest";
import { B, Bm25Index, K1 } from "./indexer";
import { tokenize } from "./tokenize";

function bm25(idf: number, f: number, len: number, avgdl: number): number {
    return (idf * f * (K1 + 1)) / (f + K1 * (1 - B + (B * len) / avgdl));
}

describe("Bm25Index", () => {
    const docs = [
        { docId: "refund.md", text: "Refunds are paid within 14 days of the return.", uri: "/notes/refund.md" },
        { docId: "password.md", text: "To reset a password open settings, then security." },
        { docId: "shipping.md", text: "Shipping takes five days. Refund shipping costs on damage.", uri: "" },
    ];
    const index = Bm25Index.fromDocs(docs);

    it("scores by the BM25 formula with idf = ln(1 + (N - df + 0.5) / (df + 0.5))", () => {
        const hits = index.search("refund", 10);
        expect(hits.map((hit) => hit.docId)).toEqual(["shipping.md"]);
        // refund.md holds "refunds", a different token; shipping.md holds "refund" once among 8 tokens.
        const idf = Math.log(1 + (3 - 1 + 0.5) / (1 + 0.5));
        expect(index.idf("refund")).toBeCloseTo(idf, 12);
        // Token counts: refund.md 6, password.md 6 ("to" and "a" are stop words), shipping.md 8.
        const avgdl = (6 + 6 + 8) / 3;
        expect(hits[0]!.score).toBeCloseTo(bm25(idf, 1, 8, avgdl), 12);
    });

    it("carries uri only when the document has a non-empty one", () => {
        expect(index.search("refunds", 1)[0]).toEqual({
            docId: "refund.md",
            chunkId: "refund.md#0",
            text: docs[0]!.text,
            uri: "/notes/refund.md",
            score: expect.any(Number),
        });
        expect(Object.keys(index.search("password", 1)[0]!)).toEqual(["docId", "chunkId", "text", "score"]);
        expect(Object.keys(index.search("shipping", 1)[0]!)).toEqual(["docId", "chunkId", "text", "score"]);
    });

    it.each([
        ["only stop words", "the and in"],
        ["no known term", "blockchain"],
        ["empty query", ""],
    ])("finds nothing for %s", (_name, query) => {
        expect(index.search(query, 5)).toEqual([]);
    });

    it("weighs a repeated query word twice", () => {
        const once = index.search("password", 1)[0]!.score;
        expect(index.search("password password", 1)[0]!.score).toBeCloseTo(2 * once, 12);
    });

    it("keeps insertion order among equal scores and cuts at k", () => {
        const same = Bm25Index.fromDocs(["c.md", "a.md", "b.md"].map((docId) => ({ docId, text: "warranty claim form" })));
        expect(same.search("warranty", 10).map((hit) => hit.docId)).toEqual(["c.md", "a.md", "b.md"]);
        expect(same.search("warranty", 2).map((hit) => hit.docId)).toEqual(["c.md", "a.md"]);
        expect(same.search("warranty", 0)).toEqual([]);
    });

    it("ranks by score, keeping ties in order, also with many more candidates than k", () => {
        // 60 equal chunks and three stronger ones at the end exercise the bounded selection path.
        const texts = Array.from({ length: 60 }, (_v, i) => ({ docId: `weak${i}`, text: `modem ${"filler ".repeat(5)}` }));
        texts.push({ docId: "strong1", text: "modem modem" }, { docId: "strong2", text: "modem modem" });
        texts.push({ docId: "strong0", text: "modem modem modem" });
        const many = Bm25Index.fromDocs(texts);
        expect(many.search("modem", 5).map((hit) => hit.docId)).toEqual(["strong0", "strong1", "strong2", "weak0", "weak1"]);
        const all = many.search("modem", 1000);
        expect(all).toHaveLength(63);
        expect(all.map((hit) => hit.docId).slice(3, 6)).toEqual(["weak0", "weak1", "weak2"]);
    });

    it("indexes a white-space document as one empty chunk of length 0 that is never found", () => {
        const blank = Bm25Index.fromDocs([
            { docId: "blank.md", text: "  \n\n " },
            { docId: "x.md", text: "router" },
        ]);
        expect(blank.size()).toBe(2);
        expect(blank.search("router blank", 5).map((hit) => hit.docId)).toEqual(["x.md"]);
    });

    it("searches an empty index and an unfinalised one without failing", () => {
        expect(Bm25Index.fromDocs([]).search("anything", 3)).toEqual([]);
        const raw = new Bm25Index();
        raw.add("d", "d#0", "router reboot", undefined);
        expect(raw.search("router", 1)).toHaveLength(1);
        expect(raw.idf("missing")).toBeGreaterThan(0);
    });
});

describe("Bm25Index against a plain scan of every chunk", () => {
    // A direct transcription of the scoring rule, scanning all chunks; the index must agree exactly.
    function plainSearch(texts: string[], query: string, k: number): { position: number; score: number }[] {
        const tokenLists = texts.map((text) => tokenize(text));
        const n = texts.length;
        const avgdl = tokenLists.reduce((sum, tokens) => sum + tokens.length, 0) / n || 1;
        const df = (term: string): number => tokenLists.filter((tokens) => tokens.includes(term)).length;
        const scored = tokenLists.map((tokens, position) => {
            let score = 0;
            for (const term of tokenize(query)) {
                const f = tokens.filter((token) => token === term).length;
                if (f > 0) {
                    const idf = Math.log(1 + (n - df(term) + 0.5) / (df(term) + 0.5));
                    score += bm25(idf, f, tokens.length, avgdl);
                }
            }
            return { position, score };
        });
        return scored
            .filter((hit) => hit.score > 0)
            .sort((a, b) => b.score - a.score)
            .slice(0, k);
    }

    it("gives the same hits, scores and order", () => {
        const words = ["router", "modem", "reset", "refund", "invoice", "delivery", "warranty", "login", "lager", "rückgabe"];
        let seed = 7;
        const next = (): number => {
            seed = (seed * 1103515245 + 12345) % 2147483648;
            return seed;
        };
        const texts = Array.from({ length: 80 }, () =>
            Array.from({ length: 3 + (next() % 12) }, () => words[next() % words.length]).join(" "),
        );
        const index = Bm25Index.fromDocs(texts.map((text, i) => ({ docId: `d${i}`, text })));
        for (const query of ["router", "refund invoice", "reset reset login", "lager rückgabe delivery modem"]) {
            for (const k of [1, 3, 50]) {
                const expected = plainSearch(texts, query, k);
                const actual = index.search(query, k);
                expect(actual.map((hit) => hit.docId)).toEqual(expected.map((hit) => `d${hit.position}`));
                expect(actual.map((hit) => hit.score)).toEqual(expected.map((hit) => hit.score));
            }
        }
    });
});
