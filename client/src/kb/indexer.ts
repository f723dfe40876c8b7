/**
 * In-memory BM25 index over the chunks of one knowledge source. Built once per document list and
 * searched on the page's single thread; nothing is persisted.
 */
import { chunkDoc, type IndexDocument } from "./chunk";
import { TermTable } from "./termTable";
import { forEachPiece, tokenize } from "./tokenize";

export const K1 = 1.5;
export const B = 0.75;

/** A search hit. `uri` is present only when the chunk's document has a non-empty one. */
export interface ScoredChunk {
    readonly docId: string;
    readonly chunkId: string;
    readonly text: string;
    readonly uri?: string;
    /** Always positive. */
    readonly score: number;
}

interface IndexedChunk {
    readonly docId: string;
    readonly chunkId: string;
    readonly text: string;
    readonly uri: string | undefined;
}

export class Bm25Index {
    private readonly chunks_: IndexedChunk[] = [];
    /** Token count of each chunk, by position. */
    private readonly lengths_: number[] = [];
    /** Each distinct term gets a small id; the postings below are indexed by it. */
    private readonly terms_ = new TermTable();
    /**
     * Per term id: the positions of the chunks that contain the term, in insertion order, and the
     * term's count in each. Scoring walks these lists instead of every chunk: a chunk without any
     * query term scores 0 and is never a hit, so the answer is the same as scanning all chunks.
     */
    private readonly postingChunks_: number[][] = [];
    private readonly postingCounts_: number[][] = [];
    private avgdl_ = 0;
    // Scratch space, reused: term counts of the chunk being added, and the scores of `search`.
    private termCounts_ = new Int32Array(1024);
    // Ids of the distinct terms of the chunk being added; never more than there are terms.
    private distinct_ = new Int32Array(1024);
    private scores_ = new Float64Array(0);
    private touched_ = new Uint32Array(0);
    private searchEpoch_ = 0;

    /** Indexes every chunk of every document, in order, and finalises the index. */
    static fromDocs(docs: readonly IndexDocument[]): Bm25Index {
        const index = new Bm25Index();
        for (const doc of docs) {
            for (const chunk of chunkDoc(doc)) {
                index.add(doc.docId, chunk.chunkId, chunk.text, doc.uri);
            }
        }
        index.finalize();
        return index;
    }

    /** Appends one chunk. Call `finalize` after the last `add` and before searching. */
    add(docId: string, chunkId: string, text: string, uri?: string | null): void {
        const position = this.chunks_.length;
        const lower = text.toLowerCase();
        let length = 0;
        let distinctCount = 0;
        forEachPiece(lower, (start, end, hash) => {
            const id = this.terms_.intern(lower, start, end, hash);
            if (id < 0) {
                return;
            }
            if (id === this.postingChunks_.length) {
                this.newTerm();
            }
            length += 1;
            if (this.termCounts_[id] === 0) {
                this.distinct_[distinctCount] = id;
                distinctCount += 1;
            }
            this.termCounts_[id] = this.termCounts_[id]! + 1;
        });
        for (let i = 0; i < distinctCount; i += 1) {
            const id = this.distinct_[i]!;
            this.postingChunks_[id]!.push(position);
            this.postingCounts_[id]!.push(this.termCounts_[id]!);
            this.termCounts_[id] = 0;
        }
        this.chunks_.push({ docId, chunkId, text, uri: typeof uri === "string" && uri !== "" ? uri : undefined });
        this.lengths_.push(length);
    }

    /** Room for the postings and counters of the term id just made. */
    private newTerm(): void {
        const id = this.postingChunks_.length;
        this.postingChunks_.push([]);
        this.postingCounts_.push([]);
        if (id >= this.termCounts_.length) {
            const counts = new Int32Array(this.termCounts_.length * 2);
            counts.set(this.termCounts_);
            this.termCounts_ = counts;
            const distinct = new Int32Array(this.distinct_.length * 2);
            distinct.set(this.distinct_);
            this.distinct_ = distinct;
        }
    }

