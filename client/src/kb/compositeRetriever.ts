/**
 * Searches every knowledge source's own BM25 index and fuses the ranked lists by weighted
 * reciprocal-rank fusion, limiting how many passages one source may give. Across sources only
 * ranks and weights count, never BM25 scores. Immutable once built.
 */
import type { IndexDocument } from "./chunk";
import { Bm25Index, type ScoredChunk } from "./indexer";
import { DEFAULT_SOURCE_CAP } from "./sourceKnobs";
import { stripFrontmatter } from "./tokenize";

/** The constant of reciprocal-rank fusion: the hit at rank r scores weight / (RRF_K + r + 1). */
export const RRF_K = 60;

/** A loaded source as the retriever reads it. */
export interface RetrieverSource {
    readonly id: string;
    readonly label: string;
    readonly weight: number;
    readonly cap?: number | undefined;
    readonly docs: readonly IndexDocument[];
}

/** A fused hit: `score` is the fused score; `source` and `sourceLabel` name the source. */
export interface FusedChunk extends ScoredChunk {
    readonly source: string;
    readonly sourceLabel: string;
}

export interface RetrieverSourceSummary {
    readonly id: string;
    readonly label: string;
    readonly weight: number;
    readonly cap: number;
    readonly size: number;
}

/** Gives the index of one document list. */
export type IndexProvider = (docs: readonly IndexDocument[]) => Bm25Index;

/** An index of the documents with their front matter removed; `uri` is kept where present. */
export function indexSource(docs: readonly IndexDocument[]): Bm25Index {
    return Bm25Index.fromDocs(
        docs.map((doc) =>
            typeof doc.uri === "string" && doc.uri !== ""
                ? { docId: doc.docId, text: stripFrontmatter(doc.text), uri: doc.uri }
                : { docId: doc.docId, text: stripFrontmatter(doc.text) },
        ),
    );
}

/**
 * One index per document list, keyed by the list's identity: an index lives as long as the list it
 * was built from, and a fresh read (a new list) gets a fresh index.
 */
export class SourceIndexCache {
    private readonly indexes_ = new WeakMap<readonly IndexDocument[], Bm25Index>();

    has(docs: readonly IndexDocument[]): boolean {
        return this.indexes_.has(docs);
    }

    /** The cached index of this list, built with `indexSource` on first use. */
    indexFor(docs: readonly IndexDocument[]): Bm25Index {
        let index = this.indexes_.get(docs);
        if (index === undefined) {
            index = indexSource(docs);
            this.indexes_.set(docs, index);
        }
        return index;
    }
}

interface Part {
    readonly id: string;
    readonly label: string;
    readonly weight: number;
    readonly cap: number;
    readonly index: Bm25Index;
}

export class CompositeRetriever {
    private readonly parts_: readonly Part[];

    constructor(sources: readonly RetrieverSource[], indexProvider: IndexProvider = indexSource) {
        this.parts_ = sources.map((source) => ({
            id: source.id,
            label: source.label,
            weight: source.weight,
            cap: source.cap ?? DEFAULT_SOURCE_CAP,
            index: indexProvider(source.docs),
        }));
    }

    /** Total chunks of all sources. */
    get size(): number {
        return this.parts_.reduce((total, part) => total + part.index.size(), 0);
    }

    get sources(): RetrieverSourceSummary[] {
        return this.parts_.map((part) => ({
            id: part.id,
            label: part.label,
            weight: part.weight,
            cap: part.cap,
            size: part.index.size(),
        }));
    }

    /**
     * At most k fused hits, best first. With one source its cap does not apply; with several each
     * gives at most its cap, so fewer than k may come back. Equal fused scores keep source order,
     * then rank order.
     */
    search(query: string, count: number): FusedChunk[] {
        const k = Math.floor(count);
        if (!(k > 0)) {
            return [];
        }
        const fused: FusedChunk[] = [];
        for (const part of this.parts_) {
            const depth = Math.max(k, part.cap) + 2;
            part.index.search(query, depth).forEach((hit, rank) => {
                fused.push({
                    ...hit,
                    score: part.weight / (RRF_K + rank + 1),
                    source: part.id,
                    sourceLabel: part.label,
                });
            });
        }
        // Array.prototype.sort is stable, so ties keep the order in which they were appended.
        fused.sort((a, b) => b.score - a.score);
        const capOf = (sourceId: string): number => {
            if (this.parts_.length <= 1) {
                return k;
            }
            return this.parts_.find((part) => part.id === sourceId)?.cap ?? DEFAULT_SOURCE_CAP;
        };
        const given = new Map<string, number>();
        const taken: FusedChunk[] = [];
        for (const hit of fused) {
            if (taken.length >= k) {
                break;
            }
            const count = given.get(hit.source) ?? 0;
            if (count >= capOf(hit.source)) {
                continue;
            }
            given.set(hit.source, count + 1);
            taken.push(hit);
        }
        return taken;
    }
}
