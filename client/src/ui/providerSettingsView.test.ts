import { describe, expect, it } from "vitest";
import type { CaptureUiState } from "./captureControlView";
import {
    disclosureCopy,
    liveStatusDetail,
    providerChip,
    providerSettingsView,
    CREDENTIALS_BUSY,
    KEY_FILE_UNUSABLE,
    STORE_HELD_ELSEWHERE,
    KEYRING_LOCKED,
    KEYRING_LOCKED_AVAILABILITY,
    KEYRING_UNAVAILABLE,
    KEYRING_WAIT_AVAILABILITY,
    PROVIDER_OPERATION_FAILED,
    readProviderStatus,
    safeProviderError,
    savedCredentialWait,
    sessionLiveStatus,
    type ProviderStatusPayload,
} from "./providerSettingsView";

/** The native status with Anthropic active (key saved) and no OpenAI key. */
function status(overrides: Partial<ProviderStatusPayload> = {}): ProviderStatusPayload {
    const payload = readProviderStatus({
        activeProvider: "anthropic",
        activeDisplayName: "Anthropic Claude",
        activeExternalData: true,
        activeModelId: "claude-haiku-4-5-20251001",
        activeModelDisplayName: "Claude Haiku 4.5",
        canChange: true,
        canReconfigureActive: true,
        canEditCredential: true,
        handoffGeneration: null,
        providers: [
            {
                id: "mock",
                displayName: "Offline Mock",
                externalData: false,
                credentialRequired: false,
                tier: "offline",
                implemented: true,
                hasCredential: false,
                active: false,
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
                hasCredential: true,
                active: true,
                selectedModel: "claude-haiku-4-5-20251001",
                models: [{ id: "claude-haiku-4-5-20251001", displayName: "Claude Haiku 4.5", detail: "Fastest." }],
            },
            {
                id: "openai-live",
                displayName: "OpenAI",
                externalData: true,
                credentialRequired: true,
                tier: "customer-byok",
                implemented: true,
                hasCredential: false,
                active: false,
                selectedModel: "gpt-4o-mini",
                models: [],
            },
        ],
    });
    if (payload === null) {
        throw new Error("fixture is not a status");
    }
    return { ...payload, ...overrides };
}

