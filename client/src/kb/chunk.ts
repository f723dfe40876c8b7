/**
 * Cuts a document into paragraph-sized chunks for the BM25 index. Pure functions; lengths are
 * UTF-16 code units.
 */

/** A chunk is emitted once its buffered paragraphs reach this many code units. */
export const CHUNK_TARGET_LENGTH = 240;

/**
 * The longest chunk: a longer paragraph is cut into pieces of at most this many code units (at a
 * blank in the piece's second half when there is one), so one huge note never becomes one huge
 * passage of a broker request.
 */
export const CHUNK_MAX_LENGTH = 2000;

/** The fields of a read document that chunking and indexing use. */
export interface IndexDocument {
    readonly docId: string;
    readonly text: string;
    /** Where the document can be opened; carried into hits only when non-empty. */
    readonly uri?: string | null | undefined;
}

export interface Chunk {
    /** The document's id, "#" and the chunk's position in the document, from 0. */
    readonly chunkId: string;
    /** The chunk's text, trimmed. */
    readonly text: string;
}

// A line break, optional white space (blank lines included) and another line break.
const PARAGRAPH_BREAK = /\n\s*\n/;

/**
 * Joins whole paragraphs until a chunk reaches the target length; only the last chunk of a
 * document may be shorter. Never empty: a document without paragraphs gives one chunk holding its
 * whole text trimmed (possibly empty).
 */
export function chunkDoc(doc: IndexDocument): Chunk[] {
    const chunks: Chunk[] = [];
    const emit = (text: string): void => {
        chunks.push({ chunkId: `${doc.docId}#${chunks.length}`, text });
    };
    let buffer = "";
    for (const raw of doc.text.split(PARAGRAPH_BREAK)) {
        for (const paragraph of pieces(raw.trim())) {
            if (buffer !== "" && buffer.length + 1 + paragraph.length > CHUNK_MAX_LENGTH) {
                emit(buffer.trim());
                buffer = "";
            }
            buffer = buffer === "" ? paragraph : `${buffer}\n${paragraph}`;
            if (buffer.length >= CHUNK_TARGET_LENGTH) {
                emit(buffer.trim());
                buffer = "";
            }
        }
    }
    if (buffer.trim() !== "") {
        emit(buffer.trim());
    }
    if (chunks.length === 0) {
        emit(doc.text.trim());
    }
    return chunks;
}

/** A trimmed paragraph as pieces of at most CHUNK_MAX_LENGTH code units, none when it is empty. */
function pieces(paragraph: string): string[] {
    const out: string[] = [];
    let rest = paragraph;
    while (rest.length > CHUNK_MAX_LENGTH) {
        let cut = rest.lastIndexOf(" ", CHUNK_MAX_LENGTH);
        if (cut < CHUNK_MAX_LENGTH / 2) {
            cut = CHUNK_MAX_LENGTH;
            // Never between the two halves of a surrogate pair.
            const code = rest.charCodeAt(cut - 1);
            if (code >= 0xd800 && code <= 0xdbff) {
                cut -= 1;
            }
        }
        const piece = rest.slice(0, cut).trim();
        if (piece !== "") {
            out.push(piece);
        }
        rest = rest.slice(cut).trim();
    }
    if (rest !== "") {
        out.push(rest);
    }
    return out;
}
