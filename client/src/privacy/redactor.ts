/**
 * Replaces personal-data patterns with fixed tokens before text leaves for the broker. Pure.
 *
 * The patterns but the e-mail one are written without the "u" flag on purpose: `\b`, `\w` and `\d`
 * are then ASCII classes, which they rely on (a digit run touching a letter has no word boundary).
 */

export interface Redaction {
    readonly text: string;
    /** Replacements made, all patterns together. */
    readonly count: number;
}

interface RedactionPattern {
    readonly name: "EMAIL" | "IBAN" | "LONG_NUMBER" | "PHONE";
    readonly pattern: RegExp;
    readonly replacement: string;
}

// Applied in this order, each to the output of the one before. The long-number pattern runs
// before the phone pattern so that a card-like number becomes "[NUMBER]", not "[PHONE]".
const PATTERNS: readonly RedactionPattern[] = [
    // Any letters in the local part and the domain (the one pattern with the "u" flag), and the
    // forms speech recognisers write: "anna at example dot com", "anna(at)example.com". A spoken
    // "at" is also ordinary speech ("at 3.30"), so there the domain must end in a label of two or
    // more letters, as a top-level domain does.
    {
        name: "EMAIL",
        pattern:
            /(?<![\p{L}\p{N}_.+-])[\p{L}\p{N}_.+-]+(?:@[\p{L}\p{N}-]+(?:(?:\.|\s*\((?:dot|DOT)\)\s*|\s+(?:dot|DOT)\s+)[\p{L}\p{N}-]+)+|(?:\s*\((?:at|AT)\)\s*|\s+(?:at|AT)\s+)(?:[\p{L}\p{N}-]+(?:\.|\s*\((?:dot|DOT)\)\s*|\s+(?:dot|DOT)\s+))+\p{L}{2,}(?![\p{L}\p{N}-]))/gu,
        replacement: "[EMAIL]",
    },
    // Also written in groups with single blanks ("DE89 3704 0044 ..."), so that the country and
    // check digits go with the rest.
    { name: "IBAN", pattern: /\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]){8,30}\b/g, replacement: "[IBAN]" },
    // 13 to 19 digits (full-width ones too), each pair optionally separated by one blank, hyphen,
    // en-dash, slash or underscore. Written so that the match never ends on a separator: the form
    // "(?:\d[ -]?){13,19}" would also swallow the blank after the last digit when a word follows,
    // gluing "[NUMBER]" to that word.
    {
        name: "LONG_NUMBER",
        pattern: /(?<![\w０-９])[0-9０-９](?:[ \-–/_]?[0-9０-９]){12,18}(?![\w０-９])/g,
        replacement: "[NUMBER]",
    },
    // An area code before a slash ("030/1234567") belongs to the number.
    { name: "PHONE", pattern: /(?:\+?\d{2,5}\/)?\+?\d(?:[\d\s().-]{5,}\d)/g, replacement: "[PHONE]" },
];

export function redact(text: string): Redaction {
    let count = 0;
    let redacted = text;
    for (const { pattern, replacement } of PATTERNS) {
        redacted = redacted.replace(pattern, () => {
            count += 1;
            return replacement;
        });
    }
    return { text: redacted, count };
}
