import { describe, expect, it, vi } from "vitest";
import { keyringWaitNotice } from "../ui/providerSettingsView";
import { MISSING_CREDENTIAL_CODE, wireBrokerCallbacks, type WiredRenderer } from "./suggestionWiring";

type ProviderErrorHandler = (error: { provider: string; code: string; message: string }) => void;

/** Wires the callbacks over a fake engine; answers the provider-error handler and the notices shown. */
function wired(keyringWaitingProvider: () => Promise<string | null>) {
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
    const cases: ReadonlyArray<readonly [string, () => Promise<string | null>, string]> = [
        ["the key waits for the keyring", () => Promise.resolve("Anthropic Claude"), keyringWaitNotice("Anthropic Claude")],
        ["no key is saved", () => Promise.resolve(null), brokerText],
        ["the status cannot be read", () => Promise.reject(new Error("no status")), brokerText],
    ];
    it.each(cases)("for want of the credential: %s", async (_name, waiting, shown) => {
        const page = wired(waiting);
        page.fail(MISSING_CREDENTIAL_CODE, brokerText);
        await vi.waitFor(() => expect(page.notices).toEqual([[shown, "provider"]]));
    });

    it("shows any other failure as the broker wrote it, without reading the status", () => {
        const page = wired(() => Promise.resolve("Anthropic Claude"));
        page.fail("http-401", "Anthropic Claude refused the credential");
        expect(page.notices).toEqual([["Anthropic Claude refused the credential", "provider"]]);
        expect(page.waiting).not.toHaveBeenCalled();
    });
});
