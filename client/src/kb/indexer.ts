/**
 * In-memory BM25 index over the chunks of one knowledge source. Built once per document list and
 * searched on the page's single thread; nothing is persisted.
 */
import { chunkDoc, type IndexDocument } from "./chunk";
import { tokenize } from "./tokenize";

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
    /** Number of tokens. */
    readonly len: number;
}

/**
 * Chunks containing one term, in insertion order, with the term's count in each. Scoring walks
 * these lists instead of every chunk: a chunk without any query term scores 0 and is never a hit,
 * so the answer is the same as scanning all chunks.
 */
interface Postings {
    readonly chunks: number[];
    readonly counts: number[];
}

export class Bm25Index {
    private readonly chunks_: IndexedChunk[] = [];
    private readonly postings_ = new Map<string, Postings>();
    private avgdl_ = 0;
    // Scratch space of `search`, reused so that a query allocates only for its hits.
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
        const tokens = tokenize(text);
        const position = this.chunks_.length;
        const counts = new Map<string, number>();
        for (const token of tokens) {
            counts.set(token, (counts.get(token) ?? 0) + 1);
        }
        for (const [term, count] of counts) {
            let postings = this.postings_.get(term);
            if (postings === undefined) {
                postings = { chunks: [], counts: [] };
                this.postings_.set(term, postings);
            }
            postings.chunks.push(position);
            postings.counts.push(count);
        }
        this.chunks_.push({
            docId,
            chunkId,
            text,
            uri: typeof uri === "string" && uri !== "" ? uri : undefined,
            len: tokens.length,
        });
    }

    /** Fixes the mean chunk length (0 for an empty index). */
    finalize(): void {
        let total = 0;
        for (const chunk of this.chunks_) {
            total += chunk.len;
        }
        this.avgdl_ = this.chunks_.length === 0 ? 0 : total / this.chunks_.length;
    }

    /** Number of chunks. */
    size(): number {
        return this.chunks_.length;
    }

    /** Number of chunks that contain the term at least once. */
    df(term: string): number {
        return this.postings_.get(term)?.chunks.length ?? 0;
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
        for (const term of terms) {
            const postings = this.postings_.get(term);
            if (postings === undefined) {
                continue;
            }
            const idf = this.idf(term);
            const { chunks, counts } = postings;
            for (let i = 0; i < chunks.length; i += 1) {
                const position = chunks[i]!;
                const f = counts[i]!;
                const len = this.chunks_[position]!.len;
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
        const before = (a: number, b: number): boolean =>
            scores[a]! > scores[b]! || (scores[a] === scores[b] && a < b);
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
