import { describe, expect, it } from "vitest";
import { deferred, FakeDocument } from "../../test/support/fakeDom";
import { createCaptureControl, TOGGLE_DEDUP_MS } from "./captureControl";
import type { ToggleSource } from "./events";

const IDS = [
    "capture-state",
    "capture-state-label",
    "capture-state-detail",
    "capture-icon",
    "capture-toggle",
    "capture-toggle-label",
    "icon-pause",
    "icon-play",
    "capture-stop",
];

/**
 * A capture control over the fake header. Commands wait until the test settles them (`answer`),
 * so in-flight cases can be set up; the wall clock is the test's `clock.ms`.
 */
function harness(initialWire: unknown = { state: "running", failure: null }) {
    const doc = new FakeDocument(IDS);
    const commands: string[] = [];
    const pending: Array<ReturnType<typeof deferred>> = [];
    const logs: string[] = [];
    const notices: string[] = [];
    const events: string[] = [];
    const clock = { ms: 1_000_000 };
    const control = createCaptureControl({
        doc: doc.asDocument,
        invoke: (command) => {
            commands.push(command);
            const answer = deferred();
            pending.push(answer);
            return answer.promise;
        },
        dbg: (line) => logs.push(line),
        showNotice: (text, kind) => notices.push(`${kind}: ${text}`),
        clearNotice: (...kinds) => notices.push(`clear ${kinds.join(",")}`),
        showCloudFailure: (line) => notices.push(`cloud failed: ${line}`),
        session: () => ({ pause: () => events.push("session.pause"), resume: () => events.push("session.resume") }),
        refreshCaptureDependents: () => undefined,
        reloadHotkeySettings: () => events.push("reload hotkeys"),
        wipeSession: () => events.push("wipe"),
        sheetOpen: () => false,
        now: () => clock.ms,
    });
    control.lookUpElements();
    control.wireButtons();
    control.paintCaptureState(initialWire, "startup query");
    events.length = 0;
    notices.length = 0;
    /** Settles every command sent so far and lets their continuations run. */
    const answer = async (error?: string): Promise<void> => {
        for (const command of pending.splice(0)) {
            if (error === undefined) {
                command.resolve(null);
            } else {
                command.reject(error);
            }
        }
        await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { doc, control, commands, logs, notices, events, clock, answer };
}

describe("Pause/Go de-duplication", () => {
    it.each([
        ["global", 100, 1],
        ["window", 100, 1],
        ["tray", 249, 1],
        ["global", TOGGLE_DEDUP_MS, 2],
        ["window", -5_000, 2], // the wall clock went backwards: never a repeat
    ] as const)("two %s toggles %d ms apart send %d command(s)", async (source, gapMs, sent) => {
        const h = harness();
        void h.control.captureToggleRequested(source);
        await h.answer();
        h.control.paintCaptureState({ state: "paused" }, "event");
        h.clock.ms += gapMs;
        void h.control.captureToggleRequested(source);
        await h.answer();
        expect(h.commands).toEqual(["pause_capture", "resume_capture"].slice(0, sent));
        if (sent === 1) {
            expect(h.logs).toContain(`capture toggle ignored: ${source} repeat inside 250 ms`);
        }
    });

    it("button clicks never open the window, and a key right after a click is sent", async () => {
        const h = harness();
        h.doc.el("capture-toggle").click();
        await h.answer();
        h.control.paintCaptureState({ state: "paused" }, "event");
        h.clock.ms += 10;
        void h.control.captureToggleRequested("global");
        await h.answer();
        expect(h.commands).toEqual(["pause_capture", "resume_capture"]);
    });

    it("an ignored key does not restart the window: only a sent one does", async () => {
        const h = harness();
        void h.control.captureToggleRequested("global"); // sent at t
        await h.answer();
        h.control.paintCaptureState({ state: "paused" }, "event");
        h.clock.ms += 200;
        void h.control.captureToggleRequested("window"); // ignored, t + 200
        h.clock.ms += 100;
        void h.control.captureToggleRequested("tray"); // t + 300: outside the window of the sent one
        await h.answer();
        expect(h.commands).toEqual(["pause_capture", "resume_capture"]);
    });

    it("a key ignored for its state does not open the window either", async () => {
        const h = harness({ state: "idle" });
        void h.control.captureToggleRequested("global");
        expect(h.logs).toContain("capture toggle ignored: nothing to pause in state ready (global)");
        h.control.paintCaptureState({ state: "running" }, "event");
        h.clock.ms += 20;
        void h.control.captureToggleRequested("global");
        await h.answer();
        expect(h.commands).toEqual(["pause_capture"]);
    });
});

describe("Pause/Go in-flight guard and hand-off block", () => {
    it("a second click while the command is out sends nothing and says so; the button keeps its focus", async () => {
        const h = harness();
        const toggle = h.doc.el("capture-toggle");
        toggle.click();
        expect(toggle.getAttribute("aria-disabled")).toBe("true");
        // Not disabled: a disabled button would drop the keyboard focus it holds.
        expect(toggle.disabled).toBe(false);
        toggle.click();
        expect(h.logs).toContain("capture toggle ignored: the previous command is still in flight (button)");
        expect(h.notices).toEqual(["action: Still pausing — press again once it is done."]);
        await h.answer();
        expect(h.commands).toEqual(["pause_capture"]);
        expect(toggle.getAttribute("aria-disabled")).toBe("false");
        expect(h.events).toEqual(["session.pause"]);
        expect(h.logs).toContain("capture pause requested from button");
        expect(h.notices).toEqual(["action: Still pausing — press again once it is done.", "clear action"]);
    });

    it("a refused command leaves the session alone and shows its text", async () => {
        const h = harness({ state: "paused" });
        h.doc.el("capture-toggle").click();
        await h.answer("provider hand-off has not been acknowledged");
        expect(h.events).toEqual([]);
        expect(h.logs).toContain("resume_capture failed: provider hand-off has not been acknowledged");
        expect(h.notices).toEqual(["action: Could not resume: provider hand-off has not been acknowledged"]);
        expect(h.doc.el("capture-toggle").getAttribute("aria-disabled")).toBe("false");
    });

    it("while paused with a hand-off pending, keys and the tray do nothing; leaving pause lifts the block", async () => {
        const h = harness({ state: "paused" });
        h.control.blockForProviderHandoff();
        expect(h.doc.el("capture-toggle").getAttribute("aria-disabled")).toBe("true");
        for (const source of ["global", "window", "tray"] as ToggleSource[]) {
            h.clock.ms += 1_000;
            void h.control.captureToggleRequested(source);
        }
        expect(h.commands).toEqual([]);
        expect(h.logs).toContain("capture toggle ignored: the provider hand-off has not reconnected yet (tray)");
        h.control.paintCaptureState({ state: "paused" }, "event");
        expect(h.doc.el("capture-toggle").getAttribute("aria-disabled")).toBe("true");
        h.control.paintCaptureState({ state: "running" }, "event");
        expect(h.doc.el("capture-toggle").getAttribute("aria-disabled")).toBe("false");
        h.clock.ms += 1_000;
        void h.control.captureToggleRequested("global");
        await h.answer();
        expect(h.commands).toEqual(["pause_capture"]);
    });
});

describe("Stop", () => {
    it("one stop in flight; the tray sends it in any state, even before a session", async () => {
        const h = harness({ state: "idle" });
        void h.control.stopRequested("tray");
        expect(h.doc.el("capture-stop").disabled).toBe(true);
        h.doc.el("capture-stop").click();
        void h.control.stopRequested("tray");
        expect(h.logs).toContain("stop ignored: the previous stop is still in flight (tray)");
        await h.answer();
        expect(h.commands).toEqual(["stop_capture"]);
        expect(h.doc.el("capture-stop").disabled).toBe(false);
        expect(h.logs).toContain("stop requested from tray");
    });

    it("a toggle and a stop may be out at the same time; a failed stop shows its text", async () => {
        const h = harness();
        h.doc.el("capture-toggle").click();
        h.doc.el("capture-stop").click();
        expect(h.commands).toEqual(["pause_capture", "stop_capture"]);
        await h.answer("the session is shutting down");
        expect(h.notices).toContain("action: Could not stop: the session is shutting down");
        expect(h.logs).toContain("stop_capture failed: the session is shutting down");
    });
});

describe("painting a state", () => {
    it.each([
        ["listening", { state: "device-lost" }, ["reload hotkeys"], "capture: No microphone"],
        ["listening", { state: "device-lost", failure: "transcription" }, ["reload hotkeys"], "capture: Speech-to-text stopped, so"],
        ["listening", { state: "stopped" }, ["reload hotkeys", "wipe"], null],
        ["listening", { state: "idle" }, ["reload hotkeys"], null],
        ["paused", { state: "running" }, [], "clear capture"],
        ["listening", { state: "device-degraded" }, [], "capture: One audio source"],
        ["ready", { state: "checking-microphone" }, [], null],
    ] as const)("from %s, %j: %j, notice %s", (from, wire, events, notice) => {
        const initial = { listening: { state: "running" }, paused: { state: "paused" }, ready: { state: "idle" } }[from];
        const h = harness(initial);
        h.control.paintCaptureState(wire, "event");
        expect(h.events).toEqual(events);
        if (notice === null) {
            expect(h.notices).toEqual([]);
        } else {
            expect(h.notices).toHaveLength(1);
            expect(h.notices[0]!.startsWith(notice)).toBe(true);
        }
    });

    it("a failure notice survives a pause and goes with the next listening", () => {
        const h = harness({ state: "device-degraded", failure: "transcription" });
        h.control.paintCaptureState({ state: "paused" }, "event");
        expect(h.notices).toEqual([]);
        h.control.paintCaptureState({ state: "running" }, "event");
        expect(h.notices).toEqual(["clear capture"]);
    });

    it("a failed cloud exchange's line is shown while the session goes on; other payloads show none", () => {
        const h = harness();
        h.control.paintCaptureState(
            { state: "running", failure: null, cloudFailure: "connecting to 127.0.0.1:9: Connection refused" },
            "event",
        );
        expect(h.control.state).toBe("listening");
        expect(h.notices).toEqual(["cloud failed: connecting to 127.0.0.1:9: Connection refused", "clear capture"]);
        expect(h.events).toEqual([]);
        h.notices.length = 0;
        for (const cloudFailure of [undefined, null, "", 7]) {
            h.control.paintCaptureState({ state: "running", failure: null, cloudFailure }, "event");
        }
        expect(h.notices).toEqual(["clear capture", "clear capture", "clear capture", "clear capture"]);
    });

    it("an unrecognised payload is logged and changes nothing", () => {
        const h = harness({ state: "paused" });
        h.control.paintCaptureState({ state: 3 }, "event");
        h.control.paintCaptureState("started", "event");
        expect(h.control.state).toBe("paused");
        expect(h.doc.el("capture-state-label").textContent).toBe("Paused");
        expect(h.logs.slice(-2)).toEqual([
            'capture state ignored (event): unrecognised payload {"state":3}',
            'capture state ignored (event): unrecognised payload "started"',
        ]);
    });

    it("without the pill's markup the state, the commands and the notices still work", async () => {
        const h = harness();
        h.doc.remove("capture-icon");
        expect(h.control.lookUpElements()).toBe(false);
        expect(h.logs).toContain("capture indicator markup missing — the header will not update");
        h.control.paintCaptureState({ state: "device-lost" }, "event");
        expect(h.control.state).toBe("device-lost");
        expect(h.doc.el("capture-state-label").textContent).toBe("Listening");
        expect(h.notices).toHaveLength(1);
    });
});
