/**
 * The transcription section of the settings sheet and the header's transcription chip: reads the
 * local models and the hardware, applies a chosen model (the recommended one is stored as
 * "automatic"), reads the state again after a refused activation and says which model remains
 * active, and keeps the chip's label current with background reads numbered so that a stale
 * answer never repaints it. The texts come from the pure views of ui/sttSettingsView.
 */
import type { CaptureUiState } from "../ui/captureControlView";
import {
    captureStateAllowsModelChange,
    readSttSettingsPayload,
    recoverSttActivationFailure,
    sttChipText,
    sttLoadingNote,
    sttSavedNote,
    sttSettingsView,
    visibleSttSelection,
    type SttModelId,
    type SttPreference,
    type SttSettingsPayload,
    type SttSettingsView,
} from "../ui/sttSettingsView";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import { createDisposableStore, listenTo, type Disposer } from "./disposables";
import { findControl, PageMarkupError, requireElement } from "./elements";
import { setHiddenAttribute } from "./hiddenAttribute";
import type { SettingsSheet } from "./settingsSheet";

export interface SttSettings {
    /** Reads the section's payload; `focus` moves the focus into the section once it is loaded. */
    refreshSttSettings(focus?: boolean): Promise<void>;
    /** A background read that repaints only the header chip. */
    refreshSttHeaderStatus(): Promise<void>;
    applySttPreference(preference: SttPreference): Promise<void>;
    /** Registers the section with the sheet and wires its buttons; the disposer unwires them. */
    wire(): Disposer;
}

export interface SttSettingsDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
    readonly sheet: SettingsSheet;
    captureState(): CaptureUiState;
}

function requireButton(doc: Document, id: string): HTMLButtonElement {
    const element = findControl(doc, id);
    if (!(element instanceof HTMLButtonElement)) {
        throw new PageMarkupError(`the page has no button with the id "${id}"`);
    }
    return element;
}

async function loadSttSettings(invoke: Invoke, command: string, args?: Record<string, unknown>): Promise<SttSettingsPayload> {
    const payload = readSttSettingsPayload(await invoke(command, args));
    if (payload === null) {
        throw new Error(`${command} answered something that is not a transcription settings record`);
    }
    return payload;
}

