// The page's listening cycle in Debian's chromium: the built page under the window's policy, a
// fake bridge standing in for a native side that keeps its capture state, and a scripted broker
// on 127.0.0.1. Consent, the cloud choice, the start, a live session with a streamed suggestion,
// Stop and the wipe; a failed start; a reload over a running and over a paused session.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { startFakeBroker, type FakeBroker } from "./support/fakeBrokerServer";
import { idleNativeHandlers, sttSettingsPayload, type CommandHandler, type FakeBridge } from "./support/fakeBridge";
import { BROKER_NOT_ANSWERING_NOTICE, BROKER_NOT_ANSWERING_STATUS, CLOUD_DISCLOSURE, ON_DEVICE_DISCLOSURE } from "../src/shell/sessionLoop";

// A loaded machine runs several browsers at once: every wait gets room.
const POLL = { timeout: 15_000 };

let broker: FakeBroker;

const testBed = useBrowserTestBed();

beforeAll(async () => {
    broker = await startFakeBroker();
}, 60_000);

afterAll(async () => {
    await broker?.close();
});

interface NativeOptions {
    wire?: string;
    cloudAvailable?: boolean;
    startError?: string | null;
    handoffGeneration?: number | null;
    /** The engine the transcription payload names for the running session. */
    runningEngine?: "whisper" | "cloud" | null;
    /** What `broker_url` answers at each call; the scripted broker without a proof key by default. */
    brokerUrl?: () => string;
    /** While true, `broker_url` does not answer (a new broker is starting). */
    brokerUrlHeld?: () => boolean;
}

/**
 * A native side with a capture state of its own: start, pause, resume and stop change it and
 * publish it as "capture-state" right after answering, as the application does.
 */
