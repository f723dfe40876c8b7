/**
 * The window's one client of the suggestion broker, as the shell wires it. This build keeps the
 * interface and its callbacks; the broker protocol comes with the suggestion engine itself, so
 * `connect` fails with the connection-failure text and nothing is ever sent.
 */

export interface ConnectOptions {
    readonly tenant: string;
    readonly playbook: string;
    readonly consent: boolean;
}

/** A provider failure the broker reports, with a message the broker has made safe to show. */
export class ProviderRequestError extends Error {
    override readonly name = "ProviderRequestError";
    constructor(
        readonly provider: string,
        readonly code: string,
        message: string,
    ) {
        super(message);
    }
}

export class SuggestionTimeoutError extends Error {
    override readonly name = "SuggestionTimeoutError";
    constructor(timeoutMs: number) {
        super(`suggestion request timed out after ${timeoutMs}ms`);
    }
}

export const REQUEST_TIMEOUT_MS = 15_000;

export class RemoteSuggestionEngine {
    private url_: string;
    private readonly lostHandlers_: Array<(reason: string) => void> = [];
    private readonly providerErrorHandlers_: Array<(error: ProviderRequestError) => void> = [];

    constructor(url: string) {
        this.url_ = url;
    }

    get url(): string {
        return this.url_;
    }

    /** True after the broker's "started" answer while the socket is open; never in this build. */
    get connected(): boolean {
        return false;
    }

    /** True until a started session says otherwise. */
    get externalData(): boolean {
        return true;
    }

    async connect(_options: ConnectOptions): Promise<void> {
        throw new Error(`WS connect failed: ${this.url_}`);
    }

    close(): void {}

    onLost(handler: (reason: string) => void): void {
        this.lostHandlers_.push(handler);
    }

    onProviderError(handler: (error: ProviderRequestError) => void): void {
        this.providerErrorHandlers_.push(handler);
    }

    setBrokerUrl(url: string): void {
        this.close();
        this.url_ = url;
    }
}
