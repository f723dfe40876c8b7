/**
 * The transcription section of the settings sheet as pure views: the model options with their
 * badges, measurements and availability, the active-model and hardware lines, the header chip's
 * label, the error and the hint, and the sentence shown after a refused activation. The reader
 * turns the native payload into the record the views take and refuses anything of another shape.
 */
import type { CaptureUiState } from "./captureControlView";

export type SttModelId = "nemotron" | "qwen" | "parakeet";
export type SttPreference = "automatic" | SttModelId;
/** An engine that transcribes a session without being one of the models: the payload's `active` cannot name it. */
export type RunningEngine = "whisper" | "cloud";

export interface HardwareProfile {
    readonly physicalCores: number;
    readonly logicalCores: number;
    readonly totalMemoryBytes: number;
    readonly sse42: boolean;
    readonly avx2: boolean;
    readonly fma: boolean;
    readonly f16c: boolean;
    readonly bmi2: boolean;
}

export interface ModelCatalogEntry {
    readonly id: SttModelId;
    readonly name: string;
    readonly tier: "recommended" | "pilot";
    readonly qualification: string;
}

export interface ModelAvailability {
    readonly model: SttModelId;
    readonly available: boolean;
    readonly reason: string | null;
}

export interface SttSettingsPayload {
    readonly requested: SttPreference;
    readonly recommended: SttModelId;
    readonly effective: SttModelId | null;
    readonly active: SttModelId | null;
    readonly fallbackReason: string | null;
    readonly issue: string | null;
    readonly hardware: HardwareProfile;
    readonly catalog: readonly ModelCatalogEntry[];
    readonly availability: readonly ModelAvailability[];
    readonly canChange: boolean;
    /** Set while the session transcribes with the whisper engine or the cloud. */
    readonly runningEngine: RunningEngine | null;
}

export interface SttOptionView {
    readonly value: SttModelId;
    readonly name: string;
    readonly badge: "Recommended" | "Pilot";
    readonly detail: string;
    readonly availability: string;
    readonly disabled: boolean;
}

export interface SttSettingsView {
    readonly options: readonly SttOptionView[];
    readonly hardware: string;
    readonly active: string;
    readonly chipLabel: string;
    readonly error: string | null;
    readonly canChange: boolean;
    readonly actionHint: string;
}

const DISPLAY_NAMES: Readonly<Record<SttModelId, string>> = { nemotron: "Nemotron", qwen: "Qwen", parakeet: "Parakeet" };

const MEASUREMENTS: Readonly<Record<SttModelId, string>> = {
    nemotron: "15.43% isolated WER · 0.116–0.116 RTF · retained-context live mode; both short interjections retained",
    qwen: "13.19% isolated WER · 0.128–0.129 RTF · buffered final mode; critical-term recall below the pilot gate",
    parakeet: "11.41% isolated WER · 0.060–0.062 RTF · final-only mode; missed one of two short interjections",
};

const CHANGEABLE_STATES: readonly CaptureUiState[] = ["ready", "paused", "ended"];

const BYTES_PER_GB = 1024 ** 3;

export function sttDisplayName(model: SttModelId): string {
    return DISPLAY_NAMES[model];
}

/** The header chip's text for the active model. */
export function sttChipText(active: SttModelId | null): string {
    return active === null ? "STT: Not active" : `STT: ${sttDisplayName(active)}`;
}

/** Whether a capture state lets a model be changed, whatever the native payload says. */
export function captureStateAllowsModelChange(state: CaptureUiState): boolean {
    return CHANGEABLE_STATES.includes(state);
}

/** The hardware line: cores, memory in GB of 1024³ bytes, and the instruction sets the models need. */
export function hardwareSentence(hardware: HardwareProfile): string {
    const physical = hardware.physicalCores === 0 ? "physical cores unknown" : `${hardware.physicalCores} physical cores`;
    const logical = hardware.logicalCores === 0 ? "logical cores unknown" : `${hardware.logicalCores} logical`;
    const memory = hardware.totalMemoryBytes === 0 ? "RAM unknown" : `${(hardware.totalMemoryBytes / BYTES_PER_GB).toFixed(1)} GB RAM`;
    const instructions =
        hardware.avx2 && hardware.fma && hardware.f16c && hardware.bmi2
            ? "AVX2/FMA/F16C/BMI2 available"
            : "required AVX2 instruction set incomplete";
    return `${physical} · ${logical} · ${memory} · ${instructions}. Core and RAM counts are shown for the pilot.`;
}

function activeSentence(active: SttModelId | null): string {
    return active === null ? "No local transcription model is active." : `Active: ${sttDisplayName(active)}.`;
}

const RUNNING_ENGINE_NAMES: Readonly<Record<RunningEngine, { chip: string; sentence: string }>> = {
    whisper: { chip: "Whisper", sentence: "Whisper" },
    cloud: { chip: "Cloud", sentence: "the cloud service" },
};

function runningEngineSentence(engine: RunningEngine): string {
    return `This session transcribes with ${RUNNING_ENGINE_NAMES[engine].sentence}; the model chosen here applies to the next session started without it.`;
}

