/**
 * The consent dialog's audio form as the session loop uses it. This build queues no preference
 * saves, so a flush has nothing to wait for; reading the devices, the headset toggle and the
 * microphone check come with the audio device settings view itself.
 */
import { findControl } from "./elements";

export const MICROPHONE_CHECK_IDLE_TEXT = "The check stays on this device and does not start a call session.";

export interface AudioSettings {
    /** Settles once every queued preference save has; fails with the last save's error. */
    flushAudioPreferences(): Promise<void>;
    /** Reads the devices and saved choices; the consent dialog calls it each time it opens. */
    refreshAudioSettings(): Promise<void>;
    /** The microphone check back to its idle phase: no detail, level 0. */
    resetMicrophoneCheck(): void;
    /** Redraws the form's controls; Start is usable again when nothing else is busy. */
    redrawAudioControls(): void;
}

export function createAudioSettings(doc: Document): AudioSettings {
    const redrawAudioControls = (): void => {
        const start = findControl(doc, "consent-start");
        if (start !== null) {
            start.disabled = false;
        }
    };
    return {
        flushAudioPreferences: () => Promise.resolve(),
        refreshAudioSettings: async () => redrawAudioControls(),
        resetMicrophoneCheck() {
            // The meter's value follows its attribute.
            doc.getElementById("microphone-level")?.setAttribute("value", "0");
            const status = doc.getElementById("microphone-check-status");
            if (status !== null) {
                status.textContent = MICROPHONE_CHECK_IDLE_TEXT;
            }
        },
        redrawAudioControls,
    };
}
