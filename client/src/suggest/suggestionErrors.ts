/**
 * The failures of a suggestion request that callers tell apart by `name`: the broker's provider
 * failed, no final answer came in time, or the caller aborted. Any other error counts as a
 * provider or connection failure.
 */

/** The provider behind the broker failed; the message is the broker's own (already safe) text. */
export class ProviderRequestError extends Error {
    override readonly name = "ProviderRequestError";
    readonly provider: string;
    readonly code: string;

    constructor(message: string, provider: string, code: string) {
        super(message);
        this.provider = provider;
        this.code = code;
    }
}

export class SuggestionTimeoutError extends Error {
    override readonly name = "SuggestionTimeoutError";
    readonly timeoutMs: number;

    constructor(timeoutMs: number) {
        super(`suggestion request timed out after ${timeoutMs}ms`);
        this.timeoutMs = timeoutMs;
    }
}

/** The request's abort signal fired: it was superseded, wiped or cancelled by its caller. */
export class SuggestionAbortError extends Error {
    override readonly name = "AbortError";

    constructor() {
        super("suggestion request aborted");
    }
}

/** The broker's socket closed while the request waited for its answer. */
export class BrokerLostError extends Error {
    override readonly name = "BrokerLostError";

    constructor() {
        super("broker connection closed");
    }
}

/** The broker did not complete the session handshake within the connect deadline. */
export class BrokerConnectTimeoutError extends Error {
    override readonly name = "BrokerConnectTimeoutError";
    readonly timeoutMs: number;

    /** `url` as texts show it (without its token). */
    constructor(url: string, timeoutMs: number) {
        super(`WS connect timed out after ${timeoutMs}ms: ${url}`);
        this.timeoutMs = timeoutMs;
    }
}
