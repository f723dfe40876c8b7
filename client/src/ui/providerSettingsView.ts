/**
 * The provider section of the settings sheet as pure data: the native status payload and its
 * reader, the section's view record (cards with their badges and availability sentences, what may
 * be changed in the capture state shown), the disclosure sentence, the header chip and its compact
 * copy, the data boundary and the live status sentence. The page never shows a native provider
 * error text: a failure reads as `PROVIDER_OPERATION_FAILED`, or, when the native side's reason
 * is that the credential store's key is out of reach, as the page's own `KEYRING_UNAVAILABLE`,
 * `KEYRING_LOCKED` or `KEY_FILE_UNUSABLE`, and when another process or another change holds the
 * store, as `STORE_HELD_ELSEWHERE` or `CREDENTIALS_BUSY`.
 */
import type { CaptureUiState } from "./captureControlView";

export const PROVIDER_OPERATION_FAILED = "the native provider operation failed";
/** The native side's reason when the store's key is out of reach (the desktop's keyring). */
export const NATIVE_SECRET_STORE_UNAVAILABLE = "the operating-system secret store is unavailable";
export const KEYRING_UNAVAILABLE = "the desktop's keyring is locked or not answering. Try again once it answers.";
export const KEYRING_WAIT_AVAILABILITY =
    "Credential saved, but the desktop's keyring has not answered yet. It is used as soon as the keyring answers.";
/** The native side's reason when the desktop's keyring holds the store's key and is locked. */
export const NATIVE_KEYRING_LOCKED = "the desktop's keyring is locked";
export const KEYRING_LOCKED = "the desktop's keyring is locked. Unlock it when it asks for its password, then try again.";
export const KEYRING_LOCKED_AVAILABILITY =
    "Credential saved, but the desktop's keyring is locked. It is used as soon as the keyring is unlocked.";
/** The native side's reason when no keyring gives the store's key and its key file cannot be used. */
export const NATIVE_KEY_FILE_UNUSABLE = "the credential key file cannot be used";
export const KEY_FILE_UNUSABLE =
    "no desktop keyring gives the credential key, and its key file cannot be used (the log names the file). Waiting does not help.";

/** The native side's reason when another process holds the credential store's lock past a moment. */
export const NATIVE_STORE_HELD_ELSEWHERE = "the credential store is in use by another process";
export const STORE_HELD_ELSEWHERE = "another Tessaline process holds the credential store, so nothing was changed. Try again in a moment.";

/** The native side's reason when another credential change of the program holds the store past a moment. */
export const NATIVE_CREDENTIALS_BUSY = "another change of the provider credentials is still running";
export const CREDENTIALS_BUSY =
    "another change of the saved credentials is still running (it may be waiting for another Tessaline process), so nothing was changed. Try again in a moment.";

export interface ProviderModelAvailability {
    readonly id: string;
    readonly displayName: string;
    readonly detail: string;
}

export interface ProviderAvailability {
    readonly id: string;
    readonly displayName: string;
    readonly externalData: boolean;
    readonly credentialRequired: boolean;
    readonly tier: string;
    readonly implemented: boolean;
    readonly hasCredential: boolean;
    readonly active: boolean;
    readonly selectedModel: string | null;
    readonly models: readonly ProviderModelAvailability[];
    /** A key is saved, but the key that opens the store waits for the desktop's keyring. */
    readonly credentialAwaitingKeyring: boolean;
    /** Of those, the keyring holds the store's key and is locked. */
    readonly credentialKeyringLocked: boolean;
}

export interface ProviderStatusPayload {
    readonly activeProvider: string;
    readonly activeDisplayName: string;
    readonly activeExternalData: boolean;
    readonly activeModelId: string | null;
    readonly activeModelDisplayName: string | null;
    readonly canChange: boolean;
    readonly canReconfigureActive: boolean;
    readonly canEditCredential: boolean;
    readonly handoffGeneration: number | null;
    readonly providers: readonly ProviderAvailability[];
}

export interface ProviderOptionView {
    readonly id: string;
    readonly name: string;
    readonly badge: "External" | "On-device";
    readonly detail: string;
    readonly availability: string;
    readonly activationDisabled: boolean;
    readonly active: boolean;
    readonly externalData: boolean;
    readonly credentialRequired: boolean;
    readonly hasCredential: boolean;
    readonly implemented: boolean;
    readonly selectedModel: string | null;
    readonly models: readonly ProviderModelAvailability[];
}

