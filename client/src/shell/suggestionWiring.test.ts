import { describe, expect, it, vi } from "vitest";
import { keyringWaitNotice, type SavedCredentialWait } from "../ui/providerSettingsView";
import { MISSING_CREDENTIAL_CODE, wireBrokerCallbacks, type WiredRenderer } from "./suggestionWiring";

type ProviderErrorHandler = (error: { provider: string; code: string; message: string }) => void;

/** Wires the callbacks over a fake engine; answers the provider-error handler and the notices shown. */
type Waiting = { name: string; wait: SavedCredentialWait } | null;

function wired(keyringWaitingProvider: () => Promise<Waiting>) {
    let onProviderError: ProviderErrorHandler = () => undefined;
    const notices: Array<[string, string]> = [];
    const renderer = {
        showNotice: (text: string, kind: string) => notices.push([text, kind]),
        setConnection: () => undefined,
    } as unknown as WiredRenderer;
    const waiting = vi.fn(keyringWaitingProvider);
    wireBrokerCallbacks({
        engine: {
            onLost: () => undefined,
            onProviderError: (handler) => {
                onProviderError = handler;
            },
        },
        renderer,
        dbg: () => undefined,
        redrawProviderChip: () => undefined,
        afterLost: () => undefined,
        keyringWaitingProvider: waiting,
    });
    return { fail: (code: string, message: string) => onProviderError({ provider: "anthropic", code, message }), notices, waiting };
}

const brokerText = "no customer credential is saved for Anthropic Claude";

describe("a provider failure's notice", () => {
    const anthropic = (wait: SavedCredentialWait) => () => Promise.resolve<Waiting>({ name: "Anthropic Claude", wait });
    const cases: ReadonlyArray<readonly [string, () => Promise<Waiting>, string]> = [
        ["the key waits for the keyring", anthropic("keyring-waits"), keyringWaitNotice("Anthropic Claude")],
        [
            "the keyring is locked",
            anthropic("keyring-locked"),
            "The desktop's keyring is locked: the saved Anthropic Claude credential is used as soon as it is unlocked.",
        ],
        [
            "the key came just after the refusal",
            anthropic("just-readable"),
            "The saved Anthropic Claude credential was not ready for this suggestion yet: ask again in a moment.",
        ],
        ["no key is saved", () => Promise.resolve(null), brokerText],
        ["the status cannot be read", () => Promise.reject(new Error("no status")), brokerText],
    ];
    it.each(cases)("for want of the credential: %s", async (_name, waiting, shown) => {
        const page = wired(waiting);
        page.fail(MISSING_CREDENTIAL_CODE, brokerText);
        await vi.waitFor(() => expect(page.notices).toEqual([[shown, "provider"]]));
    });

    it("shows any other failure as the broker wrote it, without reading the status", () => {
        const page = wired(() => Promise.resolve({ name: "Anthropic Claude", wait: "keyring-waits" }));
        page.fail("http-401", "Anthropic Claude refused the credential");
        expect(page.notices).toEqual([["Anthropic Claude refused the credential", "provider"]]);
        expect(page.waiting).not.toHaveBeenCalled();
    });
});
