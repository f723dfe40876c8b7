/**
 * The provider status the page holds, as the session loop and the header use it: the last
 * `provider_status` payload, the header chip's text, the paused hand-off acknowledgement and the
 * live status sentence with its data boundary. The provider section of the settings sheet, which
 * changes providers, comes with the provider settings view.
 */
import { providerChipText } from "../ui/providerSettingsView";
import type { Invoke } from "./bridge";
import type { Warn } from "./resolve";
import { loadProviderStatus } from "./settingsLoads";

export interface ProviderStatusPayload {
    readonly activeDisplayName: string | null;
    readonly activeExternalData: boolean;
    readonly activeModelDisplayName: string | null;
    readonly handoffGeneration: number | null;
}

/** What the live status needs of the suggestion engine. */
export interface ConnectedEngine {
    readonly connected: boolean;
    readonly externalData: boolean;
}

export interface ProviderStatus {
    readonly payload: ProviderStatusPayload | null;
    /** Re-reads `provider_status`; a failure keeps the payload held before. */
    load(): Promise<void>;
    redrawChip(): void;
    /** Acknowledges the pending hand-off; without one it fails only when `required`. */
    acknowledgeProviderHandoff(required: boolean): Promise<void>;
    sessionLiveStatus(): string;
    liveStatusDetail(): string;
}

export const EXTERNAL_BOUNDARY = "external provider · minimized, pattern-redacted snippets may leave this device";
export const LOCAL_BOUNDARY = "on-device only";

function text(value: unknown): string | null {
    return typeof value === "string" && value !== "" ? value : null;
}

export function readProviderStatus(value: unknown): ProviderStatusPayload | null {
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
        return null;
    }
    const record = value as Record<string, unknown>;
    const generation = record["handoffGeneration"];
    return {
        activeDisplayName: text(record["activeDisplayName"]),
        activeExternalData: record["activeExternalData"] === true,
        activeModelDisplayName: text(record["activeModelDisplayName"]),
        handoffGeneration: typeof generation === "number" && Number.isFinite(generation) ? generation : null,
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
    const external = engine.connected ? engine.externalData : payload.activeExternalData;
    const parts = [liveStatus, payload.activeDisplayName ?? "unknown provider"];
    if (payload.activeModelDisplayName !== null) {
        parts.push(payload.activeModelDisplayName);
    }
    parts.push(external ? EXTERNAL_BOUNDARY : LOCAL_BOUNDARY);
    if (external !== payload.activeExternalData) {
        parts.push("connected broker reports a different data boundary");
    }
    return parts.join(" · ");
}

/** The sentence without its leading "live" and the separator after it. */
export function liveStatusDetail(sentence: string): string {
    return sentence.replace(/^live( — | · )?/, "");
}

export function createProviderStatus(deps: {
    doc: Document;
    invoke: Invoke;
    warn: Warn;
    engine: ConnectedEngine;
    liveStatus: string;
}): ProviderStatus {
    let payload: ProviderStatusPayload | null = null;
    const status: ProviderStatus = {
        get payload() {
            return payload;
        },
        async load() {
            payload = readProviderStatus(await loadProviderStatus(deps.invoke, deps.warn)) ?? payload;
            status.redrawChip();
        },
        redrawChip() {
            const label = payload === null ? "Provider: unavailable" : providerChipText(payload.activeDisplayName);
            for (const id of ["provider-chip", "provider-indicator"]) {
                const chip = deps.doc.getElementById(id);
                if (chip !== null) {
                    chip.textContent = label;
                }
            }
        },
        async acknowledgeProviderHandoff(required) {
            const generation = payload?.handoffGeneration ?? null;
            if (generation === null) {
                if (required) {
                    throw new Error("the provider hand-off generation is unavailable");
                }
                return;
            }
            await deps.invoke("complete_provider_handoff", { handoffGeneration: generation });
            if (payload !== null && payload.handoffGeneration === generation) {
                payload = { ...payload, handoffGeneration: null };
            }
        },
        sessionLiveStatus: () => sessionLiveStatus(deps.liveStatus, payload, deps.engine),
        liveStatusDetail: () => liveStatusDetail(sessionLiveStatus(deps.liveStatus, payload, deps.engine)),
    };
    return status;
}