export function createSttSettings(deps: SttSettingsDeps): SttSettings {
    const { doc, invoke, dbg, sheet } = deps;
    const heading = requireElement(doc, "stt-settings-title");
    const activeLine = requireElement(doc, "stt-settings-active");
    const hardwareLine = requireElement(doc, "stt-settings-hardware");
    const group = requireElement(doc, "stt-settings-options");
    const errorLine = requireElement(doc, "stt-settings-error");
    const apply = requireButton(doc, "stt-settings-apply");
    const reset = requireButton(doc, "stt-settings-reset");
    const hint = requireElement(doc, "stt-settings-action-hint");
    const chip = requireElement(doc, "stt-model-chip");
    const legend = group.querySelector("legend");

    let payload: SttSettingsPayload | null = null;
    let selected: SttModelId | "automatic" = "automatic";
    let busy = false;
    let sheetNote = "";
    let inlineError: string | null = null;
    let headerRequest = 0;

    const setGroupDisabled = (disabled: boolean): void => {
        group.toggleAttribute("disabled", disabled);
    };

    const renderSttHeaderChip = (shown: SttSettingsPayload | null = payload): void => {
        chip.textContent = shown === null ? sttChipText(null) : sttSettingsView(shown, deps.captureState()).chipLabel;
    };

    const paintSttActionState = (view: SttSettingsView, held: SttSettingsPayload): void => {
        const error = [view.error, inlineError].filter((part): part is string => part !== null && part !== "").join(" ");
        errorLine.textContent = error;
        setHiddenAttribute(errorLine, error === "");
        const chosen = view.options.find((option) => option.value === selected);
        apply.disabled = busy || !view.canChange || chosen === undefined || chosen.disabled || selected === held.requested;
        reset.disabled = busy || !view.canChange || held.requested === "automatic" || held.requested === held.recommended;
        hint.textContent = busy ? sheetNote : view.actionHint;
    };

    const optionElement = (option: SttSettingsView["options"][number], view: SttSettingsView): HTMLElement => {
        const label = doc.createElement("label");
        label.className = "stt-option";
        label.tabIndex = -1;
        label.dataset["disabled"] = String(option.disabled);
        const radio = doc.createElement("input");
        radio.type = "radio";
        radio.name = "stt-model";
        radio.value = option.value;
        radio.checked = option.value === selected;
        radio.disabled = option.disabled || busy;
        radio.setAttribute("aria-describedby", `stt-detail-${option.value} stt-availability-${option.value}`);
        radio.addEventListener("change", () => {
            selected = option.value;
            inlineError = null;
            if (payload !== null) {
                paintSttActionState(view, payload);
            }
        });
        const part = (className: string, text: string, id?: string): HTMLElement => {
            const element = doc.createElement("span");
            element.className = className;
            element.textContent = text;
            if (id !== undefined) {
                element.id = id;
            }
            return element;
        };
        label.append(
            radio,
            part("stt-option-name", option.name),
            part("stt-option-badge", option.badge),
            part("stt-option-detail", option.detail, `stt-detail-${option.value}`),
            part("stt-option-availability", option.availability, `stt-availability-${option.value}`),
        );
        return label;
    };

    /** Focuses the model's radio button, its option when the button is disabled, else the heading. */
    const focusModelOption = (model: string): void => {
        const radio = [...group.querySelectorAll<HTMLInputElement>('input[type="radio"][name="stt-model"]')].find(
            (candidate) => candidate.value === model,
        );
        if (radio === undefined) {
            heading.focus();
        } else if (radio.disabled) {
            radio.closest<HTMLElement>(".stt-option")?.focus();
        } else {
            radio.focus();
        }
    };

    const renderSttSettings = (): void => {
        if (payload === null) {
            group.replaceChildren(...(legend === null ? [] : [legend]));
            activeLine.textContent = "Local model status unavailable.";
            hardwareLine.textContent = "Hardware details unavailable.";
            errorLine.textContent = sheetNote;
            setHiddenAttribute(errorLine, sheetNote === "");
            apply.disabled = true;
            reset.disabled = true;
            hint.textContent = "Close and reopen Settings to retry.";
            renderSttHeaderChip(null);
            return;
        }
        renderSttHeaderChip();
        const view = sttSettingsView(payload, deps.captureState());
        // A rebuild must not drop the focus out of the sheet: it returns to the same model's option.
        const focused = doc.activeElement instanceof HTMLElement && group.contains(doc.activeElement) ? doc.activeElement : null;
        const focusedModel = focused?.closest(".stt-option")?.querySelector<HTMLInputElement>('input[name="stt-model"]')?.value;
        group.replaceChildren(...(legend === null ? [] : [legend]), ...view.options.map((option) => optionElement(option, view)));
        setGroupDisabled(!view.canChange || busy);
        activeLine.textContent = view.active;
        hardwareLine.textContent = view.hardware;
        paintSttActionState(view, payload);
        if (focusedModel !== undefined) {
            focusModelOption(focusedModel);
        }
    };

    const focusActiveSttModelControl = (): void => {
        if (payload === null) {
            heading.focus();
            return;
        }
        focusModelOption(payload.active ?? visibleSttSelection(payload));
    };

    const refreshSttSettings = async (focus = false): Promise<void> => {
        busy = true;
        sheetNote = "Checking local transcription models.";
        activeLine.textContent = "Checking local models…";
        hardwareLine.textContent = "Reading local hardware and model integrity…";
        hint.textContent = sheetNote;
        setGroupDisabled(true);
        apply.disabled = true;
        reset.disabled = true;
        sheet.render();
        try {
            payload = await loadSttSettings(invoke, "load_stt_settings");
            renderSttHeaderChip();
            selected = visibleSttSelection(payload);
            sheetNote = "";
            inlineError = null;
        } catch (error: unknown) {
            payload = null;
            sheetNote = `Transcription settings could not be read: ${errorMessage(error)}`;
            inlineError = sheetNote;
        }
        busy = false;
        renderSttSettings();
        sheet.render();
        if (focus && sheet.isOpen && sheet.opener === chip) {
            focusActiveSttModelControl();
        }
    };

    const refreshSttHeaderStatus = async (): Promise<void> => {
        headerRequest += 1;
        const request = headerRequest;
        try {
            const answer = await loadSttSettings(invoke, "load_stt_settings");
            if (request === headerRequest && !sheet.isOpen) {
                renderSttHeaderChip(answer);
            }
        } catch {
            if (request === headerRequest) {
                dbg("local STT model status refresh failed");
            }
        }
    };

    const applySttPreference = async (preference: SttPreference): Promise<void> => {
        if (payload === null || busy) {
            return;
        }
        const visible = preference === "automatic" ? payload.recommended : preference;
        const stored: SttPreference = visible === payload.recommended ? "automatic" : visible;
        busy = true;
        selected = visible;
        inlineError = null;
        sheetNote = sttLoadingNote(visible);
        renderSttSettings();
        sheet.render();
        try {
            payload = await loadSttSettings(invoke, "save_stt_preferences", { preferences: { model: stored } });
            selected = visibleSttSelection(payload);
            sheetNote = sttSavedNote(payload);
        } catch {
            const held = payload;
            const recovered = await recoverSttActivationFailure(visible, held, () => loadSttSettings(invoke, "load_stt_settings"));
            payload = recovered.payload;
            sheetNote = recovered.sentence;
            inlineError = recovered.sentence;
            selected = visibleSttSelection(payload);
        }
        busy = false;
        renderSttSettings();
        sheet.render();
        renderSttHeaderChip();
    };

    return {
        refreshSttSettings,
        refreshSttHeaderStatus,
        applySttPreference,
        wire() {
            const store = createDisposableStore();
            store.add(
                listenTo(apply, "click", () => {
                    if (selected !== "automatic") {
                        void applySttPreference(selected);
                    }
                }),
            );
            store.add(listenTo(reset, "click", () => void applySttPreference("automatic")));
            sheet.register("transcription", {
                opened: () => void refreshSttSettings(true),
                otherSectionOpened: (shown) => {
                    if (shown === "sources") {
                        void refreshSttSettings(false);
                    }
                },
                statusLine: () => sheetNote,
                captureStateChanged: (state, position) => {
                    if (!position.open) {
                        void refreshSttHeaderStatus();
                    } else if (position.section !== "provider" && payload !== null) {
                        payload = { ...payload, canChange: captureStateAllowsModelChange(state) };
                        renderSttSettings();
                    }
                },
            });
            renderSttSettings();
            return () => store.dispose();
        },
    };
}
