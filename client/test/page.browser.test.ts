// The built page in Debian's chromium under the window's policy: the desktop entry with a fake
// bridge, the browser demo entry with a local event stream, and the three layouts.
import type { ServerResponse } from "node:http";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { collectPageErrors, screenshot } from "./support/browser";
import { newBridgedPage, STARTUP_READY } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { idleNativeHandlers, type FakeBridge } from "./support/fakeBridge";

let demoStream: (response: ServerResponse) => void = (response) => response.end();

const testBed = useBrowserTestBed({
    "/events": (_request, response) => {
        response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
        demoStream(response);
    },
});

async function openDesktopPage(
    viewport: { width: number; height: number },
    handlers = idleNativeHandlers(),
    query = "",
): Promise<{ page: Page; bridge: FakeBridge; errors: string[] }> {
    const opened = await newBridgedPage(testBed.browser, handlers, { viewport });
    await opened.page.goto(`${testBed.server.origin}/index.html${query}`);
    await opened.bridge.waitForLog(STARTUP_READY);
    return opened;
}

interface Box {
    readonly x: number;
    readonly y: number;
    readonly width: number;
    readonly height: number;
}

async function box(page: Page, selector: string): Promise<Box> {
    const found = await page.locator(selector).boundingBox();
    if (found === null) {
        throw new Error(`${selector} has no layout box`);
    }
    return found;
}

async function displayOf(page: Page, selector: string): Promise<string> {
    return page.locator(selector).evaluate((element) => getComputedStyle(element).display);
}

