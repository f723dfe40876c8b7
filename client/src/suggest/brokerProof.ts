/**
 * How the page checks that the bundled broker is the one the application started: the broker
 * address's fragment carries the proof key ("#proof=" and 32 lower-case hexadecimal digits), which
 * never goes on the wire; each connect sends a fresh nonce in the start frame, and the broker's
 * "started" frame must carry the HMAC-SHA256 of the nonce's text under the key's 16 bytes, in
 * lower-case hexadecimal. Without a fragment (an external or developer broker) nothing is checked.
 */

const HEX128 = /^[0-9a-f]{32}$/;

/** Where the socket goes (the address without its fragment) and the proof key, when it has one. */
export interface BrokerAddress {
    readonly socketUrl: string;
    readonly proofKey: string | null;
}

/** Splits the address; a fragment that is not "proof=" and a key fails with a RangeError. */
export function splitBrokerAddress(url: string): BrokerAddress {
    const hash = url.indexOf("#");
    if (hash < 0) {
        return { socketUrl: url, proofKey: null };
    }
    const match = /^proof=([0-9a-f]{32})$/.exec(url.slice(hash + 1));
    if (match === null) {
        throw new RangeError("the broker address carries no usable proof key");
    }
    return { socketUrl: url.slice(0, hash), proofKey: match[1]! };
}

function hex(bytes: Uint8Array): string {
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** 32 lower-case hexadecimal characters from the page's random source. */
export function freshNonce(): string {
    return hex(globalThis.crypto.getRandomValues(new Uint8Array(16)));
}

/** The proof a broker holding `proofKey` gives for `nonce`. */
export async function expectedProof(proofKey: string, nonce: string): Promise<string> {
    if (!HEX128.test(proofKey)) {
        throw new RangeError("the broker address carries no usable proof key");
    }
    const keyBytes = new Uint8Array(16);
    for (let i = 0; i < 16; i += 1) {
        keyBytes[i] = Number.parseInt(proofKey.slice(2 * i, 2 * i + 2), 16);
    }
    const key = await globalThis.crypto.subtle.importKey("raw", keyBytes, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
    return hex(new Uint8Array(await globalThis.crypto.subtle.sign("HMAC", key, new TextEncoder().encode(nonce))));
}

/** Whether `given` is the expected proof, compared without stopping at the first difference. */
export function proofMatches(given: unknown, expected: string): boolean {
    if (typeof given !== "string" || given.length !== expected.length) {
        return false;
    }
    let difference = 0;
    for (let i = 0; i < expected.length; i += 1) {
        difference |= given.charCodeAt(i) ^ expected.charCodeAt(i);
    }
    return difference === 0;
}
