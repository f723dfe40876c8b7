/**
 * The consent dialog's audio form, as the shell routes to it. This build keeps the records the
 * native events carry; the device lists, the headset toggle and the microphone check come with the
 * audio device settings view itself. Until then the form `audio-device-form` keeps its `hidden`
 * attribute in index.html, and the consent dialog offers only Start; the view removes it.
 */

export type AudioDeviceKind = "input" | "output";

/** Which device a stream really opened, as the "audio-device-selection" event carries it. */
export interface AudioDeviceSelection {
    readonly kind: AudioDeviceKind;
    readonly requestedName: string | null;
    readonly selectedName: string | null;
    readonly fellBack: boolean;
    readonly usedDefault: boolean;
}

/** The selection of an event payload, or null when it is not one. */
export function readDeviceSelection(payload: unknown): AudioDeviceSelection | null {
    if (typeof payload !== "object" || payload === null) {
        return null;
    }
    const record = payload as Record<string, unknown>;
    const kind = record["kind"];
    if (kind !== "input" && kind !== "output") {
        return null;
    }
    const name = (value: unknown): string | null => (typeof value === "string" ? value : null);
    return {
        kind,
        requestedName: name(record["requestedName"]),
        selectedName: name(record["selectedName"]),
        fellBack: record["fellBack"] === true,
        usedDefault: record["usedDefault"] === true,
    };
}

/** A microphone level from the "microphone-level" event, or null when the payload is no number. */
export function readMicrophoneLevel(payload: unknown): number | null {
    return typeof payload === "number" && Number.isFinite(payload) ? payload : null;
}
