/**
 * What the knowledge sources show in the header and the settings sheet. This build keeps the row
 * record and the summary of an empty set; the rows, the label rule and the list edits come with
 * the knowledge-source view itself. Until then the Sources button `kb-open` and the sources line
 * `kb-sources` keep their `hidden` attribute in index.html; the view removes it.
 */

export type SourceTone = "ok" | "off" | "warn" | "busy";

export interface SourceRow {
    readonly id: string;
    readonly label: string;
    readonly detail: string;
    readonly tone: SourceTone;
}

/** One sentence about the set. */
export function summarize(rows: readonly SourceRow[]): string {
    if (rows.length === 0) {
        return "No knowledge base — add a folder";
    }
    return rows.length === 1 ? "1 knowledge source" : `${rows.length} knowledge sources`;
}
