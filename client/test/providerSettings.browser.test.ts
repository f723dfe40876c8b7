// The provider section of the settings sheet in Debian's chromium with the fake bridge: a native
// side that keeps a provider status of its own, two scripted brokers on 127.0.0.1 (the first and
// the replacement). The offline mock activates at once, an external provider only from its
// confirmed disclosure; a key is sent as typed; the paused hand-off closes the socket, activates,
// follows the broker, reconnects and acknowledges with the toggle blocked meanwhile; native
// failures read only as the fixed safe text.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { screenshot } from "./support/browser";
import { newBridgedPage, STARTUP_READY } from "./support/bridgedPage";
import { useBrowserTestBed } from "./support/browserTestBed";
import { startFakeBroker, type FakeBroker } from "./support/fakeBrokerServer";
import { idleNativeHandlers, type CommandHandler, type FakeBridge } from "./support/fakeBridge";

const POLL = { timeout: 15_000 };
const SECRET_DETAIL = "the operating-system secret store could not be accessed: /home/u/.config";

let first: FakeBroker;
let second: FakeBroker;

const testBed = useBrowserTestBed();

beforeAll(async () => {
    first = await startFakeBroker();
    second = await startFakeBroker();
}, 60_000);

afterAll(async () => {
    await first?.close();
    await second?.close();
});

const ANTHROPIC_MODELS = [
    {
        id: "claude-haiku-4-5-20251001",
        displayName: "Claude Haiku 4.5",
        detail: "Fastest response and lowest cost; recommended for live suggestions.",
    },
    { id: "claude-sonnet-4-6", displayName: "Claude Sonnet 4.6", detail: "More reasoning depth with higher latency and cost." },
];

interface NativeProviders {
    active: "mock" | "anthropic";
    anthropicModel: string;
    anthropicKey: string | null;
    wire: string;
    handoff: number | null;
    counter: number;
    brokerUrl: string;
    activateError: string | null;
    bridge: FakeBridge | null;
}

/** A native side with a provider state and a capture state of its own. */
function nativeSide(initial: Partial<NativeProviders> = {}) {
    const native: NativeProviders = {
        active: "mock",
        anthropicModel: "claude-haiku-4-5-20251001",
        anthropicKey: null,
        wire: "idle",
        handoff: null,
        counter: 0,
        brokerUrl: first.url,
        activateError: null,
        bridge: null,
        ...initial,
    };
    const allowed = (): boolean => native.wire !== "running";
    const status = () => ({
        activeProvider: native.active,
        activeDisplayName: native.active === "mock" ? "Offline Mock" : "Anthropic Claude",
        activeExternalData: native.active !== "mock",
        activeModelId: native.active === "mock" ? null : native.anthropicModel,
        activeModelDisplayName: native.active === "mock" ? null : ANTHROPIC_MODELS.find((m) => m.id === native.anthropicModel)?.displayName,
        canChange: allowed(),
        canReconfigureActive: allowed(),
        canEditCredential: allowed(),
        handoffGeneration: native.handoff,
        providers: [
            {
                id: "mock",
                displayName: "Offline Mock",
                externalData: false,
                credentialRequired: false,
                tier: "offline",
                implemented: true,
                hasCredential: false,
                active: native.active === "mock",
                selectedModel: null,
                models: [],
            },
            {
                id: "anthropic",
                displayName: "Anthropic Claude",
                externalData: true,
                credentialRequired: true,
                tier: "customer-byok",
                implemented: true,
                hasCredential: native.anthropicKey !== null,
                active: native.active === "anthropic",
                selectedModel: native.anthropicModel,
                models: ANTHROPIC_MODELS,
            },
        ],
    });
    const publish = (wire: string): void => {
        native.wire = wire;
        setTimeout(() => void native.bridge?.emit("capture-state", { state: wire, failure: null }).catch(() => undefined), 0);
    };
    const handlers: Record<string, CommandHandler> = {
        ...idleNativeHandlers(),
        broker_url: () => ({ kind: "bundled", url: native.brokerUrl, error: null }),
        capture_state: () => ({ state: native.wire, failure: null }),
        cloud_stt_available: () => false,
        provider_status: status,
        save_provider_credential: (args) => {
            native.anthropicKey = String(args["credential"]);
            return null;
        },
        remove_provider_credential: () => {
            native.anthropicKey = null;
            native.active = "mock";
            return status();
        },
        activate_provider: async (args) => {
            if (native.wire === "paused") {
                native.handoff = ++native.counter;
            }
            // A switch takes a moment: the page shows its progress meanwhile.
            await new Promise((resolve) => setTimeout(resolve, 300));
            if (native.activateError !== null) {
                throw new Error(native.activateError);
            }
            native.active = args["providerId"] === "anthropic" ? "anthropic" : "mock";
            if (typeof args["modelId"] === "string") {
                native.anthropicModel = args["modelId"];
            }
            native.brokerUrl = native.brokerUrl === first.url ? second.url : first.url;
            return status();
        },
        complete_provider_handoff: (args) => {
            if (args["handoffGeneration"] !== native.handoff) {
                throw new Error("provider hand-off acknowledgement is stale");
            }
            native.handoff = null;
            return null;
        },
        start_capture: () => {
            publish("running");
            return null;
        },
        pause_capture: () => void publish("paused"),
        resume_capture: () => {
            if (native.handoff !== null) {
                throw new Error("wait for the provider connection to finish before resuming");
            }
            publish("running");
            return null;
        },
        stop_capture: () => void publish("stopped"),
    };
    return { native, handlers };
}

