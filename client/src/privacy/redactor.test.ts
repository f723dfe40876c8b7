import { describe, expect, it } from "vitest";
import { redact } from "./redactor";

describe("redact", () => {
    it.each([
        ["e-mail and phone with a leading +", "Mail anna.berg@example.com or call +49 30 1234 5678", "Mail [EMAIL] or call [PHONE]", 2],
        ["IBAN in capitals", "IBAN DE89370400440532013000 please", "IBAN [IBAN] please", 1],
        ["lower-case IBAN shape is a phone run after two letters", "iban de89370400440532013000", "iban de[PHONE]", 1],
        ["sixteen digits in groups of four", "card 4111 1111 1111 1111 ok", "card [NUMBER] ok", 1],
        ["hyphenated card number", "4111-1111-1111-1111", "[NUMBER]", 1],
        ["the blank after a number stays before the next word", "4111 1111 1111 1111 expires", "[NUMBER] expires", 1],
        ["nineteen digits with separators", "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9", "[NUMBER]", 1],
        ["thirteen digits are a number, not a phone", "ref 1234567890123", "ref [NUMBER]", 1],
        ["twenty digits are too many for a number", "x 12345678901234567890", "x [PHONE]", 1],
        ["six digits stay", "code 123456", "code 123456", 0],
        ["seven digits are a phone", "code 1234567", "code [PHONE]", 1],
        ["phone with parentheses and points", "tel (030) 123.45-67", "tel ([PHONE]", 1],
        ["two e-mail addresses", "a@b.de, c.d+e@f-g.co.uk", "[EMAIL], [EMAIL]", 2],
        ["an address without a dot in the domain stays", "user@localhost", "user@localhost", 0],
        ["nothing to redact", "Hallo, wie geht's?", "Hallo, wie geht's?", 0],
        ["empty text", "", "", 0],
        ["an IBAN in groups keeps nothing of itself", "IBAN DE89 3704 0044 0532 0130 00 please", "IBAN [IBAN] please", 1],
        ["an area code before a slash", "call 030/1234567 now", "call [PHONE] now", 1],
        ["a date stays", "on 12/05/2024", "on 12/05/2024", 0],
        ["a non-ASCII local part", "mail jürgen.müller@example.com", "mail [EMAIL]", 1],
        ["a non-ASCII domain", "an anna@bücher.de", "an [EMAIL]", 1],
        ["card groups with en-dashes", "4111–1111–1111–1111", "[NUMBER]", 1],
        ["card groups with slashes", "4111/1111/1111/1111", "[NUMBER]", 1],
        ["card groups with underscores", "4111_1111_1111_1111", "[NUMBER]", 1],
        ["full-width digits", "card ４１１１ １１１１ １１１１ １１１１", "card [NUMBER]", 1],
        ["an e-mail as speech writes it", "write to anna at example dot com please", "write to [EMAIL] please", 1],
        ["an e-mail with (at)", "anna(at)example.com", "[EMAIL]", 1],
        ["an e-mail with (at) and (dot)", "anna (at) example (dot) com", "[EMAIL]", 1],
        ["at without a dotted domain stays", "meet at noon", "meet at noon", 0],
    ])("%s", (_name, text, redacted, count) => {
        expect(redact(text)).toEqual({ text: redacted, count });
    });

    // Spoken forms ("at", "(at)") are also ordinary speech about times and places.
    it.each([
        ["a spoken address with spoken dots", "anna at example dot com", "[EMAIL]", 1],
        ["(at) with a written dot", "anna(at)example.com", "[EMAIL]", 1],
        ["a spoken at with a written dot", "mail anna at example.com today", "mail [EMAIL] today", 1],
        ["a spoken at with a sub-domain", "anna at mail.example.co.uk", "[EMAIL]", 1],
        ["a time after at stays", "The meeting is at 3.30 tomorrow", "The meeting is at 3.30 tomorrow", 0],
        ["two times stay", "we arrive at 10.30 and leave at 11.45", "we arrive at 10.30 and leave at 11.45", 0],
        ["a time after (at) stays", "call me (at) 9.15", "call me (at) 9.15", 0],
        ["a one-letter last label stays", "room at level.b", "room at level.b", 0],
        ["a last label with digits stays", "meet at 3.30pm", "meet at 3.30pm", 0],
        ["a spoken dot between digits stays", "we start at 9 dot 30", "we start at 9 dot 30", 0],
        ["the @ form keeps digit-only domains", "user@10.30", "[EMAIL]", 1],
    ])("spoken forms: %s", (_name, text, redacted, count) => {
        expect(redact(text)).toEqual({ text: redacted, count });
    });

    it("redacts an e-mail before the phone pattern can see its digits", () => {
        expect(redact("write to 1234567@example.com")).toEqual({ text: "write to [EMAIL]", count: 1 });
    });
});
