/**
 * Tokeniser for English and German knowledge-base text and queries, plus the front-matter rule
 * shared with the entity vocabulary. Pure functions; lengths are UTF-16 code units.
 */

/** Pieces shorter than this many code units are dropped. */
export const MIN_TOKEN_LENGTH = 2;

/** English and German function words that carry no retrieval meaning. */
export const STOPWORDS: ReadonlySet<string> = new Set([
    // English
    "the", "a", "an", "and", "or", "is", "are", "was", "were", "be", "to", "of", "in", "on", "for",
    "with", "i", "you", "we", "it", "this", "that", "my", "your", "our", "do", "does", "did", "can",
    "could", "will", "would", "have", "has", "had", "not", "but", "at", "as", "by", "if", "so", "me",
    "us",
    // German ("in" is already listed above)
    "der", "die", "das", "und", "oder", "ist", "sind", "war", "waren", "sein", "zu", "von", "im",
    "auf", "für", "mit", "ich", "du", "wir", "es", "ein", "eine", "einen", "mein", "dein", "nicht",
    "aber", "als", "wenn", "sie", "er", "den", "dem", "auch", "noch", "schon", "mal", "man",
]);

// Every run of characters that are neither letters nor numbers (any script) separates tokens.
const SEPARATORS = /[^\p{L}\p{N}]+/u;

/** Lower-cases the text, splits it at non-letter/non-number runs and drops short and stop words. */
export function tokenize(text: string): string[] {
    const tokens: string[] = [];
    for (const piece of text.toLowerCase().split(SEPARATORS)) {
        if (piece.length >= MIN_TOKEN_LENGTH && !STOPWORDS.has(piece)) {
            tokens.push(piece);
        }
    }
    return tokens;
}

/** Length of the opening "---" line with its line break, or 0 when the text has no opener. */
export function frontmatterOpenerLength(text: string): number {
    if (text.startsWith("---\n")) {
        return 4;
    }
    if (text.startsWith("---\r\n")) {
        return 5;
    }
    return 0;
}

/**
 * Position of the "\n---" that closes a leading front-matter block, or -1 when the text has no
 * complete block. The search starts at position 4, right after a "---\n" opener.
 */
export function frontmatterCloseIndex(text: string): number {
    if (frontmatterOpenerLength(text) === 0) {
        return -1;
    }
    return text.indexOf("\n---", 4);
}

/**
 * The text without a leading front-matter block. Whatever follows the closing "---" on its line
 * stays (a fourth dash included); one line break right after it is removed. A text whose block is
 * never closed is returned unchanged.
 */
export function stripFrontmatter(text: string): string {
    const close = frontmatterCloseIndex(text);
    if (close < 0) {
        return text;
    }
    const rest = text.slice(close + 4);
    if (rest.startsWith("\r\n")) {
        return rest.slice(2);
    }
    if (rest.startsWith("\n")) {
        return rest.slice(1);
    }
    return rest;
}
