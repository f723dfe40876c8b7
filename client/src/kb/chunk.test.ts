import { describe, expect, it } from "vitest";
import { CHUNK_MAX_LENGTH, chunkDoc } from "./chunk";

const paragraph = (length: number, letter: string): string => letter.repeat(length);

describe("chunkDoc", () => {
    it("keeps a short single paragraph as chunk 0", () => {
        const text = paragraph(100, "a");
        expect(chunkDoc({ docId: "faq.md", text })).toEqual([{ chunkId: "faq.md#0", text }]);
    });

    it("joins paragraphs until 240 code units and never splits one", () => {
        const [p1, p2, p3] = [paragraph(150, "a"), paragraph(150, "b"), paragraph(150, "c")];
        expect(chunkDoc({ docId: "team/faq.md", text: `${p1}\n\n${p2}\n\n${p3}` })).toEqual([
            { chunkId: "team/faq.md#0", text: `${p1}\n${p2}` },
            { chunkId: "team/faq.md#1", text: p3 },
        ]);
    });

    it.each([
        ["blank lines with white space", "one\n  \t\n\n two \n", ["one\ntwo"]],
        ["CRLF paragraphs", "one\r\n\r\ntwo", ["one\ntwo"]],
        ["single line breaks stay inside a paragraph", "one\ntwo", ["one\ntwo"]],
        ["a buffer of exactly 240 is emitted", `${"x".repeat(240)}\n\nrest`, ["x".repeat(240), "rest"]],
        ["only white space gives one empty chunk", " \n\n\t ", [""]],
        ["empty text gives one empty chunk", "", [""]],
    ] as const)("%s", (_name, text, texts) => {
        const chunks = chunkDoc({ docId: "d", text });
        expect(chunks.map((chunk) => chunk.text)).toEqual(texts);
        expect(chunks.map((chunk) => chunk.chunkId)).toEqual(texts.map((_t, i) => `d#${i}`));
    });

    it("counts length in UTF-16 code units", () => {
        // 120 emoji are 240 code units: the first paragraph alone reaches the target.
        const emoji = "😀".repeat(120);
        expect(chunkDoc({ docId: "d", text: `${emoji}\n\nnext` }).map((c) => c.text)).toEqual([emoji, "next"]);
    });
    it("cuts a paragraph longer than the longest chunk at blanks", () => {
        // A 2,000,000-character note in one paragraph.
        const words: string[] = [];
        let length = 0;
        for (let i = 0; length < 2_000_000; i += 1) {
            words.push(`word${i}`);
            length += `word${i}`.length + 1;
        }
        const text = words.join(" ").slice(0, 2_000_000).trim();
        const chunks = chunkDoc({ docId: "big.md", text });
        expect(chunks.length).toBeGreaterThan(1000);
        for (const [i, chunk] of chunks.entries()) {
            expect(chunk.text.length).toBeLessThanOrEqual(CHUNK_MAX_LENGTH);
            if (i + 1 < chunks.length) {
                expect(chunk.text.length).toBeGreaterThanOrEqual(CHUNK_MAX_LENGTH / 2);
            }
        }
        expect(chunks[0]!.text.startsWith("word0 word1 ")).toBe(true);
        expect(chunks.map((chunk) => chunk.text).join(" ")).toBe(text);
    });

    it.each([
        ["no blank at all", "x".repeat(4500), [2000, 2000, 500]],
        ["emoji are never split", `x${"😀".repeat(1500)}`, [1999, 1002]],
        ["the rest of a long paragraph joins the next one", `${"y".repeat(2100)}\n\nshort`, [2000, 106]],
    ] as const)("%s", (_name, text, lengths) => {
        const chunks = chunkDoc({ docId: "d", text });
        expect(chunks.map((chunk) => chunk.text.length)).toEqual(lengths);
        for (const chunk of chunks) {
            expect(/[\ud800-\udbff](?![\udc00-\udfff])/.test(chunk.text)).toBe(false);
        }
    });
});