describe("desktop entry with the fake bridge", () => {
    it("starts up in the fixed order: each listener before the state it follows", async () => {
        const { page, bridge, errors } = await openDesktopPage({ width: 1280, height: 800 });
        await expect.poll(() => bridge.listens.length).toBe(7);
        // The clock calibration runs beside start-up, and log lines come from anywhere.
        // The first cycle's consent dialog reads the audio devices as soon as start-up is over.
        const steps = bridge.sequence.filter(
            (step) => step !== "log_from_webview" && step !== "native_clock_sample" && step !== "list_audio_devices",
        );
        expect(steps).toEqual([
            "selected_playbook",
            "broker_url",
            "listen transcript-segment",
            "listen hotkey",
            "load_hotkey_settings",
            "load_kb_sources",
            "host:app_version",
            "provider_status",
            "listen capture-state",
            "listen microphone-level",
            "listen audio-device-selection",
            "capture_state",
            // The painted state re-reads the transcription chip and the provider status.
            "load_stt_settings",
            "provider_status",
            "listen window-mode",
            "window_mode",
            "listen tray-action",
        ]);
        expect(bridge.sequence).toContain("native_clock_sample");
        await bridge.waitForLog("broker target: ws://127.0.0.1:9/ws");

        expect(await page.locator("#version").textContent()).toBe("v0.4.2");
        expect(await page.locator("#version").isVisible()).toBe(true);
        expect(await page.locator("#playbook").textContent()).toBe("Support");
        expect(await page.locator("#kb").getAttribute("hidden")).toBeNull();
        // Start-up is over: the first cycle asks for consent.
        expect(await page.locator("#status").textContent()).toBe("Disconnected · awaiting consent");
        expect(errors).toEqual([]);
        await screenshot(page, "page_desktop_1280");
        await page.close();
    });

    it("shows the settings buttons in the full window and only the provider indicator in the HUD", async () => {
        const { page, bridge } = await openDesktopPage({ width: 1280, height: 800 });
        await expect.poll(() => bridge.listens.includes("tray-action")).toBe(true);
        const chips = ["#provider-chip", "#stt-model-chip", "#hotkey-chip", "#kb-open", "#provider-indicator"];
        const shown = async (): Promise<string[]> => {
            const visible: string[] = [];
            for (const selector of chips) {
                if (await page.locator(selector).isVisible()) {
                    visible.push(selector);
                }
            }
            return visible;
        };
        expect(await page.locator("#consent-start").isVisible()).toBe(true);
        // The native side answered window_mode, so the mode toggle is built and shown.
        await expect.poll(() => page.locator("#window-mode-toggle").isVisible()).toBe(true);
        expect(await shown()).toEqual(["#provider-chip", "#stt-model-chip", "#hotkey-chip", "#kb-open"]);
        await bridge.emit("window-mode", { mode: "hud" });
        expect(await page.locator("body").getAttribute("data-window-mode")).toBe("hud");
        expect(await shown()).toEqual(["#provider-indicator"]);
        expect(await page.locator("#window-mode-toggle").isVisible()).toBe(true);
        await page.close();
    });

    it("drops segments before consent with the log line and shows nothing of them", async () => {
        const { page, bridge } = await openDesktopPage({ width: 1280, height: 800 });
        await expect.poll(() => bridge.listens.includes("tray-action")).toBe(true);
        await bridge.emit("transcript-segment", {
            speaker: "other",
            text: "how do i reset my password",
            tStartMs: 0,
            tEndMs: 1200,
            isFinal: true,
            timing: { segmentToken: 1, vadFlushMonotonicNs: 1, sttStartedMonotonicNs: 2, sttFinalMonotonicNs: 3 },
        });
        await bridge.waitForLog('segment received: other "how do i reset my password"');
        await bridge.waitForLog("segment ignored: session is awaiting_consent");
        expect(await page.locator("#heard .heard-line").count()).toBe(0);
        expect(await page.locator("#heard").evaluate((element) => element.classList.contains("visible"))).toBe(false);
        await page.close();
    });

    it("follows the native window mode and logs tray requests the state does not allow", async () => {
        const { page, bridge } = await openDesktopPage({ width: 520, height: 160 });
        await expect.poll(() => bridge.listens.includes("tray-action")).toBe(true);
        await bridge.emit("window-mode", { mode: "hud" });
        expect(await page.locator("body").getAttribute("data-window-mode")).toBe("hud");
        await bridge.emit("window-mode", { mode: "sideways" });
        expect(await page.locator("body").getAttribute("data-window-mode")).toBe("hud");
        await bridge.emit("tray-action", { action: "pause" });
        await bridge.waitForLog("tray pause ignored: the session is ready");
        await page.close();
    });

    it("blocks every session when the broker could not start", async () => {
        const handlers = {
            ...idleNativeHandlers(),
            broker_url: () => ({ kind: "failed", url: null, error: "the broker exited with code 3" }),
        };
        const { page, bridge } = await openDesktopPage({ width: 1280, height: 800 }, handlers);
        await bridge.waitForLog("no session offered: no suggestion broker: the broker exited with code 3");
        expect(await page.locator("#status").textContent()).toBe("Disconnected");
        expect(await page.locator("#status").getAttribute("data-state")).toBe("disconnected");
        expect(await page.locator("#notice-text").textContent()).toBe("no suggestion broker: the broker exited with code 3");
        expect(await page.locator("#notice").isVisible()).toBe(true);
        expect(await page.locator("#consent").isVisible()).toBe(false);
        await page.close();
    });

    it("marks a foreign broker on the body so the HUD keeps the status line", async () => {
        const handlers = {
            ...idleNativeHandlers(),
            broker_url: () => ({ kind: "external", url: "ws://127.0.0.1:7777/ws", error: null }),
        };
        const { page, bridge } = await openDesktopPage({ width: 520, height: 160 }, handlers);
        expect(await page.locator("body").getAttribute("data-broker")).toBe("foreign");
        // Events are not replayed: the mode is sent once the page listens for it.
        await expect.poll(() => bridge.listens.includes("tray-action")).toBe(true);
        await bridge.emit("window-mode", { mode: "hud" });
        expect(await page.locator("body").getAttribute("data-window-mode")).toBe("hud");
        expect(await page.locator("#status").isVisible()).toBe(true);
        expect(await page.locator("#history").isVisible()).toBe(false);
        const status = await box(page, "#status");
        expect(status.y + status.height).toBeLessThanOrEqual(160);
        await screenshot(page, "page_hud_foreign_broker");
        await page.close();
    });
});