export interface ProviderSettingsView {
    readonly options: readonly ProviderOptionView[];
    readonly active: string;
    readonly chipLabel: string;
    readonly canChange: boolean;
    readonly canRemoveCredential: boolean;
    readonly canReconfigureActive: boolean;
    readonly canEditCredential: boolean;
    readonly actionHint: string;
}

export interface DataBoundary {
    readonly externalData: boolean;
    readonly differsFromSelection: boolean;
}

/** What the chip and the live status need of the suggestion engine. */
export interface ConnectedEngine {
    readonly connected: boolean;
    readonly externalData: boolean;
}

export interface ProviderChipView {
    readonly text: string;
    readonly tooltip: string;
    /** The `data-external` value; none before a status has been read. */
    readonly external: "true" | "false" | null;
}

export const EXTERNAL_DETAIL =
    "A short, pattern-redacted transcript window and selected knowledge snippets may leave this device. Names and addresses may remain.";
export const OPENAI_DETAIL = " OpenAI suggestions appear only after the complete answer is checked.";
export const ON_DEVICE_DETAIL = "Suggestions stay on this device; no provider credential is used.";
export const EXTERNAL_BOUNDARY = "external provider · minimized, pattern-redacted snippets may leave this device";
export const LOCAL_BOUNDARY = "on-device only";

const OWN_WORDS: ReadonlyMap<string, string> = new Map([
    [NATIVE_SECRET_STORE_UNAVAILABLE, KEYRING_UNAVAILABLE],
    [NATIVE_KEYRING_LOCKED, KEYRING_LOCKED],
    [NATIVE_KEY_FILE_UNUSABLE, KEY_FILE_UNUSABLE],
    [NATIVE_STORE_HELD_ELSEWHERE, STORE_HELD_ELSEWHERE],
    [NATIVE_CREDENTIALS_BUSY, CREDENTIALS_BUSY],
]);

/** A native provider failure as the page shows it: the key's reason in the page's words, else the fixed text. */
export function safeProviderError(error: unknown): string {
    const native = typeof error === "string" ? error : error instanceof Error ? error.message : "";
    return OWN_WORDS.get(native) ?? PROVIDER_OPERATION_FAILED;
}

/** Why a saved credential did not reach a suggestion the broker refused for want of it. */
export type SavedCredentialWait = "keyring-waits" | "keyring-locked" | "just-readable";

/** The notice for a request the broker refused for want of a credential that is saved. */
export function keyringWaitNotice(providerName: string, wait: SavedCredentialWait = "keyring-waits"): string {
    switch (wait) {
        case "keyring-locked":
            return `The desktop's keyring is locked: the saved ${providerName} credential is used as soon as it is unlocked.`;
        case "just-readable":
            return `The saved ${providerName} credential was not ready for this suggestion yet: ask again in a moment.`;
        case "keyring-waits":
            return `The desktop's keyring has not answered yet: the saved ${providerName} credential is used as soon as it does.`;
    }
}

/** Why the active provider's saved credential is not in use, from its status row; null when none is saved. */
export function savedCredentialWait(entry: ProviderAvailability): SavedCredentialWait | null {
    if (!entry.credentialRequired) {
        return null;
    }
    if (entry.credentialKeyringLocked) {
        return "keyring-locked";
    }
    if (entry.credentialAwaitingKeyring) {
        return "keyring-waits";
    }
    return entry.hasCredential ? "just-readable" : null;
}

