/**
 * The page's side of the knowledge-base commands: a picked folder becomes a source spec, the
 * configured sources are validated and read through the native side (an already read source is
 * kept), unavailability is described in short words, and the window's knowledge (retriever,
 * vocabulary, entity matcher) is built from the enabled sources. Every function that reaches the
 * native side takes the command caller first. Keeps no state apart from `knowledgeIndexes`.
 */
import type { PlaybookSource } from "../playbooks";
import type { Invoke } from "../shell/bridge";
import { errorMessage } from "../shell/bridge";
import { buildVocabulary, EntityMatcher, type VocabularyEntry } from "../trigger/vocabulary";
import { CompositeRetriever, SourceIndexCache } from "./compositeRetriever";
import { DEFAULT_SOURCE_CAP, DEFAULT_SOURCE_WEIGHT } from "./sourceKnobs";

export type KbSourceReason = "unsupported-type" | "not-found" | "not-a-directory" | "unreadable" | "not-admitted";

export interface KbSourceSpec {
    readonly id: string;
    readonly label: string;
    readonly type: string;
    readonly path: string;
    readonly weight: number;
    readonly cap?: number;
    readonly ignore?: readonly string[];
    readonly enabled: boolean;
}

export interface KbSourceStatus {
    readonly id: string;
    readonly label: string;
    readonly path: string;
    readonly available: boolean;
    readonly reason?: string;
}

export interface KbReadStats {
    readonly filesIndexed: number;
    readonly bytesIndexed: number;
    readonly skippedFolders: number;
    readonly skippedFiles: number;
    readonly skippedSymlink: number;
    readonly skippedTooLarge: number;
    readonly skippedUnreadable: number;
    readonly truncated: boolean;
    readonly elapsedMs: number;
}

export interface KbDocument {
    readonly docId: string;
    readonly text: string;
    readonly uri: string;
}

export interface LoadedKbSource {
    readonly id: string;
    readonly label: string;
    readonly weight: number;
    readonly cap?: number;
    readonly docs: readonly KbDocument[];
    readonly path: string;
    readonly stats: KbReadStats;
    readonly enabled: boolean;
}

export interface KbRefreshState {
    readonly loaded: readonly LoadedKbSource[];
    readonly unavailable: readonly KbSourceStatus[];
}

export interface PickedFolder {
    readonly path: string;
    readonly suggestedLabel: string;
}

export const REASON_TEXT: Readonly<Record<KbSourceReason, string>> = Object.freeze({
    "unsupported-type": "unsupported source type",
    "not-found": "folder not found",
    "not-a-directory": "not a folder",
    unreadable: "folder cannot be read",
    "not-admitted": "not chosen in this session",
});

/** The window's one index cache: an index lives as long as the document list it was built from. */
export const knowledgeIndexes = new SourceIndexCache();

export function describeReason(reason?: string): string {
    if (reason === undefined) {
        return "unavailable";
    }
    return Object.prototype.hasOwnProperty.call(REASON_TEXT, reason) ? REASON_TEXT[reason as KbSourceReason] : reason;
}

/** The chosen folder, or null when the dialog was cancelled; a refusal is thrown. */
export async function pickKbFolder(invoke: Invoke): Promise<PickedFolder | null> {
    const reply = (await invoke("pick_kb_folder")) as PickedFolder | null;
    return reply ?? null;
}

/** An id made from the text: lower case, runs of other characters as one "-", 24 characters at most. */
export function uniqueId(text: string, existing: readonly string[]): string {
    let base = text
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, "-")
        .replace(/^-+|-+$/g, "")
        .slice(0, 24);
    if (base === "") {
        base = "source";
    }
    const taken = new Set(existing);
    if (!taken.has(base)) {
        return base;
    }
    for (let n = 2; ; n += 1) {
        const candidate = `${base}-${n}`;
        if (!taken.has(candidate)) {
            return candidate;
        }
    }
}

export function specFromPickedFolder(picked: PickedFolder, existingIds: readonly string[] = []): KbSourceSpec {
    const label = picked.suggestedLabel !== "" ? picked.suggestedLabel : picked.path;
    return {
        id: uniqueId(picked.suggestedLabel !== "" ? picked.suggestedLabel : picked.path, existingIds),
        label,
        type: "folder",
        path: picked.path,
        weight: DEFAULT_SOURCE_WEIGHT,
        cap: DEFAULT_SOURCE_CAP,
        enabled: true,
    };
}

/** One status per spec, in order; no call for no specs. */
export async function validateKbSources(invoke: Invoke, specs: readonly KbSourceSpec[]): Promise<KbSourceStatus[]> {
    if (specs.length === 0) {
        return [];
    }
    return (await invoke("validate_kb_sources", { specs })) as KbSourceStatus[];
}

interface KbSourceReadReply {
    readonly id: string;
    readonly label: string;
    readonly path: string;
    readonly docs: readonly KbDocument[];
    readonly stats: KbReadStats;
}