    /** Fixes the mean chunk length (0 for an empty index). */
    finalize(): void {
        let total = 0;
        for (const length of this.lengths_) {
            total += length;
        }
        this.avgdl_ = this.chunks_.length === 0 ? 0 : total / this.chunks_.length;
    }

    /** Number of chunks. */
    size(): number {
        return this.chunks_.length;
    }

    /** Number of chunks that contain the term at least once. */
    df(term: string): number {
        const id = this.terms_.idOf(term);
        return id === undefined ? 0 : this.postingChunks_[id]!.length;
    }

    /** ln(1 + (N − df + 0.5) / (df + 0.5)); always positive. */
    idf(term: string): number {
        const n = this.chunks_.length;
        const df = this.df(term);
        return Math.log(1 + (n - df + 0.5) / (df + 0.5));
    }

    /**
     * At most k hits with a positive score, best first; equal scores keep insertion order. A
     * query word given twice counts twice. A query without tokens, or an empty index, finds nothing.
     */
    search(query: string, k: number): ScoredChunk[] {
        const terms = tokenize(query);
        const n = this.chunks_.length;
        const wanted = Math.floor(k);
        if (terms.length === 0 || n === 0 || !(wanted > 0)) {
            return [];
        }
        this.prepareScratch(n);
        const epoch = this.searchEpoch_;
        const scores = this.scores_;
        const touched = this.touched_;
        const hits: number[] = [];
        const meanLength = this.avgdl_ === 0 ? 1 : this.avgdl_;
        const lengths = this.lengths_;
        for (const term of terms) {
            const id = this.terms_.idOf(term);
            if (id === undefined) {
                continue;
            }
            const idf = this.idf(term);
            const chunks = this.postingChunks_[id]!;
            const counts = this.postingCounts_[id]!;
            for (let i = 0; i < chunks.length; i += 1) {
                const position = chunks[i]!;
                const f = counts[i]!;
                const len = lengths[position]!;
                const part = (idf * f * (K1 + 1)) / (f + K1 * (1 - B + (B * len) / meanLength));
                if (touched[position] !== epoch) {
                    touched[position] = epoch;
                    scores[position] = part;
                    hits.push(position);
                } else {
                    scores[position] = scores[position]! + part;
                }
            }
        }
        return this.best(hits, wanted).map((position) => this.toScored(position, scores[position]!));
    }

    private prepareScratch(n: number): void {
        if (this.scores_.length < n) {
            this.scores_ = new Float64Array(n);
            this.touched_ = new Uint32Array(n);
            this.searchEpoch_ = 0;
        }
        this.searchEpoch_ += 1;
        if (this.searchEpoch_ === 0xffffffff) {
            this.touched_.fill(0);
            this.searchEpoch_ = 1;
        }
    }

    /** The k best positions, by score descending, then by position ascending. */
    private best(hits: number[], k: number): number[] {
        const scores = this.scores_;
        const before = (a: number, b: number): boolean => scores[a]! > scores[b]! || (scores[a] === scores[b] && a < b);
        if (hits.length <= k * 4) {
            return hits
                .filter((position) => scores[position]! > 0)
                .sort((a, b) => (before(a, b) ? -1 : before(b, a) ? 1 : 0))
                .slice(0, k);
        }
        // Many candidates, few wanted: keep a small sorted list instead of sorting them all.
        const top: number[] = [];
        for (const position of hits) {
            if (!(scores[position]! > 0)) {
                continue;
            }
            if (top.length === k && !before(position, top[k - 1]!)) {
                continue;
            }
            let at = top.length === k ? k - 1 : top.length;
            while (at > 0 && before(position, top[at - 1]!)) {
                top[at] = top[at - 1]!;
                at -= 1;
            }
            top[at] = position;
        }
        return top;
    }

    private toScored(position: number, score: number): ScoredChunk {
        const chunk = this.chunks_[position]!;
        if (chunk.uri === undefined) {
            return { docId: chunk.docId, chunkId: chunk.chunkId, text: chunk.text, score };
        }
        return { docId: chunk.docId, chunkId: chunk.chunkId, text: chunk.text, uri: chunk.uri, score };
    }
}