function record(value: unknown): Record<string, unknown> | null {
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function text(value: unknown): string {
    return typeof value === "string" ? value : "";
}

function optionalText(value: unknown): string | null {
    return typeof value === "string" && value !== "" ? value : null;
}

function readModel(value: unknown): ProviderModelAvailability | null {
    const model = record(value);
    if (model === null || typeof model["id"] !== "string") {
        return null;
    }
    return { id: model["id"], displayName: text(model["displayName"]) || model["id"], detail: text(model["detail"]) };
}

function readAvailability(value: unknown): ProviderAvailability | null {
    const entry = record(value);
    if (entry === null || typeof entry["id"] !== "string") {
        return null;
    }
    const models = Array.isArray(entry["models"]) ? entry["models"].map(readModel) : [];
    return {
        id: entry["id"],
        displayName: text(entry["displayName"]) || entry["id"],
        externalData: entry["externalData"] === true,
        credentialRequired: entry["credentialRequired"] === true,
        tier: text(entry["tier"]),
        implemented: entry["implemented"] === true,
        hasCredential: entry["hasCredential"] === true,
        active: entry["active"] === true,
        selectedModel: optionalText(entry["selectedModel"]),
        models: models.filter((model): model is ProviderModelAvailability => model !== null),
        credentialAwaitingKeyring: entry["credentialAwaitingKeyring"] === true,
        credentialKeyringLocked: entry["credentialKeyringLocked"] === true,
    };
}

/** The `provider_status` reply, or null when it is not a status record. */
export function readProviderStatus(value: unknown): ProviderStatusPayload | null {
    const status = record(value);
    if (status === null || typeof status["activeProvider"] !== "string") {
        return null;
    }
    const generation = status["handoffGeneration"];
    const providers = Array.isArray(status["providers"]) ? status["providers"].map(readAvailability) : [];
    return {
        activeProvider: status["activeProvider"],
        activeDisplayName: text(status["activeDisplayName"]) || status["activeProvider"],
        activeExternalData: status["activeExternalData"] === true,
        activeModelId: optionalText(status["activeModelId"]),
        activeModelDisplayName: optionalText(status["activeModelDisplayName"]),
        canChange: status["canChange"] === true,
        canReconfigureActive: status["canReconfigureActive"] === true,
        canEditCredential: status["canEditCredential"] === true,
        handoffGeneration: typeof generation === "number" && Number.isSafeInteger(generation) && generation > 0 ? generation : null,
        providers: providers.filter((entry): entry is ProviderAvailability => entry !== null),
    };
}

function modelSuffix(payload: ProviderStatusPayload): string {
    return payload.activeModelDisplayName === null ? "" : ` · ${payload.activeModelDisplayName}`;
}

function isInactive(state: CaptureUiState): boolean {
    return state === "ready" || state === "ended";
}

function availabilitySentence(entry: ProviderAvailability, state: CaptureUiState): string {
    if (!entry.implemented) {
        return "Registered; adapter is not implemented yet.";
    }
    if (entry.credentialRequired && !entry.hasCredential) {
        if (entry.credentialKeyringLocked) {
            return KEYRING_LOCKED_AVAILABILITY;
        }
        return entry.credentialAwaitingKeyring ? KEYRING_WAIT_AVAILABILITY : "Credential not saved. Add it below to enable activation.";
    }
    if (entry.active) {
        if (isInactive(state)) {
            return "Active for the next session.";
        }
        return state === "paused" ? "Active for this session when resumed." : "Active for this session.";
    }
    return entry.externalData ? "Credential saved. Activation requires the disclosure below." : "Ready to activate.";
}

function actionHint(paused: boolean, canChange: boolean, canEditCredential: boolean): string {
    if (paused && canChange) {
        return "Paused: you may switch provider, change the model, or save a key. Resume stays unavailable until the provider connection is ready.";
    }
    if (canChange) {
        return "Choose a provider, then explicitly activate it before the next session.";
    }
    if (canEditCredential) {
        return "Pause to change provider settings. End the session to remove a saved key.";
    }
    return "Pause to change provider settings, or end the current listening session to remove a saved key.";
}

export function providerSettingsView(payload: ProviderStatusPayload, state: CaptureUiState): ProviderSettingsView {
    const inactive = isInactive(state);
    const pausedOrInactive = inactive || state === "paused";
    const canChange = payload.canChange && pausedOrInactive;
    const canReconfigureActive = payload.canReconfigureActive && pausedOrInactive;
    const canEditCredential = payload.canEditCredential && pausedOrInactive;
    const options = payload.providers.map((entry): ProviderOptionView => {
        const allowed = entry.active ? canReconfigureActive : canChange;
        return {
            id: entry.id,
            name: entry.displayName,
            badge: entry.externalData ? "External" : "On-device",
            detail: entry.externalData ? EXTERNAL_DETAIL + (entry.id === "openai-live" ? OPENAI_DETAIL : "") : ON_DEVICE_DETAIL,
            availability: availabilitySentence(entry, state),
            activationDisabled: !allowed || !entry.implemented || (entry.credentialRequired && !entry.hasCredential),
            active: entry.active,
            externalData: entry.externalData,
            credentialRequired: entry.credentialRequired,
            hasCredential: entry.hasCredential,
            implemented: entry.implemented,
            selectedModel: entry.selectedModel,
            models: entry.models,
        };
    });
    const name = payload.activeDisplayName;
    return {
        options,
        active: payload.activeExternalData
            ? `Active: ${name}${modelSuffix(payload)} · external provider on your account.`
            : `Active: ${name} · on-device only.`,
        chipLabel: `Provider: ${name}${modelSuffix(payload)}`,
        canChange,
        canRemoveCredential: payload.canChange && inactive,
        canReconfigureActive,
        canEditCredential,
        actionHint: actionHint(state === "paused", canChange, canEditCredential),
    };
}

/** The connected broker's boundary wins over the selection's; none: not connected. */
export function activeDataBoundary(activeExternalData: boolean, connectedExternalData: boolean | null): DataBoundary {
    if (connectedExternalData === null) {
        return { externalData: activeExternalData, differsFromSelection: false };
    }
    return { externalData: connectedExternalData, differsFromSelection: connectedExternalData !== activeExternalData };
}

export function disclosureCopy(providerName: string, modelName: string | null): string {
    const model = modelName === null ? "" : ` using ${modelName}`;
    return (
        `Activate ${providerName}${model}? A short transcript window and selected knowledge snippets may go to ${providerName} on your account. ` +
        "Tessaline removes known email, IBAN, long-number and phone patterns, but names, addresses and other identifiers may remain. " +
        "Audio and the full transcript stay on this device. Tessaline does not promise Zero Data Retention or EU processing for customer providers."
    );
}

/** The header button and its compact copy. */
export function providerChip(payload: ProviderStatusPayload | null, state: CaptureUiState, engine: ConnectedEngine): ProviderChipView {
    if (payload === null) {
        return { text: "Provider: unavailable", tooltip: "", external: null };
    }
    const view = providerSettingsView(payload, state);
    const boundary = activeDataBoundary(payload.activeExternalData, engine.connected ? engine.externalData : null);
    const differs = boundary.differsFromSelection
        ? ` · ${boundary.externalData ? "connected broker sends externally" : "connected broker stays local"}`
        : "";
    const who = engine.connected ? "Connected broker" : "Selected provider";
    const model = payload.activeModelDisplayName === null ? "" : ` Model: ${payload.activeModelDisplayName}.`;
    return {
        text: view.chipLabel + differs,
        tooltip: boundary.externalData
            ? `${who} may send minimized, pattern-redacted snippets externally.${model}`
            : `${who} keeps suggestions on this device`,
        external: boundary.externalData ? "true" : "false",
    };
}

/** The live connection status with the provider and the data boundary. */
export function sessionLiveStatus(liveStatus: string, payload: ProviderStatusPayload | null, engine: ConnectedEngine): string {
    if (payload === null) {
        if (!engine.connected) {
            return `${liveStatus} · provider boundary unconfirmed`;
        }
        return `${liveStatus} · ${engine.externalData ? EXTERNAL_BOUNDARY : LOCAL_BOUNDARY}`;
    }
    const boundary = activeDataBoundary(payload.activeExternalData, engine.connected ? engine.externalData : null);
    const parts = [liveStatus, payload.activeDisplayName];
    if (payload.activeModelDisplayName !== null) {
        parts.push(payload.activeModelDisplayName);
    }
    parts.push(boundary.externalData ? EXTERNAL_BOUNDARY : LOCAL_BOUNDARY);
    if (boundary.differsFromSelection) {
        parts.push("connected broker reports a different data boundary");
    }
    return parts.join(" · ");
}

/** The sentence without its leading "live" and the separator after it. */
export function liveStatusDetail(sentence: string): string {
    return sentence.replace(/^live( — | · )?/, "");
}

/** The model list's help: the chosen model's detail, or the request to choose a listed one. */
export function modelHelp(model: ProviderModelAvailability | undefined): string {
    return model === undefined
        ? "Choose a registered model before activating this provider."
        : `${model.detail} Applied only after you confirm the change.`;
}
