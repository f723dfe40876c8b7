/**
 * The page's client of the suggestion broker: one WebSocket per listening session, the consented
 * session handshake, one request frame per trigger with its answer streamed back, cancel frames
 * for abandoned requests, the request time-out and the timing receipts. One instance lives as
 * long as the window; its request ids keep rising across sockets. Runs on the page's script
 * thread; frames, timers and aborts are events on it.
 */
import { brokerUrlForDisplay } from "../brokerTarget";
import { expectedProof, freshNonce, proofMatches, splitBrokerAddress } from "./brokerProof";
import { openBrowserSocket, type BrokerSocket, type BrokerSocketFactory } from "./brokerSocket";
import {
    cancelFrame,
    parseBrokerFrame,
    readSuggestion,
    requestFrame,
    startFrame,
    timingFrame,
    type BrokerFrame,
    type SessionStart,
    type Suggestion,
    type SuggestionRequest,
    type TimingReceipt,
} from "./brokerFrames";
import {
    BrokerConnectTimeoutError,
    BrokerLostError,
    ProviderRequestError,
    SuggestionAbortError,
    SuggestionTimeoutError,
} from "./suggestionErrors";

export { BrokerConnectTimeoutError, BrokerLostError, ProviderRequestError, SuggestionAbortError, SuggestionTimeoutError };

/** The start fields of `connect`: tenant "native", the window's playbook, consent true. */
export type ConnectOptions = SessionStart;

export const REQUEST_TIMEOUT_MS = 15_000;

/**
 * How long a connect waits for the handshake: a broker on this machine answers in milliseconds, so
 * one that has not within this time is stuck.
 */
export const CONNECT_TIMEOUT_MS = 5_000;

/** Why a connect to a broker that did not prove itself failed. */
export const UNPROVEN_BROKER_ERROR = "broker rejected session: the broker did not prove that the app started it";

export interface SuggestOptions {
    readonly signal?: AbortSignal;
    /** 32 lower-case hexadecimal characters; every answer frame must then echo it. */
    readonly traceId?: string;
    /** Page time of the first non-empty delta, or of the final frame when no delta came. */
    readonly onFirstFrame?: (atMs: number) => void;
    readonly onFinalFrame?: (atMs: number) => void;
    /** Each delta text as it arrives. A throw ends the request with what was thrown. */
    readonly onDelta?: (text: string) => void;
}

export interface RemoteSuggestionEngineOptions {
    readonly requestTimeoutMs?: number;
    /** The connect deadline; CONNECT_TIMEOUT_MS unless given. */
    readonly connectTimeoutMs?: number;
    readonly socketFactory?: BrokerSocketFactory;
    /** The page's monotonic clock in milliseconds. */
    readonly now?: () => number;
}

interface PendingRequest {
    readonly resolve: (suggestion: Suggestion) => void;
    readonly reject: (error: unknown) => void;
    readonly options: SuggestOptions;
    readonly timer: ReturnType<typeof setTimeout>;
    readonly signal: AbortSignal | undefined;
    readonly abortListener: () => void;
    readonly traceId: string | undefined;
    firstFrameSeen: boolean;
}

interface Connection {
    readonly socket: BrokerSocket;
    /** The proof the broker must give in "started"; null when none is asked for. */
    readonly proof: Promise<string> | null;
    /** "started" came and, where one was asked for, its proof checked out: frames may be sent. */
    started: boolean;
    /** The `connect` call's continuations until it has succeeded or failed. */
    handshake: { resolve: () => void; reject: (error: Error) => void } | null;
}

/** A request without a trace id accepts any answer; one with a trace id only answers echoing it. */
function answersTo(pending: PendingRequest, traceId: string | undefined): boolean {
    return pending.traceId === undefined || traceId === pending.traceId;
}

export class RemoteSuggestionEngine {
    private url_: string;
    private readonly timeoutMs_: number;
    private readonly connectTimeoutMs_: number;
    private readonly openSocket_: BrokerSocketFactory;
    private readonly now_: () => number;
    private connection_: Connection | null = null;
    private externalData_ = true;
    private lastId_ = 0;
    private readonly pending_ = new Map<number, PendingRequest>();
    private onLost_: ((reason: string) => void) | null = null;
    private onProviderError_: ((error: ProviderRequestError) => void) | null = null;

