/**
 * Gives each distinct token of an index a small id, looking pieces of a text up by their bounds
 * and hash so that indexing makes no string per token, only one per new term. Stop words are known
 * to the table and answer -1. Not shared: one table per index.
 */
import { PIECE_HASH_SEED, pieceHashStep, STOPWORDS } from "./tokenize";

const EMPTY = -1;
const STOP = -2;

export class TermTable {
    /** The term of each id, and the ids by term for lookups of whole strings. */
    private readonly terms_: string[] = [];
    private readonly ids_ = new Map<string, number>();
    // Open addressing over hashes: each slot holds an entry number or EMPTY; an entry is a term id
    // or STOP, with its text and hash.
    private slots_ = new Int32Array(1 << 12).fill(EMPTY);
    private entryIds_: number[] = [];
    private entryTexts_: string[] = [];
    private entryHashes_: number[] = [];

    constructor() {
        for (const word of STOPWORDS) {
            this.insert(word, hashOf(word), STOP);
        }
    }

    get size(): number {
        return this.terms_.length;
    }

    /** The id of a whole term, or undefined when no chunk held it (stop words included). */
    idOf(term: string): number | undefined {
        return this.ids_.get(term);
    }

    /**
     * The id of `lower.slice(start, end)`, made on first sight; -1 for a stop word. `hash` must be
     * the piece's hash from `forEachPiece`.
     */
    intern(lower: string, start: number, end: number, hash: number): number {
        const mask = this.slots_.length - 1;
        const length = end - start;
        for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
            const entry = this.slots_[slot]!;
            if (entry === EMPTY) {
                break;
            }
            if (this.entryHashes_[entry] === hash && sameText(this.entryTexts_[entry]!, lower, start, length)) {
                const id = this.entryIds_[entry]!;
                return id === STOP ? -1 : id;
            }
        }
        const term = lower.slice(start, end);
        const id = this.terms_.length;
        this.terms_.push(term);
        this.ids_.set(term, id);
        this.insert(term, hash, id);
        return id;
    }

    private insert(text: string, hash: number, id: number): void {
        if ((this.entryIds_.length + 1) * 2 > this.slots_.length) {
            this.grow();
        }
        const entry = this.entryIds_.length;
        this.entryIds_.push(id);
        this.entryTexts_.push(text);
        this.entryHashes_.push(hash);
        this.place(entry);
    }

    private place(entry: number): void {
        const mask = this.slots_.length - 1;
        let slot = this.entryHashes_[entry]! & mask;
        while (this.slots_[slot] !== EMPTY) {
            slot = (slot + 1) & mask;
        }
        this.slots_[slot] = entry;
    }

    private grow(): void {
        this.slots_ = new Int32Array(this.slots_.length * 2).fill(EMPTY);
        for (let entry = 0; entry < this.entryIds_.length; entry += 1) {
            this.place(entry);
        }
    }
}

function hashOf(text: string): number {
    let hash = PIECE_HASH_SEED;
    for (let i = 0; i < text.length; i += 1) {
        hash = pieceHashStep(hash, text.charCodeAt(i));
    }
    return hash;
}

function sameText(term: string, text: string, start: number, length: number): boolean {
    if (term.length !== length) {
        return false;
    }
    for (let i = 0; i < length; i += 1) {
        if (term.charCodeAt(i) !== text.charCodeAt(start + i)) {
            return false;
        }
    }
    return true;
}