describe("layouts", () => {
    it("900 px wide has two columns; 899 px has one, no title and the chips on their own line", async () => {
        const wide = (await openDesktopPage({ width: 900, height: 700 })).page;
        const stageWide = await box(wide, "#stage");
        const historyWide = await box(wide, "aside.history");
        expect(historyWide.x).toBeGreaterThanOrEqual(stageWide.x + stageWide.width - 1);
        expect(Math.round(historyWide.width)).toBe(320);
        expect(await wide.locator(".title").isVisible()).toBe(true);
        await screenshot(wide, "page_layout_900");
        await wide.close();

        const narrow = (await openDesktopPage({ width: 899, height: 700 })).page;
        const stage = await box(narrow, "#stage");
        const history = await box(narrow, "aside.history");
        expect(history.y).toBeGreaterThanOrEqual(stage.y + stage.height - 1);
        expect(Math.round(history.width)).toBe(899);
        expect(await displayOf(narrow, ".title")).toBe("none");
        const pill = await box(narrow, "#capture-state");
        const chips = await box(narrow, "#kb");
        expect(chips.y).toBeGreaterThanOrEqual(pill.y + pill.height);
        await screenshot(narrow, "page_layout_899");
        await narrow.close();
    });

    it("an element with a display-setting class and the hidden attribute is not displayed", async () => {
        const { page } = await openDesktopPage({ width: 1280, height: 800 });
        // prettier-ignore
        const classes = [
            "kb", "ctl", "ctl-icon", "rec", "badge", "meta-pending", "notice", "sheet", "stt-settings",
            "kb-settings-section", "provider-settings", "provider-model-editor", "provider-credential-editor",
            "provider-disclosure", "hotkey-settings", "stt-settings-error", "kb-row-error", "headset-mode",
            "version", "push-hotkey", "kb-add", "provider-chip", "provider-indicator", "stt-model-chip",
            "kb-sources", "audio-device-form",
        ];
        const shown = await page.evaluate((names) => {
            const failures: string[] = [];
            for (const name of names) {
                for (const hudMode of ["full", "hud"]) {
                    document.body.setAttribute("data-window-mode", hudMode);
                    const probe = document.createElement("div");
                    probe.className = name;
                    probe.hidden = true;
                    document.querySelector(".bar")!.append(probe);
                    if (getComputedStyle(probe).display !== "none") {
                        failures.push(`${name} (${hudMode})`);
                    }
                    probe.remove();
                }
            }
            document.body.setAttribute("data-window-mode", "full");
            return failures;
        }, classes);
        expect(shown).toEqual([]);
        // The provider indicator, displayed by the HUD rules, still yields to hidden.
        await page.evaluate(() => {
            document.body.setAttribute("data-window-mode", "hud");
            document.getElementById("provider-indicator")!.hidden = true;
        });
        expect(await displayOf(page, "#provider-indicator")).toBe("none");
        await page.close();
    });

    it("the HUD at 520 x 160 keeps the pill, the indicator and the controls on one line over a two-line suggestion", async () => {
        demoStream = (response) => {
            const suggestion = {
                trigger: { type: "question" },
                suggestion: {
                    type: "answer",
                    text: "Open Settings, choose Security, then Reset password and follow the link sent to the account's e-mail address within ten minutes.",
                    ttlMs: 60_000,
                },
                atMs: 12_300,
                origin: { label: "Help centre", fileName: "password-reset.md", path: "/kb/help/password-reset.md" },
            };
            response.write(`data: ${JSON.stringify(suggestion)}\n\n`);
        };
        const page = await testBed.browser.newPage({ viewport: { width: 520, height: 160 } });
        await page.goto(`${testBed.server.origin}/index.html?playbook=hud`);
        await page.locator("#stage[data-suggestion='showing']").waitFor();
        // The header as a running session shows it in this build.
        const reveal = (ids: readonly string[], hidden = false): Promise<void> =>
            page.evaluate(
                ([names, hide]) => {
                    for (const id of names) {
                        document.getElementById(id)!.hidden = hide;
                    }
                },
                [ids, hidden] as const,
            );
        await page.evaluate(() => document.body.setAttribute("data-window-mode", "hud"));
        await reveal(["kb", "capture-toggle", "capture-stop"]);
        for (const gone of ["#heard", "aside.history", "footer.foot", "#meta-trigger", ".title"]) {
            expect(await displayOf(page, gone), gone).toBe("none");
        }
        const pill = await box(page, "#capture-state");
        const pause = await box(page, "#capture-toggle");
        const stop = await box(page, "#capture-stop");
        const middle = (b: Box): number => b.y + b.height / 2;
        expect(Math.abs(middle(pause) - middle(pill))).toBeLessThan(4);
        expect(Math.abs(middle(stop) - middle(pill))).toBeLessThan(4);
        const line = await box(page, "#current");
        const lineHeight = await page.locator("#current").evaluate((element) => Number.parseFloat(getComputedStyle(element).lineHeight));
        expect(line.height).toBeLessThanOrEqual(2 * lineHeight + 1);
        expect(line.y + line.height).toBeLessThanOrEqual(160);
        expect(await page.locator(".meta-icon").isVisible()).toBe(true);
        expect(await page.locator("#meta-type").textContent()).toBe("answer");
        const badge = await box(page, "#source-badge");
        const meta = await box(page, "#meta");
        expect(Math.abs(middle(badge) - middle(meta))).toBeLessThan(6);
        expect(badge.x).toBeGreaterThan(meta.x);
        await screenshot(page, "page_hud_520x160");

        // A displayed notice adds its row; hiding it takes the row away again.
        await page.evaluate(() => {
            document.getElementById("notice-text")!.textContent = "Suggestions unavailable: the broker connection closed";
            document.getElementById("notice")!.hidden = false;
        });
        const withNotice = await box(page, "#stage");
        expect(await page.locator("#notice").isVisible()).toBe(true);
        await screenshot(page, "page_hud_520x160_notice");
        await page.evaluate(() => {
            document.getElementById("notice")!.hidden = true;
        });
        expect((await box(page, "#stage")).y).toBeLessThan(withNotice.y);

        // Once their views reveal them, the HUD keeps the chips out of its one line and puts the
        // provider indicator and the mode toggle on it.
        const later = ["provider-chip", "provider-indicator", "stt-model-chip", "hotkey-chip", "kb-open", "window-mode-toggle"];
        await reveal(later);
        for (const gone of ["#provider-chip", "#stt-model-chip", "#hotkey-chip", "#kb-open"]) {
            expect(await displayOf(page, gone), gone).toBe("none");
        }
        expect(Math.abs(middle(await box(page, "#provider-indicator")) - middle(pill))).toBeLessThan(4);
        expect(Math.abs(middle(await box(page, "#window-mode-toggle")) - middle(pill))).toBeLessThan(4);
        // The indicator tells whether snippets leave the device: its text reads in full.
        await page.evaluate(() => {
            document.getElementById("provider-indicator")!.textContent = "Provider: Offline Mock";
        });
        const indicator = await page
            .locator("#provider-indicator")
            .evaluate((element) => ({ shown: element.clientWidth, needed: element.scrollWidth }));
        expect(indicator.shown).toBeGreaterThanOrEqual(indicator.needed);
        await screenshot(page, "page_hud_520x160_indicator");
        await reveal(later, true);

        // Widened to 760 px the HUD shows the transcript beside the stage.
        await page.setViewportSize({ width: 760, height: 300 });
        expect(await displayOf(page, "#heard")).toBe("flex");
        expect((await box(page, "#stage")).x).toBeGreaterThanOrEqual(370);
        await page.close();
        demoStream = (response) => response.end();
    });
});