export function sttSettingsView(payload: SttSettingsPayload, state: CaptureUiState): SttSettingsView {
    const canChange = payload.canChange && captureStateAllowsModelChange(state);
    const options = payload.catalog.map((entry): SttOptionView => {
        const record = payload.availability.find((availability) => availability.model === entry.id);
        let availability: string;
        if (record === undefined) {
            availability = "Availability has not been checked.";
        } else if (record.available) {
            availability = "Installed. Integrity is checked when activated.";
        } else {
            availability = record.reason ?? "Unavailable.";
        }
        return {
            value: entry.id,
            name: entry.name,
            badge: entry.tier === "recommended" ? "Recommended" : "Pilot",
            detail: `${MEASUREMENTS[entry.id]}. ${entry.qualification}`,
            availability,
            disabled: !canChange || record?.available === false,
        };
    });
    return {
        options,
        hardware: hardwareSentence(payload.hardware),
        active: payload.runningEngine === null ? activeSentence(payload.active) : runningEngineSentence(payload.runningEngine),
        chipLabel:
            payload.runningEngine === null ? sttChipText(payload.active) : `STT: ${RUNNING_ENGINE_NAMES[payload.runningEngine].chip}`,
        error: payload.fallbackReason ?? payload.issue ?? null,
        canChange,
        actionHint: canChange ? "Installed files are integrity-checked locally immediately before activation." : "Pause to change.",
    };
}

/** The model the option group shows as chosen: the stored one, or the recommended one for "automatic". */
export function visibleSttSelection(payload: SttSettingsPayload): SttModelId {
    return payload.requested === "automatic" ? payload.recommended : payload.requested;
}

/** The note shown while a model loads. */
export function sttLoadingNote(model: SttModelId): string {
    const name = model === "qwen" ? "Qwen" : model === "parakeet" ? "Parakeet" : "Nemotron";
    return `Loading ${name} locally. First activation can take about a minute.`;
}

/** The note after a successful activation. */
export function sttSavedNote(payload: SttSettingsPayload): string {
    return `Transcription model saved. ${activeSentence(payload.active)}`;
}

export function sttActivationFailureCopy(failed: SttModelId, active: SttModelId | null): string {
    const remains = active === null ? "No local model is active." : `${sttDisplayName(active)} remains active.`;
    return `${sttDisplayName(failed)} could not be activated. ${remains}`;
}

/**
 * After a refused activation: the state read again, or, when that read fails too, the payload held
 * with no active model (the previous model is no longer confirmed), and the sentence to show. The
 * native error text is never part of it.
 */
export async function recoverSttActivationFailure(
    failed: SttModelId,
    current: SttSettingsPayload,
    reread: () => Promise<SttSettingsPayload>,
): Promise<{ payload: SttSettingsPayload; sentence: string }> {
    let payload: SttSettingsPayload;
    try {
        payload = await reread();
    } catch {
        payload = { ...current, active: null };
    }
    return { payload, sentence: sttActivationFailureCopy(failed, payload.active) };
}

const MODEL_IDS: readonly SttModelId[] = ["nemotron", "qwen", "parakeet"];

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

function modelId(value: unknown): SttModelId | null {
    return MODEL_IDS.includes(value as SttModelId) ? (value as SttModelId) : null;
}

function count(value: unknown): number {
    return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

function optionalText(value: unknown): string | null {
    return typeof value === "string" && value !== "" ? value : null;
}

/** The reply of `load_stt_settings` and `save_stt_preferences`, or null when it has another shape. */
export function readSttSettingsPayload(value: unknown): SttSettingsPayload | null {
    if (!isRecord(value) || !isRecord(value["hardware"]) || !Array.isArray(value["catalog"]) || !Array.isArray(value["availability"])) {
        return null;
    }
    const requested = value["requested"] === "automatic" ? "automatic" : modelId(value["requested"]);
    const recommended = modelId(value["recommended"]);
    if (requested === null || recommended === null) {
        return null;
    }
    const catalog: ModelCatalogEntry[] = [];
    for (const entry of value["catalog"]) {
        const id = isRecord(entry) ? modelId(entry["id"]) : null;
        if (id === null || typeof entry["name"] !== "string") {
            return null;
        }
        catalog.push({
            id,
            name: entry["name"],
            tier: entry["tier"] === "recommended" ? "recommended" : "pilot",
            qualification: typeof entry["qualification"] === "string" ? entry["qualification"] : "",
        });
    }
    const availability: ModelAvailability[] = [];
    for (const entry of value["availability"]) {
        const model = isRecord(entry) ? modelId(entry["model"]) : null;
        if (model === null) {
            return null;
        }
        availability.push({ model, available: entry["available"] === true, reason: optionalText(entry["reason"]) });
    }
    const hardware = value["hardware"];
    return {
        requested,
        recommended,
        effective: modelId(value["effective"]),
        active: modelId(value["active"]),
        fallbackReason: optionalText(value["fallbackReason"]),
        issue: optionalText(value["issue"]),
        hardware: {
            physicalCores: count(hardware["physicalCores"]),
            logicalCores: count(hardware["logicalCores"]),
            totalMemoryBytes: count(hardware["totalMemoryBytes"]),
            sse42: hardware["sse42"] === true,
            avx2: hardware["avx2"] === true,
            fma: hardware["fma"] === true,
            f16c: hardware["f16c"] === true,
            bmi2: hardware["bmi2"] === true,
        },
        catalog,
        availability,
        canChange: value["canChange"] === true,
        runningEngine: value["runningEngine"] === "whisper" || value["runningEngine"] === "cloud" ? value["runningEngine"] : null,
    };
}
