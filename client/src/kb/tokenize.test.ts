import { describe, expect, it } from "vitest";
import { STOPWORDS, stripFrontmatter, tokenize } from "./tokenize";

describe("tokenize", () => {
    it.each([
        ["Die Rückerstattung für Q3-Kunden: 14 Tage!", ["rückerstattung", "q3", "kunden", "14", "tage"]],
        ["a b 7 x9 café", ["x9", "café"]],
        ["The reset of THE Password", ["reset", "password"]],
        ["refund refund, REFUND", ["refund", "refund", "refund"]],
        ["e-mail_address", ["mail", "address"]],
        ["½ ¾ ٣٤ 五六", ["٣٤", "五六"]],
        ["", []],
        ["the and und oder in", []],
    ] as const)("%j", (text, tokens) => {
        expect(tokenize(text)).toEqual(tokens);
    });
});

describe("tokenize against splitting at non-letter, non-number runs", () => {
    const reference = (text: string): string[] =>
        text
            .toLowerCase()
            .split(/[^\p{L}\p{N}]+/u)
            .filter((piece) => piece.length >= 2 && !STOPWORDS.has(piece));

    it("agrees on mixed-script text with astral characters and lone surrogates", () => {
        // prettier-ignore
        const alphabet = ["a", "Z", "7", " ", "-", "ß", "Ü", "é", "İ", "٣", "½", "五", "😀", "𝐀", "\ud800", "\udc00", "\n", "_", "'", "ǅ", "Ⅻ"];
        let seed = 11;
        const next = (): number => {
            seed = (seed * 1103515245 + 12345) % 2147483648;
            return seed;
        };
        for (let round = 0; round < 400; round += 1) {
            const text = Array.from({ length: next() % 30 }, () => alphabet[next() % alphabet.length]).join("");
            expect(tokenize(text)).toEqual(reference(text));
        }
    });
});

describe("stripFrontmatter", () => {
    it.each([
        ["no front matter", "# Title\nbody", "# Title\nbody"],
        ["closed block", "---\ntitle: A\n---\nbody", "body"],
        ["CRLF block", "---\r\ntitle: A\r\n---\r\nbody", "body"],
        ["never closed keeps the first line", "---\ntitle: A\nbody", "---\ntitle: A\nbody"],
        ["four dashes close it, the fourth stays", "---\ntitle: A\n----\nbody", "-\nbody"],
        ["text on the closing line stays", "---\na: b\n--- tail\nbody", " tail\nbody"],
        ["only one line break is removed", "---\na: b\n---\n\nbody", "\nbody"],
        ["dashes without a line break", "---title\n---\nbody", "---title\n---\nbody"],
    ] as const)("%s", (_name, text, expected) => {
        expect(stripFrontmatter(text)).toBe(expected);
    });
});
