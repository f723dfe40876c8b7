/**
 * Replaces personal-data patterns with fixed tokens before text leaves for the broker. Pure.
 *
 * The patterns are written without the "u" flag on purpose: `\b`, `\w` and `\d` are then ASCII
 * classes, which the patterns rely on (a digit run touching a letter has no word boundary).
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
    { name: "EMAIL", pattern: /\b[\w.+-]+@[A-Za-z0-9-]+\.[A-Za-z0-9.-]+\b/g, replacement: "[EMAIL]" },
    { name: "IBAN", pattern: /\b[A-Z]{2}\d{2}[A-Z0-9]{8,30}\b/g, replacement: "[IBAN]" },
    // 13 to 19 digits, each pair optionally separated by one blank or hyphen. Written so that the
    // match never ends on a separator: the form "(?:\d[ -]?){13,19}" would also swallow the blank
    // after the last digit when a word follows, gluing "[NUMBER]" to that word.
    { name: "LONG_NUMBER", pattern: /\b\d(?:[ -]?\d){12,18}\b/g, replacement: "[NUMBER]" },
    { name: "PHONE", pattern: /\+?\d(?:[\d\s().-]{5,}\d)/g, replacement: "[PHONE]" },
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