async function openPage(initial: Partial<NativeProviders> = {}) {
    const { native, handlers } = nativeSide(initial);
    const opened = await newBridgedPage(testBed.browser, handlers, { viewport: { width: 1280, height: 800 } });
    native.bridge = opened.bridge;
    await opened.page.goto(`${testBed.server.origin}/index.html`);
    await opened.bridge.waitForLog(STARTUP_READY);
    return { ...opened, native, handlers };
}

const commands = (bridge: FakeBridge): string[] =>
    bridge.calls
        .map((call) => call.command)
        .filter((command) => !["log_from_webview", "native_clock_sample", "load_hotkey_settings", "capture_state"].includes(command));

/** Before listening the consent dialog covers the header: it is put aside once it has been shown. */
async function putConsentAside(page: Page): Promise<void> {
    await expect.poll(() => page.locator("#consent").evaluate((e) => e.classList.contains("visible")), POLL).toBe(true);
    await page.evaluate(() => document.getElementById("consent")!.classList.remove("visible"));
}

async function openProviderSection(page: Page): Promise<void> {
    await page.click("#provider-chip");
    await expect.poll(() => page.locator("#provider-settings").isVisible(), POLL).toBe(true);
    await expect.poll(() => page.locator('input[name="suggestion-provider"]').count(), POLL).toBe(2);
}

const card = (page: Page, id: string) => page.locator(".provider-option", { has: page.locator(`input[value="${id}"]`) });