    /**
     * `options` may also be the time-out alone. Throws a RangeError when the time-out is not a
     * finite number above zero.
     */
    constructor(url: string, options: RemoteSuggestionEngineOptions | number = {}) {
        const settings = typeof options === "number" ? { requestTimeoutMs: options } : options;
        const timeoutMs = settings.requestTimeoutMs ?? REQUEST_TIMEOUT_MS;
        if (!(typeof timeoutMs === "number" && Number.isFinite(timeoutMs) && timeoutMs > 0)) {
            throw new RangeError("requestTimeoutMs must be a positive finite number");
        }
        this.url_ = url;
        this.timeoutMs_ = timeoutMs;
        this.connectTimeoutMs_ = settings.connectTimeoutMs ?? CONNECT_TIMEOUT_MS;
        this.openSocket_ = settings.socketFactory ?? openBrowserSocket;
        this.now_ = settings.now ?? (() => performance.now());
    }

    get url(): string {
        return this.url_;
    }

    /** The broker answered "started" on the current socket, and that socket is open. */
    get connected(): boolean {
        const connection = this.connection_;
        return connection !== null && connection.started && connection.socket.isOpen();
    }

    /** True when what the page sends may leave the device; false only after "started" said so. */
    get externalData(): boolean {
        return this.externalData_;
    }

    /** One handler; a later registration replaces the earlier one. */
    onLost(handler: (reason: string) => void): void {
        this.onLost_ = handler;
    }

    /** One handler; a later registration replaces the earlier one. */
    onProviderError(handler: (error: ProviderRequestError) => void): void {
        this.onProviderError_ = handler;
    }

    /**
     * Opens a socket and completes the session handshake. Fails with "WS connect failed: <url>",
     * "WS closed before the session started: <url>" or "broker rejected session: <error>",
     * whichever happens first, or with a BrokerConnectTimeoutError (its socket closed) when none
     * of these has come by the connect deadline. A caller that connects again calls `close` first.
     */
    connect(start: ConnectOptions): Promise<void> {
        this.externalData_ = true;
        const url = this.url_;
        let address;
        try {
            address = splitBrokerAddress(url);
        } catch (error: unknown) {
            return Promise.reject(new Error(`WS connect failed: ${brokerUrlForDisplay(url)}`, { cause: error }));
        }
        const nonce = address.proofKey === null ? undefined : freshNonce();
        const proof = address.proofKey === null || nonce === undefined ? null : expectedProof(address.proofKey, nonce);
        // A failed computation fails the check when "started" comes, not before.
        proof?.catch(() => undefined);
        return new Promise<void>((resolveConnect, rejectConnect) => {
            let connection: Connection | null = null;
            // A broker that takes the socket but never answers (stopped, stuck) must not hold the
            // caller: past the deadline the socket is given up.
            const deadline = setTimeout(() => {
                const live = current();
                if (live === null || live.handshake === null) {
                    return;
                }
                this.connection_ = null;
                failHandshake(live, new BrokerConnectTimeoutError(brokerUrlForDisplay(url), this.connectTimeoutMs_));
                live.socket.close();
            }, this.connectTimeoutMs_);
            const resolve = (): void => {
                clearTimeout(deadline);
                resolveConnect();
            };
            const reject = (error: Error): void => {
                clearTimeout(deadline);
                rejectConnect(error);
            };
            const current = (): Connection | null => (connection !== null && this.connection_ === connection ? connection : null);
            const failHandshake = (live: Connection, error: Error): void => {
                const handshake = live.handshake;
                live.handshake = null;
                handshake?.reject(error);
            };
            let socket: BrokerSocket;
            try {
                socket = this.openSocket_(address.socketUrl, {
                    onOpen: () => {
                        const live = current();
                        if (live === null) {
                            return;
                        }
                        try {
                            socket.send(startFrame(start, nonce));
                        } catch (error: unknown) {
                            failHandshake(live, new Error(`WS connect failed: ${brokerUrlForDisplay(url)}`, { cause: error }));
                        }
                    },
                    onMessage: (data) => {
                        const live = current();
                        if (live !== null) {
                            this.handleFrame(live, parseBrokerFrame(data));
                        }
                    },
                    onError: () => {
                        const live = current();
                        if (live !== null) {
                            failHandshake(live, new Error(`WS connect failed: ${brokerUrlForDisplay(url)}`));
                        }
                    },
                    onClose: () => {
                        const live = current();
                        if (live !== null) {
                            this.handleClose(live, url);
                        }
                    },
                });
            } catch (error: unknown) {
                reject(new Error(`WS connect failed: ${brokerUrlForDisplay(url)}`, { cause: error }));
                return;
            }
            connection = { socket, proof, started: false, handshake: { resolve, reject } };
            this.connection_ = connection;
        });
    }

