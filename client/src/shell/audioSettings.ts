/**
 * The consent dialog's audio form: reads the devices and saved choices each time the dialog
 * opens, saves every change through a chain that sends one save at a time in the order the changes
 * were made (the form is disabled while one is pending), switches headset mode, runs the
 * three-second microphone check with its level meter, and shows which device a stream really
 * opened. The texts and option lists come from the pure views of ui/audioDeviceView.
 */
import {
    audioPreferences,
    deviceSelectionNotice,
    deviceSelectView,
    headsetModeView,
    microphoneCheckView,
    microphoneMeterValue,
    readAudioSettingsPayload,
    readDeviceSelection,
    readMicrophoneLevel,
    type AudioDeviceInfo,
    type AudioDeviceKind,
    type AudioPreferences,
    type AudioSettingsPayload,
    type MicrophoneCheckPhase,
} from "../ui/audioDeviceView";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import { createDisposableStore, listenTo, type Disposer } from "./disposables";
import { findControl, PageMarkupError, requireElement } from "./elements";
import { setHiddenAttribute } from "./hiddenAttribute";
import { canTakeFocus } from "./keys";

export interface AudioSettings {
    /** Settles once every queued preference save has; fails with the last save's error. */
    flushAudioPreferences(): Promise<void>;
    /** Reads the devices and saved choices; the consent dialog calls it each time it opens. */
    refreshAudioSettings(): Promise<void>;
    /** The microphone check back to its idle phase: no detail, level 0. */
    resetMicrophoneCheck(): void;
    /** Redraws the form's controls; Start is usable again when nothing else is busy. */
    redrawAudioControls(): void;
    /** False in the HUD playbook, which offers no headset toggle (the saved value is still sent). */
    setHeadsetModeAvailable(available: boolean): void;
    /** The "microphone-level" event: used only while a check runs and only when it is a number. */
    onMicrophoneLevel(payload: unknown): void;
    /** The "audio-device-selection" event, and the device a microphone check opened. */
    showDeviceSelection(payload: unknown): void;
    /** Shows the form and wires its controls; the disposer unwires them. */
    wire(): Disposer;
}

export interface AudioSettingsDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
}

function requireSelect(doc: Document, id: string): HTMLSelectElement {
    const element = requireElement(doc, id);
    if (!(element instanceof HTMLSelectElement)) {
        throw new PageMarkupError(`the element with the id "${id}" is not a select`);
    }
    return element;
}

function requireButton(doc: Document, id: string): HTMLButtonElement {
    const element = findControl(doc, id);
    if (!(element instanceof HTMLButtonElement)) {
        throw new PageMarkupError(`the page has no button with the id "${id}"`);
    }
    return element;
}

function fillSelect(
    select: HTMLSelectElement,
    options: ReadonlyArray<{ value: string; label: string; selected?: boolean; disabled?: boolean }>,
): void {
    const doc = select.ownerDocument;
    select.replaceChildren(
        ...options.map((option) => {
            const element = doc.createElement("option");
            element.value = option.value;
            element.textContent = option.label;
            element.selected = option.selected === true;
            element.disabled = option.disabled === true;
            return element;
        }),
    );
}

/** The device list for the log: each name with its kind, the defaults marked. */
function describeDevices(devices: readonly AudioDeviceInfo[]): string {
    if (devices.length === 0) {
        return "none";
    }
    return devices.map((device) => `${device.name} (${device.kind}${device.isDefault ? ", default" : ""})`).join(", ");
}