function toLoadedSource(spec: KbSourceSpec, read: KbSourceReadReply): LoadedKbSource {
    return {
        id: spec.id,
        label: spec.label,
        weight: spec.weight,
        ...(spec.cap !== undefined ? { cap: spec.cap } : {}),
        docs: read.docs,
        path: read.path,
        stats: read.stats,
        enabled: spec.enabled,
    };
}

/** Reads the source through the native side; a refusal is thrown. */
export async function readKbSource(invoke: Invoke, spec: KbSourceSpec): Promise<LoadedKbSource> {
    const read = (await invoke("read_kb_source", { spec })) as KbSourceReadReply;
    return toLoadedSource(spec, read);
}

export interface RefreshHooks {
    readonly onIndexing?: (spec: KbSourceSpec) => void;
    readonly onNote?: (text: string) => void;
}

export interface KbRefreshResult extends KbRefreshState {
    readonly changed: boolean;
}

function loadedPrint(loaded: readonly LoadedKbSource[]): string {
    return loaded.map((source) => `${source.id}:${source.docs.length}`).join(" ");
}

function unavailablePrint(unavailable: readonly KbSourceStatus[]): string {
    return unavailable.map((status) => `${status.id}:${status.reason ?? ""}`).join(" ");
}

/**
 * Validates every spec in one call, keeps the sources already read, reads the others one after
 * another. A failed read makes its source unavailable ("unreadable"); a failed validation call is
 * thrown.
 */
export async function refreshKbSources(
    invoke: Invoke,
    specs: readonly KbSourceSpec[],
    current: KbRefreshState,
    hooks: RefreshHooks = {},
): Promise<KbRefreshResult> {
    const statuses = await validateKbSources(invoke, specs);
    const byId = new Map(statuses.map((status) => [status.id, status]));
    const loaded: LoadedKbSource[] = [];
    const unavailable: KbSourceStatus[] = [];
    const note = (text: string): void => hooks.onNote?.(text);
    for (const spec of specs) {
        const status = byId.get(spec.id) ?? { id: spec.id, label: spec.label, path: spec.path, available: false };
        if (!status.available) {
            unavailable.push(status);
            note(`knowledge source '${spec.label}' unavailable: ${describeReason(status.reason)}`);
            continue;
        }
        const already = current.loaded.find((source) => source.id === spec.id);
        if (already !== undefined) {
            loaded.push(already);
            continue;
        }
        hooks.onIndexing?.(spec);
        try {
            loaded.push(await readKbSource(invoke, spec));
            const wasUnavailable = current.unavailable.some((old) => old.id === spec.id);
            note(
                wasUnavailable
                    ? `knowledge source '${spec.label}' is available again — re-indexed`
                    : `knowledge source '${spec.label}' indexed`,
            );
        } catch (error: unknown) {
            unavailable.push({ id: spec.id, label: spec.label, path: spec.path, available: false, reason: "unreadable" });
            note(`knowledge source '${spec.label}' could not be read: ${errorMessage(error)}`);
        }
    }
    const changed =
        loadedPrint(loaded) !== loadedPrint(current.loaded) || unavailablePrint(unavailable) !== unavailablePrint(current.unavailable);
    return { loaded, unavailable, changed };
}

/** A one-line fingerprint of a spec list. */
export function specPrint(specs: readonly KbSourceSpec[]): string {
    return specs.map((spec) => [spec.id, spec.path, spec.enabled ? "on" : "off", spec.label].join(":")).join(" ");
}

export interface Knowledge {
    readonly retriever: CompositeRetriever;
    readonly entityMatcher: EntityMatcher;
    readonly vocabulary: readonly VocabularyEntry[];
    readonly indexed: number;
    readonly reused: number;
}

/** The knowledge of the enabled sources; switched-off sources stay loaded but take no part. */
export function buildKnowledge(loaded: readonly LoadedKbSource[], cache: SourceIndexCache = knowledgeIndexes): Knowledge {
    const active = loaded.filter((source) => source.enabled);
    const vocabulary = buildVocabulary(active);
    const indexed = active.filter((source) => !cache.has(source.docs)).length;
    const retriever = new CompositeRetriever(active, (docs) => cache.indexFor(docs));
    return { retriever, entityMatcher: new EntityMatcher(vocabulary), vocabulary, indexed, reused: active.length - indexed };
}

/** The sources a playbook carries: the active loaded ones, with the configured label. */
export function toPlaybookSpecs(loaded: readonly LoadedKbSource[], specs: readonly KbSourceSpec[]): PlaybookSource[] {
    return loaded
        .filter((source) => source.enabled)
        .map((source) => {
            const spec = specs.find((candidate) => candidate.id === source.id);
            return {
                id: source.id,
                label: spec?.label ?? source.label,
                path: source.path,
                weight: source.weight,
                ...(source.cap !== undefined ? { cap: source.cap } : {}),
                type: spec?.type ?? "folder",
                ...(spec?.ignore !== undefined ? { ignore: spec.ignore } : {}),
            };
        });
}