describe("providerSettingsView", () => {
    it("follows the capture state: what may change, the sentences and the hint", () => {
        const cases: Array<{
            state: CaptureUiState;
            canChange: boolean;
            canRemove: boolean;
            canEdit: boolean;
            activeAvailability: string;
            hint: string;
        }> = [
            {
                state: "ready",
                canChange: true,
                canRemove: true,
                canEdit: true,
                activeAvailability: "Active for the next session.",
                hint: "Choose a provider, then explicitly activate it before the next session.",
            },
            {
                state: "paused",
                canChange: true,
                canRemove: false,
                canEdit: true,
                activeAvailability: "Active for this session when resumed.",
                hint: "Paused: you may switch provider, change the model, or save a key. Resume stays unavailable until the provider connection is ready.",
            },
            {
                state: "listening",
                canChange: false,
                canRemove: false,
                canEdit: false,
                activeAvailability: "Active for this session.",
                hint: "Pause to change provider settings, or end the current listening session to remove a saved key.",
            },
            {
                state: "ended",
                canChange: true,
                canRemove: true,
                canEdit: true,
                activeAvailability: "Active for the next session.",
                hint: "Choose a provider, then explicitly activate it before the next session.",
            },
        ];
        for (const c of cases) {
            const view = providerSettingsView(status(), c.state);
            expect([view.canChange, view.canRemoveCredential, view.canEditCredential], c.state).toEqual([
                c.canChange,
                c.canRemove,
                c.canEdit,
            ]);
            expect(
                view.options.map((option) => option.availability),
                c.state,
            ).toEqual(["Ready to activate.", c.activeAvailability, "Credential not saved. Add it below to enable activation."]);
            expect(view.actionHint, c.state).toBe(c.hint);
            expect(view.options[0]?.activationDisabled, c.state).toBe(!c.canChange);
        }
    });

    it("follows the native payload's permissions too", () => {
        const paused = providerSettingsView(status({ canChange: false, canReconfigureActive: false }), "paused");
        expect(paused.options.map((option) => option.activationDisabled)).toEqual([true, true, true]);
        expect(paused.actionHint).toBe("Pause to change provider settings. End the session to remove a saved key.");
        // Paused natively, but the page has not seen the pause yet.
        expect(providerSettingsView(status(), "checking-microphone").canEditCredential).toBe(false);
    });

    it("writes badges, details and the active sentences", () => {
        const view = providerSettingsView(status(), "ready");
        expect(view.options.map((option) => option.badge)).toEqual(["On-device", "External", "External"]);
        expect(view.options[0]?.detail).toBe("Suggestions stay on this device; no provider credential is used.");
        expect(view.options[2]?.detail).toBe(
            "A short, pattern-redacted transcript window and selected knowledge snippets may leave this device. Names and addresses may remain. OpenAI suggestions appear only after the complete answer is checked.",
        );
        expect(view.options[2]?.activationDisabled).toBe(true); // no key saved
        expect(view.active).toBe("Active: Anthropic Claude · Claude Haiku 4.5 · external provider on your account.");
        expect(view.chipLabel).toBe("Provider: Anthropic Claude · Claude Haiku 4.5");
        const mock = status({
            activeProvider: "mock",
            activeDisplayName: "Offline Mock",
            activeExternalData: false,
            activeModelDisplayName: null,
        });
        expect(providerSettingsView(mock, "ready").active).toBe("Active: Offline Mock · on-device only.");
        const unregistered = status();
        const withAdapterMissing = {
            ...unregistered,
            providers: unregistered.providers.map((entry) => ({ ...entry, implemented: entry.id !== "openai-live" })),
        };
        expect(providerSettingsView(withAdapterMissing, "ready").options[2]?.availability).toBe(
            "Registered; adapter is not implemented yet.",
        );
    });
});

describe("a saved key whose keyring has not answered", () => {
    it("reads as locked where the keyring holds the key and is locked, and tells a suggestion why", () => {
        const base = status();
        const locked = readProviderStatus({
            ...base,
            providers: base.providers.map((entry) =>
                entry.id === "anthropic"
                    ? { ...entry, hasCredential: false, credentialAwaitingKeyring: true, credentialKeyringLocked: true }
                    : entry,
            ),
        });
        expect(locked).not.toBeNull();
        const view = providerSettingsView(locked!, "ready");
        expect(view.options[1]?.availability).toBe(KEYRING_LOCKED_AVAILABILITY);
        expect(view.options[1]?.activationDisabled).toBe(true);
        const rows = locked!.providers;
        expect(rows.map(savedCredentialWait)).toEqual([null, "keyring-locked", null]);
        const waiting = { ...rows[1]!, credentialKeyringLocked: false };
        const arrived = { ...waiting, credentialAwaitingKeyring: false, hasCredential: true };
        const none = { ...arrived, hasCredential: false };
        expect([waiting, arrived, none].map(savedCredentialWait)).toEqual(["keyring-waits", "just-readable", null]);
    });

    it("reads as waiting for the keyring, not as unsaved, and cannot be activated yet", () => {
        const base = status();
        const waiting = {
            ...base,
            providers: base.providers.map((entry) =>
                entry.id === "anthropic" ? { ...entry, hasCredential: false, credentialAwaitingKeyring: true } : entry,
            ),
        };
        const view = providerSettingsView(waiting, "ready");
        expect(view.options.map((option) => option.availability)).toEqual([
            "Ready to activate.",
            KEYRING_WAIT_AVAILABILITY,
            "Credential not saved. Add it below to enable activation.",
        ]);
        expect(view.options[1]?.activationDisabled).toBe(true);
        // The flag comes from the native row; a row without it reads as not waiting.
        expect(status().providers.map((entry) => entry.credentialAwaitingKeyring)).toEqual([false, false, false]);
        const read = readProviderStatus({ ...waiting, providers: waiting.providers });
        expect(read?.providers[1]?.credentialAwaitingKeyring).toBe(true);
    });

    it.each([
        ["the store's key out of reach", new Error("the operating-system secret store is unavailable"), KEYRING_UNAVAILABLE],
        ["the same as a bare text", "the operating-system secret store is unavailable", KEYRING_UNAVAILABLE],
        ["the keyring locked", new Error("the desktop's keyring is locked"), KEYRING_LOCKED],
        ["the key file unusable", "the credential key file cannot be used", KEY_FILE_UNUSABLE],
        ["the store held by another process", new Error("the credential store is in use by another process"), STORE_HELD_ELSEWHERE],
        ["another change still running", "another change of the provider credentials is still running", CREDENTIALS_BUSY],
        ["another store failure", new Error("the operating-system secret store is unreadable"), PROVIDER_OPERATION_FAILED],
        ["a reason with more after it", "the operating-system secret store is unavailable: /home/x", PROVIDER_OPERATION_FAILED],
        ["not an error", { reason: 1 }, PROVIDER_OPERATION_FAILED],
    ] as const)("shows a native failure (%s) only by the page's own words", (_name, error, shown) => {
        expect(safeProviderError(error)).toBe(shown);
    });
});

