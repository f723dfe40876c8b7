import { describe, expect, it } from "vitest";
import { resolveBrokerTarget, resolvePlaybookId } from "./resolve";

const answering = (answers: Record<string, unknown>) => async (command: string) => {
    if (!(command in answers)) {
        throw `${command} is not available in this build yet`;
    }
    const answer = answers[command];
    if (answer instanceof Error) {
        throw answer.message;
    }
    return answer;
};

describe("playbook of the window", () => {
    it.each([
        ["?playbook=manager", "support", "manager"],
        ["?playbook=Manager", "hud", "hud"],
        ["?playbook=", "manager", "manager"],
        ["?playbook=constructor", undefined, "support"],
        ["", "nonsense", "support"],
        ["", new Error("no state"), "support"],
    ] as const)("query %j with selected_playbook %j gives %s", async (query, selected, expected) => {
        const warnings: string[] = [];
        const answers = selected === undefined ? {} : { selected_playbook: selected };
        const id = await resolvePlaybookId(new URLSearchParams(query), answering(answers), (w) => warnings.push(w));
        expect(id).toBe(expected);
        expect(warnings.length).toBe(expected === "support" ? 1 : 0);
    });
});

describe("broker target of the window", () => {
    it.each([
        [
            "?broker=ws://127.0.0.1:4000/ws",
            new Error("never asked"),
            { url: "ws://127.0.0.1:4000/ws", liveStatus: "live", blockedStatus: null, foreign: false },
        ],
        [
            "?broker=",
            { kind: "bundled", url: "ws://127.0.0.1:6001/ws", error: null },
            { url: "ws://127.0.0.1:6001/ws", liveStatus: "live", blockedStatus: null, foreign: false },
        ],
        [
            "",
            { kind: "bundled", url: "", error: null },
            { url: "ws://127.0.0.1:5099/ws", liveStatus: "live", blockedStatus: null, foreign: false },
        ],
        [
            "",
            new Error("broker_url is not available in this build yet"),
            { url: "ws://127.0.0.1:5099/ws", liveStatus: "live", blockedStatus: null, foreign: false },
        ],
        [
            "",
            { kind: "failed", url: null, error: null },
            {
                url: null,
                liveStatus: "no suggestion broker: it could not be started",
                blockedStatus: "no suggestion broker: it could not be started",
                foreign: false,
            },
        ],
        [
            "",
            { kind: "external", url: "ws://127.0.0.1:7000/ws", error: null },
            {
                url: "ws://127.0.0.1:7000/ws",
                liveStatus: "live — using an external broker at ws://127.0.0.1:7000/ws",
                blockedStatus: null,
                foreign: true,
            },
        ],
    ] as const)("query %j, broker_url %j", async (query, answer, expected) => {
        const target = await resolveBrokerTarget(new URLSearchParams(query), answering({ broker_url: answer }), () => undefined);
        expect(target).toEqual(expected);
    });
});
