/**
 * A scripted suggestion broker on 127.0.0.1: a WebSocket server (RFC 6455 text frames only, as the
 * page speaks) that answers the session start and streams an answer to every request. Tests read
 * what the page sent and how many sockets it opened and closed, can refuse or delay the start, and
 * can end the open sockets.
 */
import { createHash, createHmac } from "node:crypto";
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo, Socket } from "node:net";

const WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

export interface FakeBrokerScript {
    /** The answer to a start frame: accepted (the default) or refused with this error. */
    startError?: string | null;
    /** Holds the "started" answer this long. */
    startDelayMs?: number;
    /** The deltas of every answer, then a final answer of their joined text. */
    deltas?: readonly string[];
    deltaGapMs?: number;
    /**
     * The proof key the "started" answer proves a start frame's nonce with (as the bundled broker
     * does); none: it gives no proof.
     */
    proofKey?: string | null;
}

/** The proof a broker holding `proofKey` gives for `nonce`: HMAC-SHA256 under the key's bytes. */
export function brokerProof(proofKey: string, nonce: string): string {
    return createHmac("sha256", Buffer.from(proofKey, "hex")).update(nonce).digest("hex");
}

export interface FakeBroker {
    readonly url: string;
    /** Every frame the page sent, parsed, with the socket number it came on. */
    readonly frames: Array<{ socket: number; frame: Record<string, unknown> }>;
    readonly opened: () => number;
    /** Sockets the page closed (a close frame or the connection's end). */
    readonly closed: () => number;
    script: FakeBrokerScript;
    /** Ends every open socket at once, without a closing handshake, as a broker that goes away. */
    dropSockets(): void;
    /** Resolves when a frame matching `test` has arrived. */
    waitForFrame(test: (frame: Record<string, unknown>) => boolean, timeoutMs?: number): Promise<Record<string, unknown>>;
    close(): Promise<void>;
}

function encodeText(text: string): Buffer {
    const payload = Buffer.from(text, "utf8");
    const length = payload.length;
    let header: Buffer;
    if (length < 126) {
        header = Buffer.from([0x81, length]);
    } else if (length < 65_536) {
        header = Buffer.from([0x81, 126, length >> 8, length & 0xff]);
    } else {
        header = Buffer.alloc(10);
        header[0] = 0x81;
        header[1] = 127;
        header.writeBigUInt64BE(BigInt(length), 2);
    }
    return Buffer.concat([header, payload]);
}

/** Splits whole client frames off `buffer`; answers them and the unread rest. */
function readFrames(buffer: Buffer): { frames: Array<{ opcode: number; payload: Buffer }>; rest: Buffer } {
    const frames: Array<{ opcode: number; payload: Buffer }> = [];
    let offset = 0;
    for (;;) {
        if (buffer.length - offset < 2) {
            break;
        }
        const opcode = buffer[offset]! & 0x0f;
        let length = buffer[offset + 1]! & 0x7f;
        let at = offset + 2;
        if (length === 126) {
            if (buffer.length < at + 2) break;
            length = buffer.readUInt16BE(at);
            at += 2;
        } else if (length === 127) {
            if (buffer.length < at + 8) break;
            length = Number(buffer.readBigUInt64BE(at));
            at += 8;
        }
        if (buffer.length < at + 4 + length) {
            break;
        }
        const mask = buffer.subarray(at, at + 4);
        const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + length));
        for (let i = 0; i < payload.length; i += 1) {
            payload[i] = payload[i]! ^ mask[i % 4]!;
        }
        frames.push({ opcode, payload });
        offset = at + 4 + length;
    }
    return { frames, rest: buffer.subarray(offset) };
}