    /**
     * Sends one request and resolves with the broker's final suggestion. Fails with
     * "RemoteSuggestionEngine not connected", a SuggestionTimeoutError, the abort error, a
     * ProviderRequestError, "broker response correlation mismatch", "broker sent a malformed
     * suggestion", or the socket's end ("broker connection closed", "session ended before the
     * broker answered").
     */
    suggest(request: SuggestionRequest, options: SuggestOptions = {}): Promise<Suggestion> {
        const connection = this.connection_;
        if (connection === null || !connection.started || !connection.socket.isOpen()) {
            return Promise.reject(new Error("RemoteSuggestionEngine not connected"));
        }
        const signal = options.signal;
        if (signal?.aborted === true) {
            return Promise.reject(new SuggestionAbortError());
        }
        this.lastId_ += 1;
        const id = this.lastId_;
        const traceId = options.traceId;
        return new Promise<Suggestion>((resolve, reject) => {
            const timer = setTimeout(() => {
                if (this.takePending(id) !== undefined) {
                    this.sendCancel(id, traceId);
                    reject(new SuggestionTimeoutError(this.timeoutMs_));
                }
            }, this.timeoutMs_);
            const abortListener = (): void => {
                if (this.takePending(id) !== undefined) {
                    this.sendCancel(id, traceId);
                    reject(new SuggestionAbortError());
                }
            };
            signal?.addEventListener("abort", abortListener, { once: true });
            this.pending_.set(id, {
                resolve,
                reject,
                options,
                timer,
                signal,
                abortListener,
                traceId,
                firstFrameSeen: false,
            });
            try {
                connection.socket.send(requestFrame(id, request, traceId));
            } catch (error: unknown) {
                this.takePending(id);
                reject(error);
            }
        });
    }

    /** Sends the receipt as a timing frame when the socket is open and the receipt is valid. */
    reportTiming(receipt: TimingReceipt): void {
        const socket = this.startedSocket();
        if (socket === null) {
            return;
        }
        const frame = timingFrame(receipt);
        if (frame === null) {
            return;
        }
        try {
            socket.send(frame);
        } catch {
            // A receipt is best effort: a socket that refuses it is closing, and its close event
            // tells the rest.
        }
    }

    /**
     * Ends the socket at the page's request: pending requests fail with "session ended before the
     * broker answered", an unfinished `connect` with "WS closed before the session started:
     * <url>"; the lost handler is not called.
     */
    close(): void {
        const connection = this.connection_;
        this.connection_ = null;
        this.externalData_ = true;
        this.failAllPending(() => new Error("session ended before the broker answered"));
        if (connection === null) {
            return;
        }
        connection.started = false;
        const handshake = connection.handshake;
        connection.handshake = null;
        handshake?.reject(new Error(`WS closed before the session started: ${brokerUrlForDisplay(this.url_)}`));
        connection.socket.close();
    }

    /** Closes the current socket; the next `connect` uses the new URL. */
    setBrokerUrl(url: string): void {
        this.close();
        this.url_ = url;
    }

