/**
 * The entity vocabulary: the names and aliases of the user's notes, and a matcher that finds the
 * longest of them standing as a whole word in a transcript segment. Pure; a matcher is immutable.
 */
import { frontmatterCloseIndex, stripFrontmatter } from "../kb/tokenize";

/** Shortest term, in UTF-16 code units of the variant as written. */
export const DEFAULT_MIN_TERM_LENGTH = 3;

/** Generic note titles that never become terms (compared lower-cased). */
// prettier-ignore
export const DEFAULT_STOP_LIST: readonly string[] = [
    "test", "tests", "todo", "todos", "index", "readme", "notizen", "notes", "übersicht",
    "uebersicht", "overview", "home", "draft", "entwurf", "status", "plan", "meeting", "protokoll",
    "changelog", "archiv", "archive", "inbox", "posteingang", "verlauf", "wissen", "allgemein",
    "sonstiges", "misc", "template", "vorlage", "beispiel", "example", "docs", "dokumentation",
];

export interface VocabularyDocument {
    readonly docId: string;
    /** The raw text, front matter included. */
    readonly text: string;
}

export interface VocabularySource {
    readonly id: string;
    readonly label: string;
    readonly docs: readonly VocabularyDocument[];
}

export interface VocabularyEntry {
    /** The variant as written in the notes. */
    readonly term: string;
    readonly lower: string;
    readonly docId: string;
    readonly sourceId: string;
    readonly sourceLabel: string;
}

export interface EntityHit {
    readonly term: string;
    readonly docId: string;
    readonly sourceId: string;
    readonly sourceLabel: string;
}

export interface VocabularyOptions {
    readonly minLength?: number;
    readonly stopList?: readonly string[];
}

export interface Frontmatter {
    readonly aliases: string[];
    readonly title?: string;
}

// Values may end in "\r": in a CRLF block the last line keeps it, because the block ends at the
// "\n" of the closing "\n---". Every value is trimmed afterwards.
const LIST_ITEM = /^\s*-\s+([\s\S]*)$/;
const KEY_LINE = /^([A-Za-z_][A-Za-z0-9_-]*)\s*:\s*([\s\S]*)$/;
const WIKI_LINK = /^\[\[([^\]|]*)(?:\|[^\]]*)?\]\]$/;
const WORD_CHARACTER = /^[\p{L}\p{N}]$/u;

/** Trims, removes one pair of matching quotes and reduces a wiki link to its target. */
export function stripYamlScalar(value: string): string {
    let text = value.trim();
    if (text.length > 1 && ((text.startsWith('"') && text.endsWith('"')) || (text.startsWith("'") && text.endsWith("'")))) {
        text = text.slice(1, -1);
    }
    const link = WIKI_LINK.exec(text.trim());
    if (link !== null) {
        text = link[1]!;
    }
    return text.trim();
}

/** The `title` and `aliases` of a leading front-matter block; other keys are ignored. */
export function parseFrontmatter(text: string): Frontmatter {
    const aliases: string[] = [];
    let title: string | undefined;
    const close = frontmatterCloseIndex(text);
    if (close < 0) {
        return { aliases };
    }
    const addAlias = (raw: string): void => {
        const alias = stripYamlScalar(raw);
        if (alias !== "") {
            aliases.push(alias);
        }
    };
    let aliasListPending = false;
    for (const line of text.slice(4, close).split(/\r?\n/)) {
        if (aliasListPending) {
            const item = LIST_ITEM.exec(line);
            if (item !== null) {
                addAlias(item[1]!);
                continue;
            }
        }
        aliasListPending = false;
        const pair = KEY_LINE.exec(line);
        if (pair === null) {
            continue;
        }
        const key = pair[1]!.toLowerCase();
        const value = pair[2]!.trim();
        if (key === "title") {
            const candidate = stripYamlScalar(value);
            if (candidate !== "") {
                title = candidate;
            }
        } else if (key === "aliases") {
            if (value.startsWith("[")) {
                const inner = value.slice(1);
                const body = inner.endsWith("]") ? inner.slice(0, -1) : inner;
                body.split(",").forEach(addAlias);
            } else if (value !== "") {
                addAlias(value);
            } else {
                aliasListPending = true;
            }
        }
    }
    return title === undefined ? { aliases } : { aliases, title };
}

/**
 * The text of the first "# heading" line after the front matter, without "#", "*" and "`"
 * characters; undefined when there is none. An empty string means a heading that cleaned to
 * nothing.
 */