describe("colour schemes, motion and overlays", () => {
    it.each([
        ["dark", "rgb(11, 15, 20)", "rgb(243, 246, 251)"],
        ["light", "rgb(246, 248, 251)", "rgb(14, 22, 32)"],
    ] as const)("the %s scheme takes its column of tokens", async (scheme, background, foreground) => {
        const page = await testBed.browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme: scheme });
        await page.goto(`${testBed.server.origin}/index.html`);
        const colours = await page.evaluate(() => {
            const body = getComputedStyle(document.body);
            return [body.backgroundColor, body.color];
        });
        expect(colours).toEqual([background, foreground]);
        await screenshot(page, `page_scheme_${scheme}`);
        await page.close();
    });

    it("with reduced motion nothing pulses and the HUD shows no time-to-live bar", async () => {
        const page = await testBed.browser.newPage({ viewport: { width: 520, height: 160 }, reducedMotion: "reduce" });
        await page.goto(`${testBed.server.origin}/index.html`);
        const seen = await page.evaluate(() => {
            document.body.setAttribute("data-window-mode", "hud");
            document.getElementById("capture-state")!.setAttribute("data-state", "listening");
            document.getElementById("suggestion-ttl")!.classList.add("is-running");
            return [
                getComputedStyle(document.querySelector(".rec-icon")!).animationName,
                getComputedStyle(document.getElementById("status")!, "::before").animationName,
                getComputedStyle(document.getElementById("suggestion-ttl")!).display,
            ];
        });
        expect(seen).toEqual(["none", "none", "none"]);
        await page.close();
    });

    it("a consent dialog covers the page but not the capture indicator", async () => {
        const { page } = await openDesktopPage({ width: 1280, height: 800 });
        await page.evaluate(() => document.getElementById("consent")!.classList.add("visible"));
        expect(await page.locator("#consent-start").isVisible()).toBe(true);
        const onTop = await page.evaluate(() => {
            const at = (id: string): string | undefined => {
                const rect = document.getElementById(id)!.getBoundingClientRect();
                return document.elementFromPoint(rect.x + rect.width / 2, rect.y + rect.height / 2)?.closest("[id]")?.id;
            };
            return [at("capture-state-label"), at("playbook")];
        });
        expect(onTop[0]).toBe("capture-state-label");
        expect(onTop[1]).not.toBe("playbook");
        await screenshot(page, "page_consent_over_page");
        await page.close();
    });
});

