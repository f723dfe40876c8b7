/**
 * Turns retrieved knowledge passages into the chunks of a broker request. While the broker keeps
 * data on the device the passages go unchanged; when data may leave it, each passage is redacted
 * and its document is hidden behind a one-time "kb-" reference that only this page can map back.
 */
import { redact } from "./redactor";

/** The fields of a retrieved (fused) chunk read here. */
export interface RetrievedChunk {
    readonly text: string;
    /** The document's path as the knowledge base knows it. */
    readonly docId: string;
    readonly sourceLabel?: string | undefined;
}

/** A chunk as it goes on the wire; `sourceLabel` only when the chunk has a non-empty label. */
export interface RequestChunk {
    readonly text: string;
    readonly source: string;
    readonly sourceLabel?: string;
}

export interface KbEgress {
    readonly chunks: RequestChunk[];
    /** Every reference made in this call, mapped to the `docId` it hides. Empty when not external. */
    readonly localSourceByReference: Map<string, string>;
}

/** A fresh reference: "kb-" and a random version 4 UUID, lower case with hyphens. */
function newReference(): string {
    return `kb-${globalThis.crypto.randomUUID()}`;
}

export function prepareKbChunks(chunks: readonly RetrievedChunk[], externalData: boolean): KbEgress {
    const localSourceByReference = new Map<string, string>();
    const prepared = chunks.map((chunk): RequestChunk => {
        const label = typeof chunk.sourceLabel === "string" && chunk.sourceLabel !== "" ? chunk.sourceLabel : undefined;
        if (!externalData) {
            return label === undefined
                ? { text: chunk.text, source: chunk.docId }
                : { text: chunk.text, source: chunk.docId, sourceLabel: label };
        }
        const reference = newReference();
        localSourceByReference.set(reference, chunk.docId);
        const text = redact(chunk.text).text;
        return label === undefined ? { text, source: reference } : { text, source: reference, sourceLabel: redact(label).text };
    });
    return { chunks: prepared, localSourceByReference };
}
