/**
 * Tokeniser for English and German knowledge-base text and queries, plus the front-matter rule
 * shared with the entity vocabulary. Pure functions; lengths are UTF-16 code units.
 */

/** Pieces shorter than this many code units are dropped. */
export const MIN_TOKEN_LENGTH = 2;

/** English and German function words that carry no retrieval meaning. */
// prettier-ignore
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

// A letter or number of any script, tried at one position of the text (sticky), so that the
// scanner needs no substring per character; a surrogate pair is judged as the character it encodes.
const WORD_CHARACTER_AT = /[\p{L}\p{N}]/uy;

function isAsciiWordCharacter(unit: number): boolean {
    return (unit >= 0x61 && unit <= 0x7a) || (unit >= 0x30 && unit <= 0x39) || (unit >= 0x41 && unit <= 0x5a);
}

/**
 * Lower-cases the text, splits it at every run of characters that are neither letters nor numbers
 * and drops pieces shorter than two code units and stop words. Same result as splitting at
 * /[^\p{L}\p{N}]+/u, scanned by hand because indexing tokenises every chunk of every document.
 */
export function tokenize(text: string): string[] {
    const lower = text.toLowerCase();
    const tokens: string[] = [];
    forEachPiece(lower, (start, end) => {
        const piece = lower.slice(start, end);
        if (!STOPWORDS.has(piece)) {
            tokens.push(piece);
        }
    });
    return tokens;
}

/** 32-bit FNV-1a step over one UTF-16 code unit; `PIECE_HASH_SEED` starts a piece. */
export const PIECE_HASH_SEED = 0x811c9dc5;

export function pieceHashStep(hash: number, unit: number): number {
    return Math.imul(hash ^ unit, 0x01000193);
}

/**
 * Calls `visit` with the bounds and the hash (`pieceHashStep` over its code units) of every run of
 * letters and numbers of at least two code units in an already lower-cased text, in order. Stop
 * words are not filtered here: `tokenize` drops them, and the index's term table knows them.
 */
export function forEachPiece(lower: string, visit: (start: number, end: number, hash: number) => void): void {
    let start = -1;
    let hash = PIECE_HASH_SEED;
    let at = 0;
    while (at <= lower.length) {
        let isWord = false;
        let width = 1;
        const unit = at < lower.length ? lower.charCodeAt(at) : 0;
        if (at < lower.length) {
            if (unit < 0x80) {
                isWord = isAsciiWordCharacter(unit);
            } else {
                WORD_CHARACTER_AT.lastIndex = at;
                isWord = WORD_CHARACTER_AT.test(lower);
                if (isWord) {
                    width = WORD_CHARACTER_AT.lastIndex - at;
                } else if (unit >= 0xd800 && unit <= 0xdbff && at + 1 < lower.length) {
                    const next = lower.charCodeAt(at + 1);
                    width = next >= 0xdc00 && next <= 0xdfff ? 2 : 1;
                }
            }
        }
        if (isWord) {
            if (start < 0) {
                start = at;
                hash = PIECE_HASH_SEED;
            }
            hash = pieceHashStep(hash, unit);
            if (width === 2) {
                hash = pieceHashStep(hash, lower.charCodeAt(at + 1));
            }
        } else if (start >= 0) {
            // The end of the text (at === length) closes the last piece like any separator.
            if (at - start >= MIN_TOKEN_LENGTH) {
                visit(start, at, hash);
            }
            start = -1;
        }
        at += width;
    }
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
