import { describe, expect, it } from "vitest";
import { TermTable } from "./termTable";
import { forEachPiece } from "./tokenize";

/** Interns every piece of the text and gives the ids in order. */
function internAll(table: TermTable, text: string): number[] {
    const lower = text.toLowerCase();
    const ids: number[] = [];
    forEachPiece(lower, (start, end, hash) => ids.push(table.intern(lower, start, end, hash)));
    return ids;
}

describe("TermTable", () => {
    it("gives one id per distinct term, -1 for stop words, and finds whole terms", () => {
        const table = new TermTable();
        expect(internAll(table, "Router the ROUTER modem und modem für café")).toEqual([0, -1, 0, 1, -1, 1, -1, 2]);
        expect([table.idOf("router"), table.idOf("modem"), table.idOf("café"), table.idOf("the"), table.idOf("x")]).toEqual([
            0,
            1,
            2,
            undefined,
            undefined,
        ]);
        expect(table.size).toBe(3);
    });

    it("keeps every id through many growths of its slots", () => {
        const table = new TermTable();
        // "q" starts no stop word, so every piece is a term.
        const words = Array.from({ length: 10_000 }, (_v, i) => `q${i.toString(36)}`);
        expect(internAll(table, words.join(" "))).toEqual(words.map((_w, i) => i));
        expect(internAll(table, [...words].reverse().join(" "))).toEqual(words.map((_w, i) => words.length - 1 - i));
        expect(words.every((word, i) => table.idOf(word) === i)).toBe(true);
    });
});