function nativeSide(options: NativeOptions = {}) {
    const native = {
        wire: options.wire ?? "idle",
        startError: options.startError ?? null,
        handoffGeneration: options.handoffGeneration ?? null,
        bridge: null as FakeBridge | null,
    };
    const publish = (wire: string): void => {
        native.wire = wire;
        setTimeout(() => void native.bridge?.emit("capture-state", { state: wire, failure: null }).catch(() => undefined), 0);
    };
    const handlers: Record<string, CommandHandler> = {
        ...idleNativeHandlers(),
        broker_url: async () => {
            while (options.brokerUrlHeld?.() === true) {
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
            return { kind: "bundled", url: options.brokerUrl?.() ?? broker.url, error: null };
        },
        capture_state: () => ({ state: native.wire, failure: null }),
        provider_status: () => ({
            activeProvider: "mock",
            activeDisplayName: "Offline Mock",
            activeExternalData: false,
            handoffGeneration: native.handoffGeneration,
            providers: [],
        }),
        cloud_stt_available: () => options.cloudAvailable ?? false,
        load_stt_settings: () => sttSettingsPayload({ runningEngine: options.runningEngine ?? null }),
        set_cloud_stt_consent: () => null,
        complete_provider_handoff: () => {
            native.handoffGeneration = null;
            return null;
        },
        start_capture: () => {
            if (native.startError !== null) {
                throw new Error(native.startError);
            }
            if (native.wire === "idle" || native.wire === "stopped") {
                publish("running");
            }
            return null;
        },
        pause_capture: () => void publish("paused"),
        resume_capture: () => void publish("running"),
        stop_capture: () => void publish("stopped"),
    };
    return { native, handlers };
}

async function openPage(options: NativeOptions = {}): Promise<{
    page: Page;
    bridge: FakeBridge;
    native: ReturnType<typeof nativeSide>["native"];
    errors: string[];
}> {
    const { native, handlers } = nativeSide(options);
    const opened = await newBridgedPage(testBed.browser, handlers, { viewport: { width: 1280, height: 800 } });
    native.bridge = opened.bridge;
    await opened.page.goto(`${testBed.server.origin}/index.html`);
    return { ...opened, native };
}

const commands = (bridge: FakeBridge): string[] =>
    bridge.calls.map((call) => call.command).filter((command) => command !== "log_from_webview" && command !== "native_clock_sample");

const segment = (speaker: "user" | "other", text: string, atMs: number) => ({
    speaker,
    text,
    tStartMs: atMs,
    tEndMs: atMs + 1_200,
    isFinal: true,
    timing: { segmentToken: atMs, vadFlushMonotonicNs: 1, sttStartedMonotonicNs: 2, sttFinalMonotonicNs: 3 },
});

async function consentVisible(page: Page, id = "consent"): Promise<boolean> {
    return page
        .locator(`#${id}`)
        .evaluate((element) => element.classList.contains("visible") && getComputedStyle(element).display !== "none");
}

describe("the listening cycle", () => {
    it("consent, start, a live session with a streamed suggestion, Stop, the wipe and consent again", async () => {
        const { page, bridge, errors } = await openPage();
        broker.script = { deltas: ["To reset it, ", "open Settings, ", "then Security."], deltaGapMs: 60 };
        const socketsBefore = broker.opened();

        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        expect(await page.locator("#status").textContent()).toBe("Disconnected · awaiting consent");
        expect(await page.locator("#consent-title").textContent()).toBe("Start listening?");
        // The microphone choice has the focus; Tab stays inside the dialog and its header buttons.
        expect(await page.locator("#audio-device-form").isVisible()).toBe(true);
        await expect.poll(() => page.evaluate(() => document.activeElement?.id), POLL).toBe("audio-input-device");
        await page.keyboard.press("Shift+Tab");
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("kb-open");
        await page.keyboard.press("Tab");
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("audio-input-device");
        await screenshot(page, "session_loop_consent");
        // The HUD is not offered while consent is asked.
        await bridge.emit("tray-action", { action: "window-mode" });
        expect(commands(bridge)).not.toContain("set_window_mode");

        // Started by keyboard: the focus goes on to Pause once the session shows it.
        await page.locator("#consent-start").focus();
        await page.keyboard.press("Enter");
        await bridge.waitForLog("capture state: listening (event)");
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        await expect.poll(() => page.evaluate(() => document.activeElement?.id), POLL).toBe("capture-toggle");
        expect(await consentVisible(page)).toBe(false);
        expect(await consentVisible(page, "cloud-consent")).toBe(false);
        const order = commands(bridge);
        expect(order).not.toContain("set_cloud_stt_consent");
        expect(order.indexOf("cloud_stt_available")).toBeLessThan(order.indexOf("start_capture"));
        expect(order.lastIndexOf("load_hotkey_settings")).toBeGreaterThan(order.indexOf("start_capture"));
        expect(await page.locator("#status").textContent()).toBe("Connected · Offline Mock · on-device only");
        expect(await page.locator("#capture-state-label").textContent()).toBe("Listening");
        expect(await page.locator("#capture-toggle").isVisible()).toBe(true);
        expect(await page.locator("#capture-stop").isVisible()).toBe(true);
        expect(broker.opened()).toBe(socketsBefore + 1);
        const start = await broker.waitForFrame((frame) => frame["type"] === "start");
        expect(start).toEqual({ type: "start", tenant: "native", playbook: "support", consent: true });

        await bridge.emit("transcript-segment", segment("other", "how do i reset my password", 1_000));
        await expect.poll(() => page.locator("#heard .heard-line").count(), POLL).toBe(1);
        expect(await page.locator("#heard .heard-line .hl-who").textContent()).toBe("Them");
        await expect.poll(() => page.locator("#current").textContent(), POLL).toContain("then Security.");
        await bridge.waitForLog("suggestion rendered: [answer] To reset it, open Settings, then Security.");
        const request = await broker.waitForFrame((frame) => typeof frame["request"] === "object");
        expect(JSON.stringify(request)).toContain("how do i reset my password");
        await screenshot(page, "session_loop_live");

        // Pause and resume go through the native side; the pill follows its published state.
        await page.click("#capture-toggle");
        await bridge.waitForLog("capture state: paused (event)");
        expect(await page.locator("#capture-toggle-label").textContent()).toBe("Go");
        await bridge.emit("transcript-segment", segment("other", "are you still there", 4_000));
        await bridge.waitForLog("segment ignored: session is paused");
        await page.click("#capture-toggle");
        await bridge.waitForLog("capture state: listening (event)");
        await expect.poll(() => page.locator("#capture-toggle-label").textContent(), POLL).toBe("Pause");

        const closedBefore = broker.closed();
        await page.click("#capture-stop");
        await bridge.waitForLog("stop requested from button");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        expect(await page.locator("#capture-state-label").textContent()).toBe("Ended");
        expect(await page.locator("#heard .heard-line").count()).toBe(0);
        expect(await page.locator("#history li").count()).toBe(0);
        expect(await page.locator("#current").textContent()).toBe("Waiting for the conversation…");
        await expect.poll(() => broker.closed(), POLL).toBe(closedBefore + 1);
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        // The next cycle asks again.
        expect(await page.locator("#status").textContent()).toBe("Disconnected · awaiting consent");
        await bridge.emit("transcript-segment", segment("other", "hello again", 9_000));
        await bridge.waitForLog("segment ignored: session is awaiting_consent");
        await screenshot(page, "session_loop_after_stop");
        expect(errors).toEqual([]);
        await page.close();
    });

    it("a broker socket that closes during a session is opened again, and the next moment gets a suggestion", async () => {
        const { page, bridge, errors } = await openPage();
        broker.script = { deltas: ["Open Settings, ", "then Security."], deltaGapMs: 20 };
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        const socketsBefore = broker.opened();

        broker.dropSockets();
        await bridge.waitForLog("broker lost: the broker connection closed");
        await bridge.waitForLog("broker reconnected after 1 attempt");
        expect(broker.opened()).toBe(socketsBefore + 1);
        const restarted = broker.frames.filter((entry) => entry.socket === socketsBefore + 1 && entry.frame["type"] === "start");
        expect(restarted.map((entry) => entry.frame)).toEqual([{ type: "start", tenant: "native", playbook: "support", consent: true }]);
        await expect.poll(() => page.locator("#status").textContent(), POLL).toBe("Connected · Offline Mock · on-device only");
        expect(await page.locator("#notice").textContent()).not.toContain("Suggestions unavailable");

        await bridge.emit("transcript-segment", segment("other", "how do i reset my password", 1_000));
        await bridge.waitForLog("suggestion rendered: [answer] Open Settings, then Security.");
        // This session's sockets: the one that closed and the one opened again.
        const asked = broker.frames.filter((entry) => entry.socket >= socketsBefore && typeof entry.frame["request"] === "object");
        expect(asked.map((entry) => entry.socket)).toEqual([socketsBefore + 1]);
        await screenshot(page, "session_loop_broker_reconnected");
        await page.click("#capture-stop");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        expect(errors).toEqual([]);
        await page.close();
    });

    it("the reconnect asks where the broker is before each try and follows it to a new address", async () => {
        const replacement = await startFakeBroker();
        let address = broker.url;
        const { page, bridge, errors } = await openPage({ brokerUrl: () => address });
        broker.script = {};
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        const socketsBefore = broker.opened();
        // The old broker is gone for good: its address refuses sessions, the new one answers.
        broker.script = { startError: "gone" };
        address = replacement.url;
        broker.dropSockets();
        await bridge.waitForLog("broker reconnected after 1 attempt");
        expect(broker.opened()).toBe(socketsBefore);
        expect(replacement.opened()).toBe(1);
        await bridge.emit("transcript-segment", segment("other", "how do i reset my password", 1_000));
        await bridge.waitForLog("suggestion rendered: [answer] To reset it, open Settings, then Security.");
        await page.click("#capture-stop");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        broker.script = {};
        expect(errors).toEqual([]);
        await page.close();
        await replacement.close();
    });

    it("a reconnect ends with its session, and a loss in the next session reconnects while the last one's still waits", async () => {
        const { page, bridge, errors } = await openPage();
        broker.script = {};
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        // Lost, and every try refused: the reconnect keeps waiting longer between tries.
        broker.script = { startError: "not now" };
        broker.dropSockets();
        await bridge.waitForLog("broker lost: the broker connection closed");
        await expect.poll(() => bridge.logs.filter((line) => line.includes("broker reconnect failed")).length, POLL).toBe(3);
        await page.click("#capture-stop");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        broker.script = {};

        // The next session starts while the last one's reconnect sleeps before its fourth try
        // (5 s), and loses its broker too: it gets a reconnect of its own.
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await expect.poll(() => page.locator("#status").textContent(), POLL).toBe("Connected · Offline Mock · on-device only");
        const socketsBefore = broker.opened();
        broker.dropSockets();
        await expect.poll(() => broker.opened(), { timeout: 2_500 }).toBe(socketsBefore + 1);
        await bridge.waitForLog("broker reconnected after 1 attempt");
        await page.click("#capture-stop");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");

        // The ended sessions' reconnects try nothing more.
        const socketsAfter = broker.opened();
        await new Promise((resolve) => setTimeout(resolve, 6_000));
        expect(broker.opened()).toBe(socketsAfter);
        expect(errors).toEqual([]);
        await page.close();
    });

    it("a bundled broker must prove itself with the key of its address's fragment; one that does not hears nothing", async () => {
        const proofKey = "00112233445566778899aabbccddeeff";
        const { page, bridge, errors } = await openPage({ brokerUrl: () => `${broker.url}#proof=${proofKey}` });
        broker.script = { proofKey };
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        const socketsBefore = broker.opened();
        const start = broker.frames.filter((entry) => entry.socket === socketsBefore && entry.frame["type"] === "start");
        expect(start.length).toBe(1);
        expect(start[0]!.frame).toEqual({
            type: "start",
            tenant: "native",
            playbook: "support",
            consent: true,
            nonce: expect.stringMatching(/^[0-9a-f]{32}$/),
        });

        // Whoever answers on that address now does not hold the key: a wrong proof, then none.
        for (const [script, tries] of [
            [{ proofKey: "ffeeddccbbaa99887766554433221100" }, 1],
            [{ proofKey: null }, 2],
        ] as const) {
            broker.script = script;
            if (tries === 1) {
                broker.dropSockets();
            }
            await expect
                .poll(
                    () =>
                        bridge.logs.filter((line) =>
                            line.includes(
                                "broker reconnect failed: broker rejected session: the broker did not prove that the app started it",
                            ),
                        ).length,
                    POLL,
                )
                .toBeGreaterThanOrEqual(tries);
        }
        await bridge.emit("transcript-segment", segment("other", "how do i reset my password", 1_000));
        await new Promise((resolve) => setTimeout(resolve, 1_500));
        const unproven = broker.frames.filter((entry) => entry.socket > socketsBefore);
        expect(unproven.length).toBeGreaterThanOrEqual(2);
        expect(unproven.every((entry) => entry.frame["type"] === "start")).toBe(true);
        expect(await page.locator("#status").textContent()).toContain("Disconnected");
        expect(bridge.logs.filter((line) => line.includes("suggestion rendered")).length).toBe(0);
        await screenshot(page, "session_loop_unproven_broker");

        // Its key again: the session goes on.
        broker.script = { proofKey };
        await bridge.waitForLog("broker reconnected after");
        await bridge.emit("transcript-segment", segment("other", "how do i change my email", 20_000));
        await bridge.waitForLog("suggestion rendered: [answer] To reset it, open Settings, then Security.");
        await page.click("#capture-stop");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        broker.script = {};
        expect(errors).toEqual([]);
        await page.close();
    });

    it("the consent dialog's Tab cycle takes in the settings buttons; a sheet over it is the only trap until it closes", async () => {
        const { page, bridge, native } = await openPage();
        const focused = (): Promise<string> => page.evaluate(() => document.activeElement?.id ?? "");
        // What a click at the element's centre would reach: the element itself, not a backdrop.
        const onTop = (id: string): Promise<boolean> =>
            page.evaluate((target) => {
                const box = document.getElementById(target)!.getBoundingClientRect();
                return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest(`#${target}`) !== null;
            }, id);
        // WebKitGTK reports Shift+Tab with the key "Unidentified" and the code "Tab".
        const webkitShiftTab = (): Promise<void> =>
            page.evaluate(() => {
                const init = { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true };
                document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", init));
            });
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await expect.poll(focused, POLL).toBe("audio-input-device");
        await expect.poll(() => page.locator("#consent-start").isEnabled(), POLL).toBe(true);
        const cycle = [
            "audio-output-device",
            "headset-mode",
            "microphone-check",
            "consent-start",
            "provider-chip",
            "stt-model-chip",
            "hotkey-chip",
            "kb-open",
            "audio-input-device",
        ];
        const forwards: string[] = [];
        for (let press = 0; press < cycle.length; press += 1) {
            await page.keyboard.press("Tab");
            forwards.push(await focused());
        }
        expect(forwards).toEqual(cycle);
        const backwards: string[] = [];
        for (let press = 0; press < cycle.length; press += 1) {
            await webkitShiftTab();
            backwards.push(await focused());
        }
        expect(backwards).toEqual([...cycle.slice(0, -1).reverse(), "audio-input-device"]);
        for (const id of ["provider-chip", "stt-model-chip", "hotkey-chip", "kb-open"]) {
            expect(await onTop(id), id).toBe(true);
        }

        // Return on a header button opens the sheet over the dialog; its trap alone holds the keys.
        await webkitShiftTab();
        expect(await focused()).toBe("kb-open");
        await page.keyboard.press("Enter");
        await expect.poll(() => page.locator("#kb-settings-sources").isVisible(), POLL).toBe(true);
        expect(await focused()).toBe("kb-settings-sources-title");
        await webkitShiftTab();
        expect(await focused()).toBe("kb-settings-close");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("kb-settings-add");
        await screenshot(page, "session_loop_sheet_over_consent");
        await page.keyboard.press("Escape");
        expect(await focused()).toBe("kb-open");

        // A session that ends under the open sheet: the dialog comes back behind it, the focus
        // stays in the sheet, and Close hands it to its button, above the dialog's backdrop.
        await page.click("#consent-start");
        await bridge.waitForLog("status: live");
        await page.click("#hotkey-chip");
        expect(await focused()).toBe("hotkey-settings-title");
        native.wire = "stopped";
        await bridge.emit("capture-state", { state: "stopped", failure: null });
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await expect.poll(() => page.locator("#consent-start").isEnabled(), POLL).toBe(true);
        expect(await page.evaluate(() => document.getElementById("kb-settings")!.contains(document.activeElement))).toBe(true);
        // From the heading to the first shortcut box, then on to the next as the browser moves it.
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("hotkey-pause-input");
        await page.keyboard.press("Escape");
        expect(await focused()).toBe("hotkey-chip");
        expect(await onTop("hotkey-chip")).toBe(true);
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("kb-open");
        await page.close();
    });

    it("a rejected start shows the native text, sends stop_capture and asks again with the notice in the dialog", async () => {
        const { page, bridge, native } = await openPage({ cloudAvailable: true, startError: "no microphone could be opened" });
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");

        // Cloud transcription is configured: the second dialog, its preselected choice changed to cloud.
        await expect.poll(() => consentVisible(page, "cloud-consent"), POLL).toBe(true);
        expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe("on-device");
        await page.check('input[name="stt-target"][value="cloud"]');
        await page.click("#cloud-consent-confirm");
        await bridge.waitForLog("cloud STT choice: CLOUD (full audio leaves the device)");

        await bridge.waitForLog("session start failed at the capture stage");
        await expect.poll(() => commands(bridge).includes("stop_capture"), POLL).toBe(true);
        const order = commands(bridge);
        const consentCall = bridge.calls.find((call) => call.command === "set_cloud_stt_consent");
        expect(consentCall?.args).toEqual({ enabled: true });
        expect(order.indexOf("set_cloud_stt_consent")).toBeLessThan(order.indexOf("start_capture"));
        expect(order.indexOf("start_capture")).toBeLessThan(order.indexOf("stop_capture"));
        expect(await page.locator("#status").textContent()).toBe("Disconnected · awaiting consent");

        // The stop's "stopped" wipes nothing; the next cycle's dialog carries the notice.
        await bridge.waitForLog("capture state: ended (event)");
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        expect(await page.locator("#consent-notice-text").textContent()).toBe("Listening did not start: no microphone could be opened");
        expect(await page.locator("#consent-notice").isVisible()).toBe(true);
        expect(bridge.logs).not.toContain("session ended: buffer wiped, broker socket closed, consent needed again");
        await screenshot(page, "session_loop_failed_start");

        // The footer never claimed the cloud for the start that failed.
        expect(await page.locator(".foot-note").textContent()).toBe(ON_DEVICE_DISCLOSURE);

        // Each cycle asks afresh with on-device chosen; this time the start works and clears nothing but the capture notice.
        native.startError = null;
        await page.click("#consent-start");
        await expect.poll(() => consentVisible(page, "cloud-consent"), POLL).toBe(true);
        expect(await page.locator('input[name="stt-target"]:checked').getAttribute("value")).toBe("on-device");
        await page.check('input[name="stt-target"][value="cloud"]');
        await page.click("#cloud-consent-confirm");
        await bridge.waitForLog("capture state: listening (event)");
        await expect.poll(() => page.locator("#notice").isVisible(), POLL).toBe(false);
        expect(await page.locator(".foot-note").textContent()).toBe(
            "Cloud transcription · both speakers' audio is sent to the transcription service for this session · only redacted snippets are sent for suggestions",
        );

        // A failed cloud exchange is said on the status line; the session goes on.
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        await bridge.emit("capture-state", {
            state: "running",
            failure: null,
            cloudFailure: "connecting to 127.0.0.1:9: Connection refused",
        });
        await expect
            .poll(() => page.locator("#status").textContent(), POLL)
            .toBe("Connected · Cloud transcription failed: connecting to 127.0.0.1:9: Connection refused");
        expect(await page.locator("#capture-state-label").textContent()).toBe("Listening");
        await screenshot(page, "session_loop_cloud_failure");

        await page.click("#capture-stop");
        await bridge.waitForLog("session ended: buffer wiped, broker socket closed, consent needed again");
        expect(await page.locator(".foot-note").textContent()).toBe(ON_DEVICE_DISCLOSURE);

        // The next session's dialog again starts on-device, though the cloud served the last one.
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await expect.poll(() => consentVisible(page, "cloud-consent"), POLL).toBe(true);
        expect(await page.locator('input[name="stt-target"]:checked').getAttribute("value")).toBe("on-device");
        await page.close();
    });

    it.each(["its handshake", "broker_url"] as const)(
        "a session whose broker does not answer (%s) goes on listening, says so, and goes live once it answers",
        async (what) => {
            let held = false;
            const { page, bridge } = await openPage({ brokerUrlHeld: () => held });
            await expect.poll(() => consentVisible(page), POLL).toBe(true);
            if (what === "broker_url") {
                held = true;
            } else {
                broker.script = { startDelayMs: 60_000 };
            }
            await page.click("#consent-start");
            await bridge.waitForLog("broker not answering: the native side restarts it", 20_000);
            expect(await page.locator("#status").textContent()).toBe(`Connecting… · ${BROKER_NOT_ANSWERING_STATUS}`);
            await expect.poll(() => page.locator("#notice-text").textContent(), POLL).toBe(BROKER_NOT_ANSWERING_NOTICE);
            // The session is live meanwhile: what is said is shown.
            await bridge.emit("transcript-segment", segment("other", "how do I reset my password?", 1_000));
            await expect.poll(() => page.locator("#heard .heard-line").count(), POLL).toBe(1);
            await screenshot(page, `session_loop_broker_not_answering_${what === "broker_url" ? "url" : "handshake"}`);

            broker.script = {};
            held = false;
            await bridge.waitForLog("broker reconnected after", 30_000);
            await expect.poll(() => page.locator("#status").textContent(), POLL).toMatch(/^Connected/);
            expect(await page.locator("#notice").isHidden()).toBe(true);
            expect(commands(bridge)).not.toContain("stop_capture");
            await page.close();
        },
    );

    it("a refused broker session is a connection failure; stop_capture follows", async () => {
        broker.script = { startError: "tenant is not allowed" };
        const { page, bridge } = await openPage();
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("session start failed at the connection stage");
        await expect.poll(() => commands(bridge).includes("stop_capture"), POLL).toBe(true);
        await expect
            .poll(() => page.locator("#consent-notice-text").textContent(), POLL)
            .toBe("Connection failed: broker rejected session: tenant is not allowed");
        broker.script = {};
        await page.close();
    });
});

describe("a reload during a session", () => {
    it("over a running session: no consent dialog, the reconnect, segments before it dropped, the old transcript gone", async () => {
        const { page, bridge } = await openPage();
        await expect.poll(() => consentVisible(page), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("status: live");
        await bridge.emit("transcript-segment", segment("user", "let me check that for you", 1_000));
        await expect.poll(() => page.locator("#heard .heard-line").count(), POLL).toBe(1);

        broker.script = { startDelayMs: 1_500 };
        const startsBefore = bridge.calls.filter((call) => call.command === "start_capture").length;
        bridge.logs.length = 0;
        await page.reload();
        await bridge.waitForLog("resuming an already-running session after a reload (listening)");
        await expect.poll(() => page.locator("#status").textContent(), POLL).toBe("Connecting…");
        // The broker holds its answer: a segment now finds no consented session.
        await bridge.waitForLog("broker target:");
        await expect.poll(() => bridge.listens.filter((event) => event === "tray-action").length, POLL).toBe(2);
        await bridge.emit("transcript-segment", segment("other", "hello are you there", 5_000));
        await bridge.waitForLog("segment ignored: session is awaiting_consent");
        await bridge.waitForLog("status: live · Offline Mock · on-device only");
        expect(bridge.calls.filter((call) => call.command === "start_capture").length).toBe(startsBefore + 1);
        expect(await consentVisible(page)).toBe(false);
        expect(bridge.logs.some((line) => line.includes("awaiting consent"))).toBe(false);
        expect(await page.locator("#heard .heard-line").count()).toBe(0);
        await bridge.emit("transcript-segment", segment("other", "ok go ahead", 7_000));
        await expect.poll(() => page.locator("#heard .heard-line").count(), POLL).toBe(1);
        await screenshot(page, "session_loop_reloaded");
        broker.script = {};
        await page.close();
    });

    it("over a session transcribed in the cloud: the privacy line still says where the audio goes", async () => {
        for (const [runningEngine, line] of [
            ["cloud", CLOUD_DISCLOSURE],
            ["whisper", ON_DEVICE_DISCLOSURE],
        ] as const) {
            const { page, bridge } = await openPage({ wire: "running", runningEngine });
            await bridge.waitForLog("status: live");
            expect(await page.locator(".foot-note").textContent(), runningEngine).toBe(line);
            if (runningEngine === "cloud") {
                await screenshot(page, "session_loop_reloaded_cloud");
            }
            await page.close();
        }
    });

    it("over a paused session: the pending hand-off is acknowledged after the reconnect and the session stays paused", async () => {
        const { page, bridge } = await openPage({ wire: "paused", handoffGeneration: 7 });
        await bridge.waitForLog("resuming an already-running session after a reload (paused)");
        await bridge.waitForLog("status: live");
        const handoff = bridge.calls.find((call) => call.command === "complete_provider_handoff");
        expect(handoff?.args).toEqual({ handoffGeneration: 7 });
        const order = commands(bridge);
        expect(order.indexOf("start_capture")).toBeLessThan(order.indexOf("complete_provider_handoff"));
        expect(await consentVisible(page)).toBe(false);
        expect(await page.locator("#capture-toggle-label").textContent()).toBe("Go");
        await bridge.emit("transcript-segment", segment("other", "still paused", 1_000));
        await bridge.waitForLog("segment ignored: session is paused");
        await page.close();
    });
});