export async function startFakeBroker(script: FakeBrokerScript = {}): Promise<FakeBroker> {
    const frames: Array<{ socket: number; frame: Record<string, unknown> }> = [];
    const waiters: Array<{ test: (frame: Record<string, unknown>) => boolean; resolve: (frame: Record<string, unknown>) => void }> = [];
    const sockets = new Set<Socket>();
    let opened = 0;
    let closed = 0;
    const broker: FakeBroker = {
        url: "",
        frames,
        opened: () => opened,
        closed: () => closed,
        script,
        dropSockets() {
            for (const socket of sockets) {
                socket.destroy();
            }
        },
        waitForFrame(test, timeoutMs = 10_000) {
            const found = frames.find((entry) => test(entry.frame));
            if (found !== undefined) {
                return Promise.resolve(found.frame);
            }
            return new Promise((resolve, reject) => {
                const timer = setTimeout(
                    () => reject(new Error(`no such frame; got ${JSON.stringify(frames.map((f) => f.frame))}`)),
                    timeoutMs,
                );
                waiters.push({
                    test,
                    resolve: (frame) => {
                        clearTimeout(timer);
                        resolve(frame);
                    },
                });
            });
        },
        close: () =>
            new Promise<void>((resolve) => {
                for (const socket of sockets) {
                    socket.destroy();
                }
                server.close(() => resolve());
            }),
    };

    const answer = async (socket: Socket, frame: Record<string, unknown>): Promise<void> => {
        const send = (value: unknown): void => {
            if (!socket.destroyed) {
                socket.write(encodeText(JSON.stringify(value)));
            }
        };
        const current = broker.script;
        if (frame["type"] === "start") {
            await new Promise((resolve) => setTimeout(resolve, current.startDelayMs ?? 0));
            const error = current.startError ?? null;
            const proofKey = current.proofKey ?? null;
            const nonce = frame["nonce"];
            const started =
                proofKey !== null && typeof nonce === "string"
                    ? { type: "started", externalData: false, proof: brokerProof(proofKey, nonce) }
                    : { type: "started", externalData: false };
            send(error === null ? started : { type: "error", error });
            return;
        }
        if (typeof frame["id"] === "number" && typeof frame["request"] === "object") {
            const { id, traceId } = frame;
            const deltas = current.deltas ?? ["To reset it, ", "open Settings, ", "then Security."];
            for (const delta of deltas) {
                await new Promise((resolve) => setTimeout(resolve, current.deltaGapMs ?? 40));
                send({ id, delta, traceId });
            }
            send({ id, suggestion: { type: "answer", text: deltas.join("").trim(), ttlMs: 20_000 }, traceId });
        }
    };

    const server = createServer((_request, response) => response.writeHead(426).end());
    server.on("upgrade", (request: IncomingMessage, socket: Socket) => {
        const key = request.headers["sec-websocket-key"];
        if (typeof key !== "string" || request.url !== "/ws") {
            socket.end("HTTP/1.1 400 Bad Request\r\n\r\n");
            return;
        }
        const accept = createHash("sha1")
            .update(key + WEBSOCKET_GUID)
            .digest("base64");
        socket.write(
            `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
        );
        opened += 1;
        const number = opened;
        sockets.add(socket);
        let pending: Buffer = Buffer.alloc(0);
        let counted = false;
        const countClose = (): void => {
            if (!counted) {
                counted = true;
                closed += 1;
            }
        };
        socket.on("data", (chunk: Buffer) => {
            const { frames: read, rest } = readFrames(Buffer.concat([pending, chunk]));
            pending = rest;
            for (const { opcode, payload } of read) {
                if (opcode === 0x8) {
                    countClose();
                    socket.end(Buffer.from([0x88, 0]));
                    continue;
                }
                if (opcode !== 0x1) {
                    continue;
                }
                const frame = JSON.parse(payload.toString("utf8")) as Record<string, unknown>;
                frames.push({ socket: number, frame });
                for (const waiter of waiters.filter((w) => w.test(frame))) {
                    waiters.splice(waiters.indexOf(waiter), 1);
                    waiter.resolve(frame);
                }
                void answer(socket, frame);
            }
        });
        socket.on("close", () => {
            countClose();
            sockets.delete(socket);
        });
        socket.on("error", () => undefined);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    (broker as { url: string }).url = `ws://127.0.0.1:${port}/ws`;
    return broker;
}