describe("demo entry", () => {
    it("renders a local event stream: suggestion, preview, draft, cancel and done, all as text", async () => {
        const hostile = '<img src="x" id="injected"> and <b>bold</b>';
        let releaseStream: () => void = () => undefined;
        const firstLooked = new Promise<void>((resolve) => {
            releaseStream = resolve;
        });
        demoStream = (response) => {
            const send = (event: string | null, data: unknown): void => {
                response.write(`${event === null ? "" : `event: ${event}\n`}data: ${JSON.stringify(data)}\n\n`);
            };
            send(null, {
                trigger: { type: "question" },
                suggestion: { type: "warning", text: hostile, ttlMs: 60_000 },
                atMs: 4_250,
                origin: { label: "<i>Notes</i>", fileName: "a<b>.md", path: "/kb/a<b>.md" },
            });
            // The rest of the stream waits until the test has looked at the first suggestion.
            void firstLooked.then(() => {
                send("preview", { trigger: { type: "entity" }, text: "Passage about the refund policy", atMs: 5_000, ttlMs: 60_000 });
                send("delta", { trigger: { type: "entity" }, text: "Refunds are due within", atMs: 5_000 });
                send("cancel", { reason: "error" });
                setTimeout(() => {
                    send("done", {});
                    response.end();
                }, 300);
            });
        };
        const page = await testBed.browser.newPage({ viewport: { width: 1280, height: 800 } });
        const errors = collectPageErrors(page);
        await page.goto(`${testBed.server.origin}/index.html?playbook=manager`);
        expect(await page.locator("#playbook").textContent()).toBe("Manager");
        await page.locator("#history li").first().waitFor();
        expect(await page.locator("#status").textContent()).toBe("Connected");
        expect(await page.locator("#current").textContent()).toBe(hostile);
        expect(await page.locator("#history .x").first().textContent()).toBe(hostile);
        expect(await page.locator("#history .t").first().textContent()).toBe("4.3s · warning");
        expect(await page.locator("#source-name").textContent()).toBe("<i>Notes</i> · a<b>.md");
        expect(await page.locator("#injected").count()).toBe(0);
        expect(await page.locator("#stage b, #history b, #source-badge i").count()).toBe(0);
        await screenshot(page, "page_demo_suggestion");
        releaseStream();

        await page.locator("#status[data-state='disconnected']").waitFor();
        expect(await page.locator("#status").textContent()).toBe("Disconnected · call ended");
        // The preview came back after the withdrawn draft, with the failure text.
        expect(await page.locator("#current").textContent()).toBe("Passage about the refund policy");
        expect(await page.locator("#meta-pending").textContent()).toBe("Failed to generate answer");
        expect(await page.locator("#history li").count()).toBe(1);
        expect(errors).toEqual([]);
        await screenshot(page, "page_demo_after_stream");
        await page.close();
        demoStream = (response) => response.end();
    });
});