describe("the provider section", () => {
    it("activates the mock at once and an external provider only from its disclosure", async () => {
        const { page, bridge, errors } = await openPage({ active: "anthropic", anthropicKey: "sk-1" });
        await putConsentAside(page);
        await expect.poll(() => page.locator("#provider-chip").textContent(), POLL).toBe("Provider: Anthropic Claude · Claude Haiku 4.5");
        expect(await page.locator("#provider-chip").getAttribute("data-external")).toBe("true");
        await openProviderSection(page);
        expect(await page.locator("#provider-chip").getAttribute("aria-expanded")).toBe("true");
        // The first read selects the active provider and focuses it.
        await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value), POLL).toBe("anthropic");
        expect(await page.locator("#provider-settings-active").textContent()).toBe(
            "Active: Anthropic Claude · Claude Haiku 4.5 · external provider on your account.",
        );
        expect(await card(page, "anthropic").locator(".provider-option-action").textContent()).toBe("Active");

        // The mock: no disclosure, activated by its card's button.
        await card(page, "mock").locator(".provider-option-action").click();
        await expect.poll(() => page.locator("#provider-chip").textContent(), POLL).toBe("Provider: Offline Mock");
        expect(bridge.calls.filter((call) => call.command === "activate_provider").map((call) => call.args)).toEqual([
            { providerId: "mock", modelId: null },
        ]);
        expect(await page.locator("#provider-disclosure").isVisible()).toBe(false);
        expect(await page.locator("#provider-chip").getAttribute("data-external")).toBe("false");
        expect(await page.locator("#kb-settings-status").textContent()).toBe("Offline Mock is active for the next session.");

        // Anthropic with another model: its button opens the disclosure; only Activate switches.
        await page.locator('input[value="anthropic"]').check();
        await page.selectOption("#provider-model", "claude-sonnet-4-6");
        expect(await page.locator("#provider-model-help").textContent()).toBe(
            "More reasoning depth with higher latency and cost. Applied only after you confirm the change.",
        );
        await card(page, "anthropic").locator(".provider-option-action").click();
        await expect.poll(() => page.locator("#provider-disclosure").isVisible(), POLL).toBe(true);
        expect(await page.locator("#provider-disclosure-copy").textContent()).toMatch(
            /^Activate Anthropic Claude using Claude Sonnet 4\.6\? A short transcript window/,
        );
        expect(bridge.calls.filter((call) => call.command === "activate_provider")).toHaveLength(1);
        await screenshot(page, "provider_disclosure");
        await page.click("#provider-activate");
        await expect.poll(() => page.locator("#provider-chip").textContent(), POLL).toBe("Provider: Anthropic Claude · Claude Sonnet 4.6");
        expect(bridge.calls.filter((call) => call.command === "activate_provider").map((call) => call.args)[1]).toEqual({
            providerId: "anthropic",
            modelId: "claude-sonnet-4-6",
        });
        // Each activation followed the broker to its new address.
        expect(commands(bridge).filter((command) => command === "broker_url").length).toBe(3);

        await page.keyboard.press("Escape");
        await expect.poll(() => page.evaluate(() => document.activeElement?.id), POLL).toBe("provider-chip");
        expect(errors).toEqual([]);
        await page.close();
    });

    it("opens over the consent dialog, passes the model list both ways by Tab and Shift+Tab, and forgets drafts on closing", async () => {
        const { page } = await openPage({ anthropicKey: "sk-1" });
        // The header's settings buttons stay above the consent dialog: a real click opens the sheet.
        await expect.poll(() => page.locator("#consent").evaluate((e) => e.classList.contains("visible")), POLL).toBe(true);
        await openProviderSection(page);
        await page.locator('input[value="anthropic"]').check();
        await page.selectOption("#provider-model", "claude-sonnet-4-6");
        await page.locator("#provider-model").focus();
        await page.keyboard.press("Tab");
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("provider-credential");
        await page.keyboard.type("sk-ant-half-typed");
        await page.keyboard.press("Tab");
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("provider-credential-save");
        // Backwards the list passes the focus on to the stop before it, the chosen card's button,
        // also for WebKitGTK's Shift+Tab (the key "Unidentified", the code "Tab"); the card's
        // choice comes next.
        const focusedControl = () =>
            page.evaluate(() => {
                const active = document.activeElement as HTMLInputElement | null;
                return active?.id || `${active?.tagName} ${active?.value || active?.dataset["provider"]}`;
            });
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Shift+Tab");
        expect(await focusedControl()).toBe("provider-model");
        await page.keyboard.press("Shift+Tab");
        expect(await focusedControl()).toBe("BUTTON anthropic");
        await page.keyboard.press("Shift+Tab");
        expect(await focusedControl()).toBe("INPUT anthropic");
        await page.locator("#provider-model").focus();
        await page.evaluate(() =>
            document.activeElement!.dispatchEvent(
                new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true }),
            ),
        );
        expect(await focusedControl()).toBe("BUTTON anthropic");
        await page.locator("#provider-credential-save").focus();
        await card(page, "anthropic").locator(".provider-option-action").click();
        await expect.poll(() => page.locator("#provider-disclosure").isVisible(), POLL).toBe(true);
        await screenshot(page, "provider_sheet_over_consent");

        // Closing drops the open disclosure, the unapplied model choice and the typed key.
        await page.click("#kb-settings-close");
        expect(await page.evaluate(() => document.activeElement?.id)).toBe("provider-chip");
        expect(await page.locator("#provider-credential").inputValue()).toBe("");
        await openProviderSection(page);
        await page.locator('input[value="anthropic"]').check();
        expect(await page.locator("#provider-disclosure").isVisible()).toBe(false);
        expect(await page.locator("#provider-model").inputValue()).toBe("claude-haiku-4-5-20251001");
        expect(await page.locator("#provider-credential").inputValue()).toBe("");
        await page.close();
    });

    it("sends the key as typed, refuses blanks on the page and shows native failures only as the safe text", async () => {
        const { page, bridge, native } = await openPage();
        await putConsentAside(page);
        await openProviderSection(page);
        await page.locator('input[value="anthropic"]').check();
        expect(await page.locator("#provider-credential").getAttribute("aria-label")).toBe("Customer API key for Anthropic Claude");
        expect(await card(page, "anthropic").locator(".provider-option-availability").textContent()).toBe(
            "Credential not saved. Add it below to enable activation.",
        );
        expect(await card(page, "anthropic").locator(".provider-option-action").isDisabled()).toBe(true);

        await page.fill("#provider-credential", "   ");
        await page.click("#provider-credential-save");
        expect(await page.locator("#provider-settings-error").textContent()).toBe("Enter a customer API key before saving.");
        expect(commands(bridge)).not.toContain("save_provider_credential");

        await page.fill("#provider-credential", " sk-ant-typed ");
        await page.click("#provider-credential-save");
        await expect.poll(() => native.anthropicKey, POLL).toBe(" sk-ant-typed ");
        await expect.poll(() => page.locator("#provider-credential").inputValue(), POLL).toBe("");
        await expect
            .poll(() => page.locator("#kb-settings-status").textContent(), POLL)
            .toBe("Anthropic Claude credential saved. It is not active until you explicitly apply the provider.");
        // Save was disabled while it ran; the focus is back on the choice, inside the sheet.
        await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value), POLL).toBe("anthropic");
        // Saved but not chosen: the mock stays active, the card asks for the disclosure.
        expect(await page.locator("#provider-chip").textContent()).toBe("Provider: Offline Mock");
        expect(await card(page, "anthropic").locator(".provider-option-availability").textContent()).toBe(
            "Credential saved. Activation requires the disclosure below.",
        );

        native.activateError = SECRET_DETAIL;
        await card(page, "anthropic").locator(".provider-option-action").click();
        await page.click("#provider-activate");
        await expect
            .poll(() => page.locator("#provider-settings-error").textContent(), POLL)
            .toBe("Provider was not activated: the native provider operation failed");
        const shown = await page.locator("body").innerText();
        expect(shown).not.toContain("could not be accessed");
        expect(bridge.logs.join("\n")).not.toContain("could not be accessed");
        expect(await page.locator("#provider-chip").textContent()).toBe("Provider: Offline Mock");
        await screenshot(page, "provider_safe_error");
        await page.close();
    });

    // Each operation's answers come from the page itself, so that from the click to its end the
    // operation runs in one task: no rendering update comes between, and chromium never moves the
    // focus off the control the operation disabled. The focus goes back to the choice all the same.
    it.each([
        {
            operation: "save",
            initial: {},
            prepare: async (page: Page) => {
                await page.locator('input[value="anthropic"]').check();
                await page.fill("#provider-credential", "sk-ant-fast");
            },
            // The native side as the operation leaves it, for the answers given on the page.
            after: (native: NativeProviders): void => {
                native.anthropicKey = "sk-ant-fast";
            },
            command: "save_provider_credential",
            press: (page: Page) => page.click("#provider-credential-save"),
            note: "Anthropic Claude credential saved. It is not active until you explicitly apply the provider.",
            focused: "anthropic",
        },
        {
            operation: "remove",
            initial: { anthropicKey: "sk-1" },
            prepare: (page: Page) => page.locator('input[value="anthropic"]').check(),
            after: (native: NativeProviders): void => {
                native.anthropicKey = null;
            },
            command: "remove_provider_credential",
            press: (page: Page) => page.click("#provider-credential-remove"),
            note: "Anthropic Claude credential removed. Offline Mock is active for the next session.",
            focused: "mock",
        },
        {
            operation: "activate",
            initial: { active: "anthropic" as const, anthropicKey: "sk-1" },
            prepare: async () => undefined,
            after: (native: NativeProviders): void => {
                native.active = "mock";
            },
            command: "activate_provider",
            press: (page: Page) => card(page, "mock").locator(".provider-option-action").click(),
            note: "Offline Mock is active for the next session.",
            focused: "mock",
        },
    ])(
        "puts the focus back on the choice after a $operation that ends within one frame",
        async ({ operation, initial, prepare, after, command, press, note, focused }) => {
            const { page, native, handlers } = await openPage(initial);
            await putConsentAside(page);
            await openProviderSection(page);
            await prepare(page);
            const before = { ...native };
            after(native);
            const statusReply = JSON.stringify({ ok: handlers["provider_status"]!({}) });
            const brokerReply = JSON.stringify({ ok: handlers["broker_url"]!({}) });
            Object.assign(native, before);
            await page.evaluate(
                ({ command, status, broker }) => {
                    const host = window as unknown as { __tslFakeInvoke(command: string, args: string): Promise<string> };
                    const forward = host.__tslFakeInvoke;
                    host.__tslFakeInvoke = (name, args) =>
                        name === command
                            ? Promise.resolve(command === "save_provider_credential" ? '{"ok":null}' : status)
                            : name === "provider_status"
                              ? Promise.resolve(status)
                              : name === "broker_url"
                                ? Promise.resolve(broker)
                                : forward(name, args);
                },
                { command, status: statusReply, broker: brokerReply },
            );
            await press(page);
            await expect.poll(() => page.locator("#kb-settings-status").textContent(), POLL).toBe(note);
            expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe(focused);
            await screenshot(page, `provider_${operation}_within_one_frame`);
            await page.close();
        },
    );

    it("hands a paused session over to the replacement broker before resume is possible", async () => {
        const { page, bridge, native, errors } = await openPage({ anthropicKey: "sk-1" });
        await expect.poll(() => page.locator("#consent").evaluate((e) => e.classList.contains("visible")), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("capture state: listening (event)");
        await bridge.waitForLog("status: live · Offline Mock");
        await page.click("#capture-toggle");
        await bridge.waitForLog("capture state: paused (event)");
        const firstClosed = first.closed();
        const secondOpened = second.opened();

        await openProviderSection(page);
        expect(await page.locator("#provider-settings-action-hint").textContent()).toBe(
            "Paused: you may switch provider, change the model, or save a key. Resume stays unavailable until the provider connection is ready.",
        );
        await page.locator('input[value="anthropic"]').check();
        expect(await page.locator("#provider-credential-remove").isDisabled()).toBe(true);
        expect(await page.locator("#provider-credential-save").isDisabled()).toBe(false);
        await card(page, "anthropic").locator(".provider-option-action").click();
        const before = commands(bridge).length;
        await page.click("#provider-activate");
        // While the switch runs the toggle is blocked and the old socket is already closed.
        await expect.poll(() => page.locator("#capture-toggle").isDisabled(), POLL).toBe(true);
        await expect.poll(() => first.closed(), POLL).toBe(firstClosed + 1);
        await expect.poll(() => page.locator("#capture-toggle").isDisabled(), POLL).toBe(false);
        expect(commands(bridge).slice(before)).toEqual(["activate_provider", "broker_url", "complete_provider_handoff"]);
        expect(bridge.calls.find((call) => call.command === "complete_provider_handoff")?.args).toEqual({ handoffGeneration: 1 });
        expect(second.opened()).toBe(secondOpened + 1);
        expect(native.handoff).toBeNull();
        expect(await page.locator("#kb-settings-status").textContent()).toBe("Anthropic Claude settings applied. Resume when ready.");
        expect(await page.locator("#status").textContent()).toBe(
            "Connected · Anthropic Claude · Claude Haiku 4.5 · on-device only · connected broker reports a different data boundary",
        );
        await screenshot(page, "provider_paused_handoff");

        await page.keyboard.press("Escape");
        await page.click("#capture-toggle");
        await bridge.waitForLog("capture state: listening (event)");
        expect(errors).toEqual([]);
        await page.close();
    });

    it("keeps the toggle blocked and says so when a failed paused switch cannot reconnect", async () => {
        const { page, bridge, native } = await openPage({ anthropicKey: "sk-1" });
        await expect.poll(() => page.locator("#consent").evaluate((e) => e.classList.contains("visible")), POLL).toBe(true);
        await page.click("#consent-start");
        await bridge.waitForLog("status: live · Offline Mock");
        await page.click("#capture-toggle");
        await bridge.waitForLog("capture state: paused (event)");
        await openProviderSection(page);
        await page.locator('input[value="anthropic"]').check();
        await card(page, "anthropic").locator(".provider-option-action").click();
        native.activateError = "the replacement broker did not become ready";
        // The kept broker is gone as well: the reconnection fails.
        native.brokerUrl = "";
        await page.click("#provider-activate");
        await expect
            .poll(() => page.locator("#provider-settings-error").textContent(), POLL)
            .toBe("Provider settings were not applied. Keep the session paused and try again: the native provider operation failed");
        expect(await page.locator("#capture-toggle").isDisabled()).toBe(true);
        expect(await page.locator("#status").textContent()).toBe("Disconnected");
        expect(await page.locator("#notice-text").textContent()).toContain("Paused — suggestions unavailable until the broker reconnects");
        await page.close();
    });
});
