/**
 * The consent dialog's audio form as pure views: the device lists with their status sentences,
 * the headset toggle, the microphone check's phases and meter, and the sentence that says which
 * device a stream really opened. The readers turn native payloads into these records; anything of
 * the wrong shape is refused rather than guessed.
 */

export type AudioDeviceKind = "input" | "output";

export interface AudioDeviceInfo {
    readonly name: string;
    readonly kind: AudioDeviceKind;
    readonly isDefault: boolean;
}

/** A null device name follows the system default. */
export interface AudioPreferences {
    readonly inputDevice: string | null;
    readonly outputDevice: string | null;
    readonly headsetMode: boolean;
}

/** The reply of `list_audio_devices`. */
export interface AudioSettingsPayload {
    readonly devices: readonly AudioDeviceInfo[];
    readonly preferences: AudioPreferences;
    readonly issue: string | null;
    readonly path: string | null;
}

/** Which device a stream really opened, as the "audio-device-selection" event carries it. */
export interface AudioDeviceSelection {
    readonly kind: AudioDeviceKind;
    readonly requestedName: string | null;
    readonly selectedName: string | null;
    readonly fellBack: boolean;
    readonly usedDefault: boolean;
}

export interface DeviceOptionView {
    readonly value: string;
    readonly label: string;
    readonly selected: boolean;
    readonly unavailable: boolean;
}

export interface DeviceSelectView {
    readonly options: readonly DeviceOptionView[];
    readonly status: string;
}

export interface HeadsetModeView {
    readonly pressed: boolean;
    readonly state: "On" | "Off";
    readonly help: string;
}

export type MicrophoneCheckPhase = "idle" | "running" | "success" | "error";

export interface MicrophoneCheckView {
    readonly buttonLabel: string;
    readonly meterValue: number;
    readonly status: string;
}

export const MICROPHONE_CHECK_IDLE_TEXT = "The check stays on this device and does not start a call session.";
const CHECK_BUTTON = "Test microphone (3 seconds)";

const nullableText = (value: unknown): string | null | undefined => (value === null ? null : typeof value === "string" ? value : undefined);

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

function nounOf(kind: AudioDeviceKind): string {
    return kind === "input" ? "microphone" : "output device";
}

/** The selection of an event or command payload, or null when it is not one. */
export function readDeviceSelection(payload: unknown): AudioDeviceSelection | null {
    if (!isRecord(payload)) {
        return null;
    }
    const kind = payload["kind"];
    if (kind !== "input" && kind !== "output") {
        return null;
    }
    return {
        kind,
        requestedName: nullableText(payload["requestedName"]) ?? null,
        selectedName: nullableText(payload["selectedName"]) ?? null,
        fellBack: payload["fellBack"] === true,
        usedDefault: payload["usedDefault"] === true,
    };
}

/** A microphone level from the "microphone-level" event, or null when the payload is no number. */
export function readMicrophoneLevel(payload: unknown): number | null {
    return typeof payload === "number" ? payload : null;
}

/** The `list_audio_devices` reply, or null when it does not have that shape. */
export function readAudioSettingsPayload(payload: unknown): AudioSettingsPayload | null {
    if (!isRecord(payload) || !Array.isArray(payload["devices"]) || !isRecord(payload["preferences"])) {
        return null;
    }
    const devices: AudioDeviceInfo[] = [];
    for (const entry of payload["devices"]) {
        if (!isRecord(entry) || typeof entry["name"] !== "string" || (entry["kind"] !== "input" && entry["kind"] !== "output")) {
            return null;
        }
        devices.push({ name: entry["name"], kind: entry["kind"], isDefault: entry["isDefault"] === true });
    }
    const preferences = payload["preferences"];
    const inputDevice = nullableText(preferences["inputDevice"]);
    const outputDevice = nullableText(preferences["outputDevice"]);
    const issue = nullableText(payload["issue"]);
    const path = nullableText(payload["path"]);
    if (inputDevice === undefined || outputDevice === undefined || issue === undefined || path === undefined) {
        return null;
    }
    return { devices, preferences: { inputDevice, outputDevice, headsetMode: preferences["headsetMode"] === true }, issue, path };
}

