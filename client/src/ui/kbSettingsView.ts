/**
 * What the knowledge sources show in the header bar and in the settings sheet: one row per source
 * (tone, detail, sentence), the summary of the set, the note about unusable stored entries, the
 * label rule, the one edit queue of the window and the list edits. Pure; touches no element.
 */
import type { KbReadStats, KbSourceSpec, KbSourceStatus, LoadedKbSource } from "../kb/nativeKbSource";
import { describeReason } from "../kb/nativeKbSource";

export type SourceTone = "ok" | "off" | "warn" | "busy";

export interface SourceRowInput {
    readonly spec: KbSourceSpec;
    readonly loaded?: LoadedKbSource;
    readonly unavailable?: KbSourceStatus;
    readonly indexing?: boolean;
}

export interface SourceRow {
    readonly id: string;
    readonly label: string;
    readonly path: string;
    readonly tone: SourceTone;
    readonly detail: string;
    readonly sentence: string;
    readonly toggleLabel: "On" | "Off";
    readonly enabled: boolean;
    readonly reselect: boolean;
    readonly documents: number;
    readonly skippedDetail?: string;
}

/** The count, a blank, and the word, with "s" unless the count is 1. */
function counted(count: number, word: string): string {
    return `${count} ${count === 1 ? word : `${word}s`}`;
}

/** The visible clause about what a read skipped, or null. */
export function skippedSummary(stats: KbReadStats): string | null {
    const clauses: string[] = [];
    if (stats.skippedFolders > 0) {
        clauses.push(counted(stats.skippedFolders, "folder"));
    }
    const files = stats.skippedFiles + stats.skippedSymlink + stats.skippedTooLarge + stats.skippedUnreadable;
    if (files > 0) {
        clauses.push(counted(files, "file"));
    }
    return clauses.length > 0 ? clauses.join(" and ") : null;
}

/** The per-reason breakdown of what a read skipped, or undefined when it skipped nothing. */
export function skippedBreakdown(stats: KbReadStats): string | undefined {
    const parts: string[] = [];
    const ignored = stats.skippedFolders + stats.skippedFiles;
    if (ignored > 0) {
        parts.push(`${ignored} by ignore rules`);
    }
    if (stats.skippedSymlink > 0) {
        parts.push(`${stats.skippedSymlink} linked outside the folder`);
    }
    if (stats.skippedTooLarge > 0) {
        parts.push(`${stats.skippedTooLarge} too large`);
    }
    if (stats.skippedUnreadable > 0) {
        parts.push(`${stats.skippedUnreadable} unreadable`);
    }
    return parts.length > 0 ? parts.join(" · ") : undefined;
}

function sourceRow(input: SourceRowInput): SourceRow {
    const { spec, loaded, unavailable } = input;
    const documents = loaded?.docs.length ?? 0;
    const truncated = loaded?.stats.truncated ?? false;
    const reason = unavailable !== undefined ? describeReason(unavailable.reason) : undefined;
    let tone: SourceTone;
    let detail: string;
    if (input.indexing === true) {
        tone = "busy";
        detail = "Indexing …";
    } else if (!spec.enabled) {
        tone = "off";
        detail = reason !== undefined ? `off · ${reason}` : "off";
    } else if (reason !== undefined) {
        tone = "warn";
        detail = reason;
    } else {
        tone = "ok";
        detail = counted(documents, "document");
        const skipped = loaded !== undefined ? skippedSummary(loaded.stats) : null;
        if (skipped !== null) {
            detail += ` · ${skipped} skipped`;
        }
        if (truncated) {
            detail += " (partial)";
        }
    }
    const breakdown = loaded !== undefined ? skippedBreakdown(loaded.stats) : undefined;
    return {
        id: spec.id,
        label: spec.label,
        path: spec.path,
        tone,
        detail,
        sentence: `${spec.label} · ${detail}`,
        toggleLabel: spec.enabled ? "On" : "Off",
        enabled: spec.enabled,
        reselect: unavailable !== undefined,
        documents,
        ...(breakdown !== undefined ? { skippedDetail: breakdown } : {}),
    };
}