describe("readProviderStatus", () => {
    it("reads a pending generation only when it is a positive whole number", () => {
        expect(status({}).handoffGeneration).toBeNull();
        for (const [raw, read] of [
            [3, 3],
            [0, null],
            [null, null],
            ["3", null],
            [1.5, null],
        ] as const) {
            expect(readProviderStatus({ activeProvider: "mock", handoffGeneration: raw })?.handoffGeneration, String(raw)).toBe(read);
        }
        expect(readProviderStatus({ providers: [] })).toBeNull();
        expect(readProviderStatus("mock")).toBeNull();
    });
});

describe("providerChip and the live status", () => {
    const local = { connected: true, externalData: false };
    it("names a connected broker whose boundary differs from the selection", () => {
        expect(providerChip(status(), "listening", local)).toEqual({
            text: "Provider: Anthropic Claude · Claude Haiku 4.5 · connected broker stays local",
            tooltip: "Connected broker keeps suggestions on this device",
            external: "false",
        });
        expect(providerChip(status(), "ready", { connected: false, externalData: true })).toEqual({
            text: "Provider: Anthropic Claude · Claude Haiku 4.5",
            tooltip: "Selected provider may send minimized, pattern-redacted snippets externally. Model: Claude Haiku 4.5.",
            external: "true",
        });
        expect(providerChip(null, "ready", local)).toEqual({ text: "Provider: unavailable", tooltip: "", external: null });
    });

    it("builds the live sentence with the boundary", () => {
        const sentence = sessionLiveStatus("live", status(), local);
        expect(sentence).toBe(
            "live · Anthropic Claude · Claude Haiku 4.5 · on-device only · connected broker reports a different data boundary",
        );
        expect(liveStatusDetail(sentence)).toBe(
            "Anthropic Claude · Claude Haiku 4.5 · on-device only · connected broker reports a different data boundary",
        );
        expect(sessionLiveStatus("live", null, { connected: false, externalData: true })).toBe("live · provider boundary unconfirmed");
        expect(liveStatusDetail("live — using an external broker at ws://x · Offline Mock")).toBe(
            "using an external broker at ws://x · Offline Mock",
        );
    });

    it("writes the disclosure with and without a model", () => {
        expect(disclosureCopy("OpenAI", "GPT-4o Mini")).toMatch(
            /^Activate OpenAI using GPT-4o Mini\? A short transcript window and selected knowledge snippets may go to OpenAI on your account\./,
        );
        expect(disclosureCopy("OpenAI", null)).toMatch(/^Activate OpenAI\? /);
        expect(disclosureCopy("OpenAI", null)).toMatch(
            /Tessaline does not promise Zero Data Retention or EU processing for customer providers\.$/,
        );
    });
});