export function firstHeading(text: string): string | undefined {
    for (const line of stripFrontmatter(text).split(/\r?\n/)) {
        if (/^#[ \t]+\S/.test(line)) {
            return line.trimEnd().replace(/[#*`]/g, "").trim();
        }
    }
    return undefined;
}

/** The file name of the id without its last extension, with "-" and "_" runs as blanks. */
export function titleFromDocId(docId: string): string {
    const name = docId.slice(Math.max(docId.lastIndexOf("/"), docId.lastIndexOf("\\")) + 1);
    const dot = name.lastIndexOf(".");
    const stem = dot < 0 ? name : name.slice(0, dot);
    return stem.replace(/[-_]+/g, " ").trim();
}

/**
 * The document's primary term (front-matter title, else first heading, else file name) followed by
 * its aliases, trimmed, empty ones dropped.
 */
export function extractTerms(doc: VocabularyDocument): string[] {
    const frontmatter = parseFrontmatter(doc.text);
    const primary = frontmatter.title ?? firstHeading(doc.text) ?? titleFromDocId(doc.docId);
    return [primary, ...frontmatter.aliases].map((term) => term.trim()).filter((term) => term !== "");
}

/** The term itself and, when it differs, its spoken form with "." and "_" runs as blanks. */
export function spokenVariants(term: string): string[] {
    const spaced = term.replace(/[._]+/g, " ").replace(/\s+/g, " ").trim();
    return spaced !== term && spaced !== "" ? [term, spaced] : [term];
}

/** Builds the entries in source, document, term and variant order; the first owner of a form wins. */
export function buildVocabulary(sources: readonly VocabularySource[], options: VocabularyOptions = {}): VocabularyEntry[] {
    const minLength = options.minLength ?? DEFAULT_MIN_TERM_LENGTH;
    const stop = new Set((options.stopList ?? DEFAULT_STOP_LIST).map((word) => word.toLowerCase()));
    const seen = new Set<string>();
    const entries: VocabularyEntry[] = [];
    for (const source of sources) {
        for (const doc of source.docs) {
            for (const term of extractTerms(doc)) {
                for (const variant of spokenVariants(term)) {
                    const lower = variant.toLowerCase();
                    if (variant.length < minLength || stop.has(lower) || seen.has(lower)) {
                        continue;
                    }
                    seen.add(lower);
                    entries.push({
                        term: variant,
                        lower,
                        docId: doc.docId,
                        sourceId: source.id,
                        sourceLabel: source.label,
                    });
                }
            }
        }
    }
    return entries;
}

/**
 * True when the character at `index` is not a letter or number, or `index` lies outside the text.
 * A surrogate pair is judged as the one character it encodes, whichever half `index` points at.
 */
export function isBoundary(text: string, index: number): boolean {
    if (index < 0 || index >= text.length) {
        return true;
    }
    let start = index;
    const unit = text.charCodeAt(index);
    if (unit >= 0xdc00 && unit <= 0xdfff && index > 0) {
        const previous = text.charCodeAt(index - 1);
        if (previous >= 0xd800 && previous <= 0xdbff) {
            start = index - 1;
        }
    }
    const codePoint = text.codePointAt(start)!;
    return !WORD_CHARACTER.test(String.fromCodePoint(codePoint));
}

export class EntityMatcher {
    private readonly entries_: readonly VocabularyEntry[];

    constructor(entries: readonly VocabularyEntry[]) {
        // Longest first; the sort is stable, so equally long terms keep build order.
        this.entries_ = [...entries].sort((a, b) => b.lower.length - a.lower.length);
    }

    get size(): number {
        return this.entries_.length;
    }

    /** The longest known term that stands as a whole word in the text, or null. */
    match(text: string): VocabularyEntry | null {
        const lower = text.toLowerCase();
        for (const entry of this.entries_) {
            const length = entry.lower.length;
            if (length === 0) {
                continue;
            }
            for (let at = lower.indexOf(entry.lower); at >= 0; at = lower.indexOf(entry.lower, at + 1)) {
                if (isBoundary(lower, at - 1) && isBoundary(lower, at + length)) {
                    return entry;
                }
            }
        }
        return null;
    }
}

export function toEntityHit(entry: VocabularyEntry): EntityHit {
    return {
        term: entry.term,
        docId: entry.docId,
        sourceId: entry.sourceId,
        sourceLabel: entry.sourceLabel,
    };
}