export function createAudioSettings(deps: AudioSettingsDeps): AudioSettings {
    const { doc, invoke, dbg } = deps;
    const form = requireElement(doc, "audio-device-form");
    const input = requireSelect(doc, "audio-input-device");
    const output = requireSelect(doc, "audio-output-device");
    const inputStatus = requireElement(doc, "audio-input-status");
    const outputStatus = requireElement(doc, "audio-output-status");
    const headsetField = requireElement(doc, "headset-mode-field");
    const headsetButton = requireButton(doc, "headset-mode");
    const headsetState = requireElement(doc, "headset-mode-state");
    const headsetHelp = requireElement(doc, "headset-mode-help");
    const checkButton = requireButton(doc, "microphone-check");
    const meter = requireElement(doc, "microphone-level");
    const checkStatus = requireElement(doc, "microphone-check-status");
    const fileLine = requireElement(doc, "audio-settings-file");
    const notice = requireElement(doc, "audio-device-notice");

    let devices: readonly AudioDeviceInfo[] = [];
    let catalogReady = false;
    let pendingSaves = 0;
    let saveError: string | null = null;
    let saveTail: Promise<void> = Promise.resolve();
    let headsetMode = false;
    let headsetModeAvailable = true;
    let checkPhase: MicrophoneCheckPhase = "idle";
    let checking = false;
    let lastLevel = 0;
    // The level received before the last one: the native side ends every check with a level of
    // 0, so the level the meter holds after a check is the one before that closing 0.
    let levelBeforeLast = 0;
    // The highest level of the running check, for its log line.
    let peakLevel = 0;
    let checkDetail: string | null = null;
    const notices = new Map<AudioDeviceKind, string>();

    const updateAudioControls = (): void => {
        const busy = pendingSaves > 0 || checking;
        input.disabled = busy || !catalogReady;
        output.disabled = busy || !catalogReady;
        headsetButton.disabled = busy || !catalogReady || !headsetModeAvailable;
        // Marked unusable rather than disabled: a disabled button would drop the focus it holds
        // (the check is often started with the keyboard) to the page's body.
        const checkUnusable = busy || !catalogReady || !devices.some((device) => device.kind === "input");
        checkButton.setAttribute("aria-disabled", checkUnusable ? "true" : "false");
        const start = findControl(doc, "consent-start");
        if (start !== null) {
            start.disabled = busy || !catalogReady;
        }
        const view = microphoneCheckView(checkPhase, lastLevel, checkDetail);
        checkButton.textContent = view.buttonLabel;
        // The meter's shown value follows its attribute.
        meter.setAttribute("value", String(view.meterValue));
        checkStatus.textContent = view.status;
    };

    const renderSelect = (select: HTMLSelectElement, kind: AudioDeviceKind, status: HTMLElement): void => {
        const view = deviceSelectView(devices, kind, select.value === "" ? null : select.value);
        fillSelect(
            select,
            view.options.map((option) => ({ ...option, disabled: option.unavailable })),
        );
        status.textContent = view.status;
    };

    const renderAudioSelects = (): void => {
        renderSelect(input, "input", inputStatus);
        renderSelect(output, "output", outputStatus);
        updateAudioControls();
    };

    const renderHeadsetMode = (): void => {
        const view = headsetModeView(headsetMode);
        headsetField.hidden = !headsetModeAvailable;
        headsetButton.setAttribute("aria-pressed", view.pressed ? "true" : "false");
        headsetState.textContent = view.state;
        headsetHelp.textContent = view.help;
    };

    /**
     * Queues a save of the form's current values. `refocus`, when given, gets the focus back once
     * the save has settled and the form is usable again, unless the focus went elsewhere meanwhile:
     * the control that started the save is disabled while it runs, which drops its focus.
     */
    const queueAudioPreferencesSave = (refocus?: HTMLElement): void => {
        const snapshot: AudioPreferences = audioPreferences(input.value, output.value, headsetMode);
        pendingSaves += 1;
        saveError = null;
        updateAudioControls();
        const save = async (): Promise<void> => {
            try {
                await invoke("save_audio_preferences", { preferences: snapshot });
                saveError = null;
                dbg("audio preferences saved");
            } catch (error: unknown) {
                const message = errorMessage(error);
                saveError = message;
                inputStatus.textContent = `Audio settings could not be saved: ${message}`;
                dbg(`save_audio_preferences failed: ${message}`);
            } finally {
                pendingSaves -= 1;
                updateAudioControls();
                const focused = doc.activeElement;
                if (refocus !== undefined && (focused === null || focused === doc.body || focused === refocus) && canTakeFocus(refocus)) {
                    refocus.focus();
                }
            }
        };
        saveTail = saveTail.then(save, save);
    };

    const flushAudioPreferences = async (): Promise<void> => {
        await saveTail;
        if (saveError !== null) {
            throw new Error(saveError);
        }
    };

    const refreshAudioSettings = async (): Promise<void> => {
        catalogReady = false;
        saveError = null;
        fillSelect(input, [{ value: "", label: "Loading microphones…" }]);
        fillSelect(output, [{ value: "", label: "Loading output devices…" }]);
        inputStatus.textContent = "Reading system audio devices…";
        outputStatus.textContent = "";
        updateAudioControls();
        let payload: AudioSettingsPayload | null;
        try {
            payload = readAudioSettingsPayload(await invoke("list_audio_devices"));
            if (payload === null) {
                throw new Error("the native reply is not an audio settings record");
            }
        } catch (error: unknown) {
            // The saved headset mode was not received either: the form guesses nothing, and
            // Start stays disabled until the dialog opens again.
            const message = errorMessage(error);
            devices = [];
            fillSelect(input, [{ value: "", label: "Follow system default" }]);
            fillSelect(output, [{ value: "", label: "Follow system default" }]);
            inputStatus.textContent = `Microphones could not be listed: ${message}`;
            outputStatus.textContent = "Start is unavailable until audio settings can be read.";
            fileLine.textContent = "Close and reopen Tessaline to retry the local audio settings check.";
            dbg(`list_audio_devices failed: ${message}`);
            updateAudioControls();
            return;
        }
        devices = payload.devices;
        dbg(`audio devices listed: ${describeDevices(devices)}`);
        headsetMode = payload.preferences.headsetMode;
        renderHeadsetMode();
        // A select cannot hold a value none of its options has: each saved name gets a
        // temporary option until the lists are painted from the values.
        for (const [select, name] of [
            [input, payload.preferences.inputDevice],
            [output, payload.preferences.outputDevice],
        ] as const) {
            fillSelect(select, [{ value: name ?? "", label: name ?? "", selected: true }]);
        }
        catalogReady = true;
        renderAudioSelects();
        const stored =
            payload.path === null
                ? "Audio choices are local for this run; no settings file is available."
                : `Device choices and Headset mode are stored locally in ${payload.path}. Delete it to restore system defaults and speaker mode.`;
        fileLine.textContent = payload.issue === null ? stored : `${stored} Settings note: ${payload.issue}`;
        updateAudioControls();
    };

    const showDeviceSelection = (payload: unknown): void => {
        const selection = readDeviceSelection(payload);
        if (selection === null) {
            return;
        }
        if (selection.fellBack || notices.has(selection.kind)) {
            notices.set(selection.kind, deviceSelectionNotice(selection));
        }
        const text = [...notices.values()].join(" ");
        notice.textContent = text;
        setHiddenAttribute(notice, text === "");
    };

    const runMicrophoneCheck = async (): Promise<void> => {
        if (checking || checkButton.getAttribute("aria-disabled") === "true") {
            return;
        }
        try {
            await flushAudioPreferences();
        } catch (error: unknown) {
            checkPhase = "error";
            checkDetail = `Save the microphone choice first: Error: ${errorMessage(error)}`;
            updateAudioControls();
            return;
        }
        checking = true;
        checkPhase = "running";
        lastLevel = 0;
        levelBeforeLast = 0;
        peakLevel = 0;
        checkDetail = null;
        updateAudioControls();
        try {
            const selection = readDeviceSelection(await invoke("check_microphone_level"));
            checkPhase = "success";
            if (lastLevel === 0) {
                lastLevel = levelBeforeLast;
            }
            checkDetail = selection === null ? null : `${deviceSelectionNotice(selection)} Microphone check complete.`;
            dbg(`microphone check complete: meter peaked at ${microphoneMeterValue(peakLevel).toFixed(2)}`);
            if (selection !== null) {
                showDeviceSelection(selection);
            }
        } catch (error: unknown) {
            const message = errorMessage(error);
            checkPhase = "error";
            checkDetail = `Microphone check could not run: ${message}`;
            dbg(`check_microphone_level failed: ${message}`);
        }
        checking = false;
        updateAudioControls();
    };

    return {
        flushAudioPreferences,
        refreshAudioSettings,
        resetMicrophoneCheck() {
            checkPhase = "idle";
            checkDetail = null;
            lastLevel = 0;
            updateAudioControls();
        },
        redrawAudioControls: updateAudioControls,
        setHeadsetModeAvailable(available) {
            headsetModeAvailable = available;
            renderHeadsetMode();
            updateAudioControls();
        },
        onMicrophoneLevel(payload) {
            const level = readMicrophoneLevel(payload);
            if (!checking || level === null) {
                return;
            }
            levelBeforeLast = lastLevel;
            lastLevel = level;
            peakLevel = Math.max(peakLevel, level);
            updateAudioControls();
        },
        showDeviceSelection,
        wire() {
            const store = createDisposableStore();
            const onSelectionChanged = (): void => {
                renderAudioSelects();
                queueAudioPreferencesSave();
            };
            store.add(listenTo(input, "change", onSelectionChanged));
            store.add(listenTo(output, "change", onSelectionChanged));
            store.add(
                listenTo(headsetButton, "click", () => {
                    if (!headsetModeAvailable || headsetButton.disabled) {
                        return;
                    }
                    headsetMode = !headsetMode;
                    renderHeadsetMode();
                    queueAudioPreferencesSave(doc.activeElement === headsetButton ? headsetButton : undefined);
                }),
            );
            store.add(listenTo(checkButton, "click", () => void runMicrophoneCheck()));
            renderHeadsetMode();
            updateAudioControls();
            form.hidden = false;
            return () => store.dispose();
        },
    };
}
