import { describe, expect, it } from "vitest";
import { deferred, FakeDocument } from "../../test/support/fakeDom";
import type { CaptureUiState } from "../ui/captureControlView";
import { readWindowMode, windowModeView } from "../ui/windowModeView";
import { createWindowModeControl } from "./windowMode";

type Reply = { ok: unknown } | { err: string };

/** A window-mode control whose commands answer when the test says so, in order. */
function harness(state: CaptureUiState = "listening", sheet = { open: false }) {
    const doc = new FakeDocument(["window-mode-toggle", "window-mode-label", "icon-hud", "icon-full"]);
    // As the markup has it: the toggle is hidden until start-up wires it.
    doc.el("window-mode-toggle").hidden = true;
    doc.add("consent", ["consent"]);
    const sent: string[] = [];
    const waiting: Array<ReturnType<typeof deferred>> = [];
    const logs: string[] = [];
    const capture = { state };
    const control = createWindowModeControl({
        doc: doc.asDocument,
        invoke: (command, args) => {
            sent.push(args === undefined ? command : `${command} ${JSON.stringify(args)}`);
            const reply = deferred();
            waiting.push(reply);
            return reply.promise;
        },
        dbg: (line) => logs.push(line),
        captureState: () => capture.state,
        sheetOpen: () => sheet.open,
    });
    const reply = async (...replies: Reply[]): Promise<void> => {
        for (const next of replies) {
            await new Promise((resolve) => setTimeout(resolve, 0));
            const command = waiting.shift()!;
            if ("ok" in next) {
                command.resolve(next.ok);
            } else {
                command.reject(next.err);
            }
        }
        await new Promise((resolve) => setTimeout(resolve, 0));
    };
    const painted = () => ({
        body: doc.body.getAttribute("data-window-mode"),
        label: doc.el("window-mode-label").textContent,
        aria: doc.el("window-mode-toggle").getAttribute("aria-label"),
        hudIcon: !doc.el("icon-hud").hidden,
        fullIcon: !doc.el("icon-full").hidden,
    });
    return { doc, control, sent, logs, capture, reply, painted };
}

describe("window mode view", () => {
    it.each([
        [{ mode: "hud" }, "hud"],
        [{ mode: "full" }, "full"],
        [{ mode: "compact" }, null],
        [{}, null],
        ["hud", null],
        [null, null],
    ] as const)("%j reads as %s", (payload, mode) => {
        expect(readWindowMode(payload)).toBe(mode);
    });

    it.each([
        ["a failed query", { err: "window_mode is not available in this build yet" }],
        ["an answer without a mode", { ok: { mode: "compact" } }],
    ] as const)("after %s the toggle is shown and the full layout is painted", async (_, answer) => {
        const h = harness();
        void h.control.wireAndLoad();
        await h.reply(answer as Reply);
        expect(h.doc.el("window-mode-toggle").hidden).toBe(false);
        expect(h.painted().body).toBe("full");
    });

    it("the toggle shows the other mode and paints both icons and texts", async () => {
        const h = harness();
        void h.control.wireAndLoad();
        await h.reply({ ok: { mode: "hud" } });
        expect(h.doc.el("window-mode-toggle").hidden).toBe(false);
        expect(h.painted()).toEqual({
            body: "hud",
            label: "Full",
            aria: "Back to the full window — this keeps the session running",
            hudIcon: false,
            fullIcon: true,
        });
        h.control.paintWindowMode("full");
        expect(h.painted()).toEqual({
            body: "full",
            label: "HUD",
            aria: "Switch to HUD mode — a compact window that stays on top",
            hudIcon: true,
            fullIcon: false,
        });
        expect(windowModeView("hud").showsTranscript).toBe(false);
    });

    it("a failed start-up query is logged and paints the full window", async () => {
        const h = harness();
        void h.control.wireAndLoad();
        await h.reply({ err: "there is no main window" });
        expect(h.logs).toEqual(["window_mode query failed: there is no main window"]);
        expect(h.painted().body).toBe("full");
    });
});