/** The options and the status sentence of one device list. */
export function deviceSelectView(
    devices: readonly AudioDeviceInfo[],
    kind: AudioDeviceKind,
    requestedName: string | null,
): DeviceSelectView {
    const ofKind = devices.filter((device) => device.kind === kind);
    const fallback = ofKind.find((device) => device.isDefault)?.name ?? null;
    const requested = requestedName === null || requestedName === "" ? null : requestedName;
    const present = requested === null || ofKind.some((device) => device.name === requested);
    const options: DeviceOptionView[] = [
        {
            value: "",
            label: `Follow system default — ${fallback ?? "none available"}`,
            selected: requested === null,
            unavailable: fallback === null,
        },
        ...ofKind.map((device) => ({
            value: device.name,
            label: device.name === fallback ? `${device.name} — system default` : device.name,
            selected: device.name === requested,
            unavailable: false,
        })),
    ];
    if (!present) {
        options.push({ value: requested!, label: `${requested} — unavailable`, selected: true, unavailable: true });
    }
    const noun = nounOf(kind);
    let status: string;
    if (requested !== null && !present) {
        status =
            fallback === null
                ? `Saved ${noun} “${requested}” is unavailable and the system reports no fallback.`
                : `Saved ${noun} “${requested}” is unavailable. Start will use system default “${fallback}”.`;
    } else if (requested !== null) {
        status = `Selected ${noun}: ${requested}.`;
    } else {
        status = fallback === null ? `No ${noun} is currently available.` : `Following system default ${noun}: ${fallback}.`;
    }
    return { options, status };
}

export function headsetModeView(headsetMode: boolean): HeadsetModeView {
    return headsetMode
        ? {
              pressed: true,
              state: "On",
              help: "On — headset use: the microphone path stays unchanged and the speaker echo guard is bypassed.",
          }
        : {
              pressed: false,
              state: "Off",
              help: "Off — speaker use: matching call audio is removed from the microphone before transcription.",
          };
}

/** The preferences of the two lists' values (empty follows the default) and the headset mode. */
export function audioPreferences(inputValue: string, outputValue: string, headsetMode = false): AudioPreferences {
    return { inputDevice: inputValue === "" ? null : inputValue, outputDevice: outputValue === "" ? null : outputValue, headsetMode };
}

/**
 * The meter's position for a linear RMS level: −72 dBFS and below read as silence (0), −12 dBFS
 * and above as a strong input (1), linear in dB between.
 */
export function microphoneMeterValue(level: number): number {
    if (!Number.isFinite(level) || level <= 0) {
        return 0;
    }
    const dbfs = 20 * Math.log10(Math.min(1, level));
    return Math.min(1, Math.max(0, (dbfs + 72) / 60));
}

export function microphoneCheckView(phase: MicrophoneCheckPhase, level = 0, detail: string | null = null): MicrophoneCheckView {
    switch (phase) {
        case "idle":
            return { buttonLabel: CHECK_BUTTON, meterValue: 0, status: MICROPHONE_CHECK_IDLE_TEXT };
        case "running":
            return {
                buttonLabel: "Testing microphone…",
                meterValue: microphoneMeterValue(level),
                status: "Checking microphone for three seconds on this device. No call session has started.",
            };
        case "success":
            return { buttonLabel: CHECK_BUTTON, meterValue: microphoneMeterValue(level), status: detail ?? "Microphone check complete." };
        case "error":
            return { buttonLabel: "Try microphone again (3 seconds)", meterValue: 0, status: detail ?? "Microphone check could not run." };
    }
}

/** The sentence about the device a stream opened. */
export function deviceSelectionNotice(selection: AudioDeviceSelection): string {
    const noun = nounOf(selection.kind);
    const selected = selection.selectedName ?? "";
    if (!selection.fellBack || selection.requestedName === null) {
        return `Using ${noun} “${selected}”.`;
    }
    const replacement = selection.usedDefault ? "system default" : "available fallback";
    return (
        `Saved ${noun} “${selection.requestedName}” is unavailable. ` +
        `Using ${replacement} “${selected}”. Reconnect it and start a new session to try again.`
    );
}
