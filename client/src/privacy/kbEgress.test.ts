import { describe, expect, it } from "vitest";
import { KB_PART_MAX_BYTES, prepareKbChunks } from "./kbEgress";

const REFERENCE = /^kb-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("prepareKbChunks", () => {
    const chunks = [
        { text: "Refunds: write to billing@shop.example", docId: "team/refund.md", sourceLabel: "Support notes" },
        { text: "Second passage", docId: "team/refund.md", sourceLabel: "Ops for jan@x.de" },
        { text: "No label here", docId: "misc/plain.md" },
        { text: "Empty label", docId: "misc/empty.md", sourceLabel: "" },
    ];

    it("passes chunks unchanged while data stays on the device, with no sourceLabel key when absent", () => {
        const egress = prepareKbChunks(chunks, false);
        expect(egress.chunks).toEqual([
            { text: chunks[0]!.text, source: "team/refund.md", sourceLabel: "Support notes" },
            { text: "Second passage", source: "team/refund.md", sourceLabel: "Ops for jan@x.de" },
            { text: "No label here", source: "misc/plain.md" },
            { text: "Empty label", source: "misc/empty.md" },
        ]);
        expect(egress.chunks.map((chunk) => Object.keys(chunk))).toEqual([
            ["text", "source", "sourceLabel"],
            ["text", "source", "sourceLabel"],
            ["text", "source"],
            ["text", "source"],
        ]);
        expect(egress.localSourceByReference.size).toBe(0);
    });

    it("hides documents behind distinct one-time references and redacts text and labels when data may leave", () => {
        const egress = prepareKbChunks(chunks, true);
        const sources = egress.chunks.map((chunk) => chunk.source);
        sources.forEach((source) => expect(source).toMatch(REFERENCE));
        expect(new Set(sources).size).toBe(4);
        expect(egress.chunks.map(({ text, sourceLabel }) => ({ text, sourceLabel }))).toEqual([
            { text: "Refunds: write to [EMAIL]", sourceLabel: "Support notes" },
            { text: "Second passage", sourceLabel: "Ops for [EMAIL]" },
            { text: "No label here", sourceLabel: undefined },
            { text: "Empty label", sourceLabel: undefined },
        ]);
        expect("sourceLabel" in egress.chunks[2]!).toBe(false);
        expect([...egress.localSourceByReference]).toEqual(sources.map((source, i) => [source, chunks[i]!.docId]));
        expect(JSON.stringify(egress.chunks)).not.toContain("refund.md");
    });

    it("makes fresh references on every call", () => {
        const first = prepareKbChunks(chunks.slice(0, 1), true).chunks[0]!.source;
        expect(prepareKbChunks(chunks.slice(0, 1), true).chunks[0]!.source).not.toBe(first);
    });
});

describe("the knowledge part of a request", () => {
    const bytes = (value: unknown): number => new TextEncoder().encode(JSON.stringify(value)).length;

    it.each([false, true])("stays below the broker's frame limit (external data %s)", (externalData) => {
        // Three passages of 300,000 characters, partly two-byte ones.
        const big = (letter: string): string => `${letter}ü`.repeat(150_000);
        const retrieved = [
            { text: big("a"), docId: "one.md", sourceLabel: "Notes" },
            { text: big("b"), docId: "two.md" },
            { text: big("c"), docId: "three.md" },
        ];
        const egress = prepareKbChunks(retrieved, externalData);
        expect(bytes(egress.chunks)).toBeLessThanOrEqual(KB_PART_MAX_BYTES);
        expect(KB_PART_MAX_BYTES).toBeLessThan(1024 * 1024);
        // The first passage whole, the second cut to the room left at a whole character, the third
        // left out: positions still line up with the retrieved passages.
        expect(egress.chunks).toHaveLength(2);
        expect(egress.chunks[0]!.text).toBe(retrieved[0]!.text);
        expect(retrieved[1]!.text.startsWith(egress.chunks[1]!.text)).toBe(true);
        expect(egress.chunks[1]!.text.length).toBeGreaterThan(1000);
        expect(bytes(egress.chunks)).toBeGreaterThan(KB_PART_MAX_BYTES - 8);
    });

    it("leaves small passages alone", () => {
        const retrieved = [{ text: "short", docId: "a.md" }];
        expect(prepareKbChunks(retrieved, false).chunks).toEqual([{ text: "short", source: "a.md" }]);
    });
});