describe("switching", () => {
    it("one switch at a time: a second click and any other request join the one in flight", async () => {
        const h = harness();
        void h.control.wireAndLoad();
        await h.reply({ ok: { mode: "full" } });
        const toggle = h.doc.el("window-mode-toggle");
        toggle.click();
        // Not disabled: a disabled toggle would drop the keyboard focus it holds.
        expect(toggle.getAttribute("aria-disabled")).toBe("true");
        expect(toggle.disabled).toBe(false);
        toggle.click();
        const joined = h.control.requestWindowMode("full");
        await h.reply({ ok: { mode: "hud" } });
        await joined;
        expect(h.sent).toEqual(["window_mode", 'set_window_mode {"mode":"hud"}']);
        expect(h.painted().body).toBe("hud");
        expect(toggle.getAttribute("aria-disabled")).toBe("false");
    });

    it.each([
        ["the reply's mode", { ok: { mode: "hud" } }, [], "hud"],
        ["the requested mode when the reply has none", { ok: null }, [], "hud"],
        ["the re-read mode after a failure", { err: "the window step failed" }, [{ ok: { mode: "hud" } }], "hud"],
        ["the current mode when the re-read has none", { err: "no" }, [{ ok: { mode: "tiny" } }], "full"],
        ["the current mode when the re-read fails too", { err: "no" }, [{ err: "still no" }], "full"],
    ] as const)("a switch to hud paints %s", async (_what, first, rest, mode) => {
        const h = harness();
        const done = h.control.requestWindowMode("hud");
        await h.reply(first as Reply, ...(rest as readonly Reply[]));
        await done;
        expect(h.painted().body).toBe(mode);
        expect(h.doc.el("window-mode-toggle").getAttribute("aria-disabled")).toBe("false");
        if ("err" in first) {
            expect(h.logs).toEqual([`set_window_mode failed: ${first.err}`]);
            expect(h.sent).toEqual(['set_window_mode {"mode":"hud"}', "window_mode"]);
        }
    });

    it("the HUD is never asked for while a consent dialog is shown; the full window is", async () => {
        const h = harness();
        h.doc.el("consent").classList.add("visible");
        await h.control.requestWindowMode("hud");
        expect(h.sent).toEqual([]);
        h.control.paintWindowMode("hud");
        const back = h.control.returnToFullWindow();
        await h.reply({ ok: { mode: "full" } });
        await back;
        expect(h.sent).toEqual(['set_window_mode {"mode":"full"}']);
    });

    it("returning to the full window waits for a switch in flight first", async () => {
        const h = harness();
        const toHud = h.control.requestWindowMode("hud");
        const back = h.control.returnToFullWindow();
        await h.reply({ ok: { mode: "hud" } }, { ok: { mode: "full" } });
        await Promise.all([toHud, back]);
        expect(h.sent).toEqual(['set_window_mode {"mode":"hud"}', 'set_window_mode {"mode":"full"}']);
        expect(h.painted().body).toBe("full");
    });

    it.each([
        ["ready", false],
        ["ended", false],
        ["device-lost", false],
        ["transcription-lost", false],
        ["paused", true],
        ["listening", true],
        ["transcription-degraded", true],
    ] as const)("the mode key in %s switches: %s", (state, switches) => {
        const h = harness(state);
        h.control.windowModeKeyPressed("global");
        if (switches) {
            expect(h.logs).toEqual(["window mode hud requested from global"]);
            expect(h.sent).toEqual(['set_window_mode {"mode":"hud"}']);
        } else {
            expect(h.logs).toEqual(["window mode key ignored: no session is running (global)"]);
            expect(h.sent).toEqual([]);
        }
    });

    // Where the keyboard focus is once a switch is over: a control still shown keeps it; from the
    // body or a control the new mode hides, the toggle takes it, unless the settings sheet is open.
    it.each([
        ["the body", "body", false, "window-mode-toggle"],
        ["a control the HUD hides", "provider-chip", false, "window-mode-toggle"],
        ["a control the HUD shows", "capture-toggle", false, "capture-toggle"],
        ["the body with the settings sheet open", "body", true, "body"],
    ] as const)("from %s (%s, sheet open: %s) the focus ends on %s", async (_what, from, sheetOpen, to) => {
        const h = harness("listening", { open: sheetOpen });
        h.doc.el("window-mode-toggle").hidden = false;
        h.doc.add("provider-chip");
        h.doc.add("capture-toggle");
        if (from !== "body") {
            h.doc.el(from).focus();
        }
        const done = h.control.requestWindowMode("hud");
        if (from === "provider-chip") {
            h.doc.el(from).hidden = true; // as the HUD's stylesheet leaves it
        }
        await h.reply({ ok: { mode: "hud" } });
        await done;
        expect(h.doc.activeElement.id).toBe(to);
    });
});
