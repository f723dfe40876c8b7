/**
 * The one WebSocket the suggestion engine holds, reduced to what the engine uses, so that tests
 * hand in a fake. The browser's WebSocket is adapted by `openBrowserSocket`.
 */

/** Events of one socket; called on the page's script thread. */
export interface BrokerSocketHandlers {
    onOpen(): void;
    /** `data` is the frame as the socket gives it: a text for text frames. */
    onMessage(data: unknown): void;
    onError(): void;
    onClose(): void;
}

export interface BrokerSocket {
    isOpen(): boolean;
    /** May throw when the socket refuses the frame. */
    send(text: string): void;
    close(): void;
}

/** Opens a socket to the URL and reports its events to the handlers. May throw on a bad URL. */
export type BrokerSocketFactory = (url: string, handlers: BrokerSocketHandlers) => BrokerSocket;

export const openBrowserSocket: BrokerSocketFactory = (url, handlers) => {
    const socket = new WebSocket(url);
    socket.onopen = () => handlers.onOpen();
    socket.onmessage = (event: MessageEvent) => handlers.onMessage(event.data);
    socket.onerror = () => handlers.onError();
    socket.onclose = () => handlers.onClose();
    return {
        isOpen: () => socket.readyState === WebSocket.OPEN,
        send: (text) => socket.send(text),
        close: () => socket.close(),
    };
};