    private handleFrame(connection: Connection, frame: BrokerFrame | null): void {
        if (frame === null) {
            return;
        }
        switch (frame.kind) {
            case "started": {
                if (connection.handshake === null) {
                    return;
                }
                if (connection.proof === null) {
                    this.startSession(connection, frame.externalData);
                    return;
                }
                // Nothing is sent, and nothing it sends counts, until the proof checked out.
                const given = frame.proof;
                connection.proof.then(
                    (expected) => {
                        if (this.connection_ !== connection || connection.handshake === null) {
                            return;
                        }
                        if (proofMatches(given, expected)) {
                            this.startSession(connection, frame.externalData);
                        } else {
                            this.refuseUnproven(connection);
                        }
                    },
                    () => {
                        if (this.connection_ === connection) {
                            this.refuseUnproven(connection);
                        }
                    },
                );
                return;
            }
            case "error": {
                if (connection.proof !== null && !connection.started) {
                    // A broker that has not proved itself is not heard out.
                    this.refuseUnproven(connection);
                    return;
                }
                const handshake = connection.handshake;
                connection.handshake = null;
                handshake?.reject(new Error(`broker rejected session: ${frame.error}`));
                return;
            }
            case "provider-error": {
                const pending = this.takeAnswered(frame.id, frame.traceId);
                if (pending === null) {
                    return;
                }
                const error = new ProviderRequestError(frame.error, frame.provider, frame.code);
                try {
                    this.onProviderError_?.(error);
                } finally {
                    pending.reject(error);
                }
                return;
            }
            case "delta": {
                const pending = this.pending_.get(frame.id);
                if (pending === undefined) {
                    return;
                }
                if (!answersTo(pending, frame.traceId)) {
                    return;
                }
                try {
                    if (frame.delta !== "" && !pending.firstFrameSeen) {
                        pending.firstFrameSeen = true;
                        pending.options.onFirstFrame?.(this.now_());
                    }
                    pending.options.onDelta?.(frame.delta);
                } catch (error: unknown) {
                    this.takePending(frame.id);
                    this.sendCancel(frame.id, undefined);
                    pending.reject(error);
                }
                return;
            }
            case "final": {
                const pending = this.takeAnswered(frame.id, frame.traceId);
                if (pending === null) {
                    return;
                }
                const suggestion = readSuggestion(frame.suggestion);
                if (suggestion === null) {
                    pending.reject(new Error("broker sent a malformed suggestion"));
                    return;
                }
                try {
                    if (!pending.firstFrameSeen) {
                        pending.firstFrameSeen = true;
                        pending.options.onFirstFrame?.(this.now_());
                    }
                    pending.options.onFinalFrame?.(this.now_());
                } catch (error: unknown) {
                    pending.reject(error);
                    return;
                }
                pending.resolve(suggestion);
                return;
            }
        }
    }

    private startSession(connection: Connection, externalData: unknown): void {
        this.externalData_ = externalData !== false;
        connection.started = true;
        const handshake = connection.handshake;
        connection.handshake = null;
        handshake?.resolve();
    }

    /** Fails the connect of a broker that did not prove itself and closes its socket. */
    private refuseUnproven(connection: Connection): void {
        const handshake = connection.handshake;
        connection.handshake = null;
        if (this.connection_ === connection) {
            this.connection_ = null;
        }
        handshake?.reject(new Error(UNPROVEN_BROKER_ERROR));
        connection.socket.close();
    }

    private handleClose(connection: Connection, url: string): void {
        const wasStarted = connection.started;
        this.connection_ = null;
        connection.started = false;
        this.externalData_ = true;
        this.failAllPending(() => new BrokerLostError());
        const handshake = connection.handshake;
        connection.handshake = null;
        handshake?.reject(new Error(`WS closed before the session started: ${brokerUrlForDisplay(url)}`));
        if (wasStarted) {
            this.onLost_?.("the broker connection closed");
        }
    }

    /**
     * Removes the request a final or provider-error frame answers; one whose trace id the frame
     * does not echo fails with "broker response correlation mismatch". Null when nothing is left
     * to answer.
     */
    private takeAnswered(id: number, traceId: string | undefined): PendingRequest | null {
        const pending = this.takePending(id);
        if (pending === undefined) {
            return null;
        }
        if (!answersTo(pending, traceId)) {
            pending.reject(new Error("broker response correlation mismatch"));
            return null;
        }
        return pending;
    }

    /** Removes a pending request, stopping its timer and its abort listener. */
    private takePending(id: number): PendingRequest | undefined {
        const pending = this.pending_.get(id);
        if (pending === undefined) {
            return undefined;
        }
        this.pending_.delete(id);
        clearTimeout(pending.timer);
        pending.signal?.removeEventListener("abort", pending.abortListener);
        return pending;
    }

    private failAllPending(failure: () => Error): void {
        for (const id of [...this.pending_.keys()]) {
            this.takePending(id)?.reject(failure());
        }
    }

    /** The current socket once the session has started (and the broker proved itself), else null. */
    private startedSocket(): BrokerSocket | null {
        const connection = this.connection_;
        return connection !== null && connection.started && connection.socket.isOpen() ? connection.socket : null;
    }

    private sendCancel(id: number, traceId: string | undefined): void {
        const socket = this.startedSocket();
        if (socket === null) {
            return;
        }
        try {
            socket.send(cancelFrame(id, traceId));
        } catch {
            // The socket is closing; its close event fails what is left.
        }
    }
}
