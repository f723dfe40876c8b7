/**
 * A scripted stand-in for the broker's WebSocket: the test opens, feeds and drops it, and reads
 * the frames the page sent, parsed, in order.
 */
import type { BrokerSocket, BrokerSocketFactory, BrokerSocketHandlers } from "../../src/suggest/brokerSocket";

export class FakeBrokerSocket implements BrokerSocket {
    readonly url: string;
    /** Raw texts as sent. */
    readonly sentTexts: string[] = [];
    open = false;
    closedByPage = false;
    /** When set, `send` throws it. */
    sendFailure: Error | null = null;
    private readonly handlers_: BrokerSocketHandlers;

    constructor(url: string, handlers: BrokerSocketHandlers) {
        this.url = url;
        this.handlers_ = handlers;
    }

    get sent(): unknown[] {
        return this.sentTexts.map((text) => JSON.parse(text) as unknown);
    }

    isOpen(): boolean {
        return this.open && !this.closedByPage;
    }

    send(text: string): void {
        if (this.sendFailure !== null) {
            throw this.sendFailure;
        }
        this.sentTexts.push(text);
    }

    close(): void {
        this.closedByPage = true;
    }

    /** The socket opens; the engine then sends its start frame. */
    accept(): void {
        this.open = true;
        this.handlers_.onOpen();
    }

    /** A frame from the broker: objects are sent as JSON, texts as they are. */
    receive(frame: unknown): void {
        this.handlers_.onMessage(typeof frame === "string" ? frame : JSON.stringify(frame));
    }

    receiveRaw(data: unknown): void {
        this.handlers_.onMessage(data);
    }

    error(): void {
        this.handlers_.onError();
    }

    /** The close event, whether the broker went away or the page's close completed. */
    closeEvent(): void {
        this.open = false;
        this.handlers_.onClose();
    }

    /** Opens and answers "started" in one step. */
    start(externalData?: boolean): void {
        this.accept();
        this.receive(externalData === undefined ? { type: "started" } : { type: "started", externalData });
    }
}

/** A factory that records every socket it opens; `last` is the newest. */
export function fakeSocketFactory(): { factory: BrokerSocketFactory; sockets: FakeBrokerSocket[]; last(): FakeBrokerSocket } {
    const sockets: FakeBrokerSocket[] = [];
    return {
        factory: (url, handlers) => {
            const socket = new FakeBrokerSocket(url, handlers);
            sockets.push(socket);
            return socket;
        },
        sockets,
        last: () => {
            const socket = sockets[sockets.length - 1];
            if (socket === undefined) {
                throw new Error("no socket was opened");
            }
            return socket;
        },
    };
}
