import { describe, expect, it } from "vitest";
import { brokerTarget, DEFAULT_BROKER_URL, parseBrokerInfo, type BrokerInfo } from "./brokerTarget";

describe("parseBrokerInfo", () => {
    it.each<[string, unknown, BrokerInfo | null]>([
        [
            "a bundled broker",
            { kind: "bundled", url: "ws://127.0.0.1:41234/ws", error: null },
            { kind: "bundled", url: "ws://127.0.0.1:41234/ws", error: null },
        ],
        ["a failed start without url or error", { kind: "failed", url: null, error: null }, { kind: "failed", url: null, error: null }],
        [
            "a failed start with its reason",
            { kind: "failed", url: "", error: "the broker exited" },
            { kind: "failed", url: null, error: "the broker exited" },
        ],
        ["a bundled broker with an empty url", { kind: "bundled", url: "", error: null }, null],
        ["an external broker without url", { kind: "external", error: "x" }, null],
        ["an unknown kind", { kind: "remote", url: "ws://x/ws", error: null }, null],
        ["a kind inherited by every object", { kind: "toString", url: "ws://x/ws" }, null],
        ["a text", "ws://127.0.0.1:5099/ws", null],
        ["null", null, null],
        ["a list", [{ kind: "bundled", url: "ws://x/ws" }], null],
        ["an url that is no text", { kind: "dev-fallback", url: 5099, error: null }, null],
    ])("%s", (_name, value, expected) => {
        expect(parseBrokerInfo(value)).toEqual(expected);
    });
});

describe("brokerTarget", () => {
    it.each<[string, BrokerInfo | null, ReturnType<typeof brokerTarget>]>([
        ["no information", null, { url: DEFAULT_BROKER_URL, liveStatus: "live", blockedStatus: null, foreign: false }],
        [
            "a bundled broker",
            { kind: "bundled", url: "ws://127.0.0.1:41234/ws", error: null },
            { url: "ws://127.0.0.1:41234/ws", liveStatus: "live", blockedStatus: null, foreign: false },
        ],
        [
            "an external broker",
            { kind: "external", url: "wss://broker.example/ws", error: null },
            {
                url: "wss://broker.example/ws",
                liveStatus: "live — using an external broker at wss://broker.example/ws",
                blockedStatus: null,
                foreign: true,
            },
        ],
        [
            "the developer fall-back",
            { kind: "dev-fallback", url: "ws://127.0.0.1:5099/ws", error: null },
            {
                url: "ws://127.0.0.1:5099/ws",
                liveStatus: "live — no bundled broker, using ws://127.0.0.1:5099/ws",
                blockedStatus: null,
                foreign: true,
            },
        ],
        [
            "a failed start with its reason",
            { kind: "failed", url: null, error: "the broker exited with code 1 before it was ready" },
            {
                url: null,
                liveStatus: "no suggestion broker: the broker exited with code 1 before it was ready",
                blockedStatus: "no suggestion broker: the broker exited with code 1 before it was ready",
                foreign: false,
            },
        ],
        [
            "a failed start without a reason",
            { kind: "failed", url: null, error: null },
            {
                url: null,
                liveStatus: "no suggestion broker: it could not be started",
                blockedStatus: "no suggestion broker: it could not be started",
                foreign: false,
            },
        ],
    ])("%s", (_name, info, expected) => {
        expect(brokerTarget(info)).toEqual(expected);
    });

    it("a rejected answer falls back to the given address", () => {
        expect(DEFAULT_BROKER_URL).toBe("ws://127.0.0.1:5099/ws");
        expect(brokerTarget(parseBrokerInfo({ kind: "bundled", url: "" }), "ws://127.0.0.1:6000/ws").url).toBe("ws://127.0.0.1:6000/ws");
    });
});
