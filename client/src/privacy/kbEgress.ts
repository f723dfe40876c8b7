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

/**
 * The most the passages of one request may take on the wire, in UTF-8 bytes of their JSON: well
 * below the broker's frame limit of 1 MiB, with room left for the conversation window.
 */
export const KB_PART_MAX_BYTES = 512 * 1024;

const utf8 = new TextEncoder();

/** The UTF-8 bytes `value` takes as JSON. */
function jsonBytes(value: unknown): number {
    return utf8.encode(JSON.stringify(value)).length;
}

/**
 * The chunks in order while they fit into KB_PART_MAX_BYTES; the first that does not fit is cut
 * to the room left (at a whole character), and the ones after it are left out. Positions stay,
 * so a chunk still lines up with the retrieved chunk it came from.
 */
export function boundKbChunks(chunks: readonly RequestChunk[]): RequestChunk[] {
    const bounded: RequestChunk[] = [];
    let used = 2; // the brackets of the list
    for (const chunk of chunks) {
        const size = jsonBytes(chunk) + (bounded.length > 0 ? 1 : 0);
        if (used + size <= KB_PART_MAX_BYTES) {
            bounded.push(chunk);
            used += size;
            continue;
        }
        const room = KB_PART_MAX_BYTES - used - (size - jsonBytes(chunk.text));
        if (room > 2) {
            bounded.push({ ...chunk, text: cutToJsonBytes(chunk.text, room) });
        }
        break;
    }
    return bounded;
}

/** The longest start of `text` (whole code points) whose JSON string takes at most `bytes`. */
function cutToJsonBytes(text: string, bytes: number): string {
    let low = 0;
    let high = text.length;
    while (low < high) {
        const middle = Math.ceil((low + high) / 2);
        if (jsonBytes(wholeStart(text, middle)) <= bytes) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return wholeStart(text, low);
}

function wholeStart(text: string, length: number): string {
    const code = text.charCodeAt(length - 1);
    return length > 0 && code >= 0xd800 && code <= 0xdbff ? text.slice(0, length - 1) : text.slice(0, length);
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
    return { chunks: boundKbChunks(prepared), localSourceByReference };
}