export function sourceRows(inputs: readonly SourceRowInput[]): SourceRow[] {
    return inputs.map(sourceRow);
}

/** The rows the header shows: every one that is not switched off. */
export function headerRows(rows: readonly SourceRow[]): SourceRow[] {
    return rows.filter((row) => row.tone !== "off");
}

/** One sentence about the whole set. */
export function summarize(rows: readonly SourceRow[]): string {
    if (rows.length === 0) {
        return "No knowledge base — add a folder";
    }
    const busy = rows.filter((row) => row.tone === "busy");
    if (busy.length === 1) {
        return `Indexing ${busy[0]!.label} …`;
    }
    if (busy.length > 1) {
        return `Indexing ${counted(busy.length, "source")} …`;
    }
    const ok = rows.filter((row) => row.tone === "ok");
    const off = rows.filter((row) => row.tone === "off").length;
    const warn = rows.filter((row) => row.tone === "warn").length;
    const parts: string[] = [];
    if (ok.length === 0) {
        parts.push("No active knowledge source");
    } else {
        const documents = ok.reduce((total, row) => total + row.documents, 0);
        parts.push(`${counted(ok.length, "source")} · ${counted(documents, "document")}`);
    }
    if (off > 0) {
        parts.push(`${off} off`);
    }
    if (warn > 0) {
        parts.push(`${counted(warn, "source")} unavailable`);
    }
    return parts.join(" · ");
}

/** The note about stored entries that could not be used, or undefined for none. */
export function issuesNote(count: number): string | undefined {
    if (count <= 0) {
        return undefined;
    }
    return count === 1 ? "1 entry in sources.json could not be used" : `${count} entries in sources.json could not be used`;
}

/** The note about a stored list that could not be read as a whole: where it is, or will be, kept. */
export function unreadableListNote(copy: string, kept: boolean): string {
    return kept
        ? `The stored list in sources.json could not be read — it was kept as ${copy}`
        : `The stored list in sources.json could not be read — the next save keeps it as ${copy}`;
}

/** Longest accepted label, in UTF-16 code units. */
export const MAX_LABEL_LENGTH = 40;

/** The message under the row for a label that cannot be used, or null. */
export function checkLabel(proposed: string, otherLabels: readonly string[]): string | null {
    const label = proposed.trim();
    if (label === "") {
        return "A source needs a name.";
    }
    if (label.length > MAX_LABEL_LENGTH) {
        return "Keep the name under 40 characters — it is shown inline.";
    }
    const lower = label.toLowerCase();
    if (otherLabels.some((other) => other.trim().toLowerCase() === lower)) {
        return "Another source already uses that name.";
    }
    return null;
}

export type EditQueue = <T>(task: () => Promise<T>) => Promise<T>;

/** Runs tasks one after the other; a failed task does not stop the ones after it. */
export function createEditQueue(): EditQueue {
    let last: Promise<unknown> = Promise.resolve();
    return <T>(task: () => Promise<T>): Promise<T> => {
        const run = last.then(task, task);
        last = run.then(
            () => undefined,
            () => undefined,
        );
        return run;
    };
}

export function withLabel(specs: readonly KbSourceSpec[], id: string, label: string): KbSourceSpec[] {
    return specs.map((spec) => (spec.id === id ? { ...spec, label: label.trim() } : spec));
}

export function withEnabled(specs: readonly KbSourceSpec[], id: string, enabled: boolean): KbSourceSpec[] {
    return specs.map((spec) => (spec.id === id ? { ...spec, enabled } : spec));
}

export function without(specs: readonly KbSourceSpec[], id: string): KbSourceSpec[] {
    return specs.filter((spec) => spec.id !== id);
}
