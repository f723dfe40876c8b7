/**
 * The browser demo entry: the same page without the desktop side. Suggestions arrive as a
 * server-sent event stream from the server that serves the page; there is no consent, capture,
 * transcript, settings or native command here.
 */
import { createRenderer, type StreamEndReason } from "../render";

const renderer = createRenderer(document);
const playbook = new URLSearchParams(location.search).get("playbook") ?? "support";
const stream = new EventSource(`/events?playbook=${encodeURIComponent(playbook)}`);

function parsed(event: MessageEvent<string>): unknown {
    try {
        return JSON.parse(event.data);
    } catch {
        console.warn(`demo event ignored: its data is not JSON (${event.type})`);
        return undefined;
    }
}

function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null;
}

function streamEndReason(data: unknown): StreamEndReason {
    return isObject(data) && data["reason"] === "error" ? "error" : "superseded";
}

stream.addEventListener("open", () => renderer.setConnection("connected"));
stream.addEventListener("message", (event) => {
    const data = parsed(event);
    if (isObject(data)) {
        void renderer.render(data as never);
    }
});
stream.addEventListener("preview", (event) => {
    const data = parsed(event as MessageEvent<string>);
    if (isObject(data)) {
        void renderer.renderPreview(data as never);
    }
});
stream.addEventListener("delta", (event) => {
    const data = parsed(event as MessageEvent<string>);
    if (isObject(data)) {
        void renderer.renderDraft(data as never);
    }
});
stream.addEventListener("cancel", (event) => {
    renderer.endStream(streamEndReason(parsed(event as MessageEvent<string>)));
});
stream.addEventListener("done", () => {
    renderer.setConnection("disconnected", "call ended");
    stream.close();
});
stream.addEventListener("error", () => renderer.setConnection("disconnected"));
