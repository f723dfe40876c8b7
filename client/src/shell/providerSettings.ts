/**
 * The provider section of the settings sheet and the provider chip, as the entry script drives
 * them: the last `provider_status` payload, the section's selection, chosen models, busy flag,
 * note and inline error; saving and removing a key, activating a provider (the disclosure first
 * for an external one), the paused hand-off with the pause/resume toggle blocked until the page
 * has reconnected and acknowledged it, following the broker to its new address, and the live
 * status sentence with its data boundary. Native failures are never shown: they read as
 * `safeProviderError`.
 */
import { brokerTarget, parseBrokerInfo, type BrokerTarget } from "../brokerTarget";
import type { PlaybookId } from "../playbooks";
import type { ConnectionState, NoticeKind } from "../render";
import type { ConnectOptions } from "../suggest/remoteSuggestionEngine";
import type { CaptureUiState } from "../ui/captureControlView";
import {
    disclosureCopy,
    liveStatusDetail,
    modelHelp,
    providerChip,
    providerSettingsView,
    readProviderStatus,
    safeProviderError,
    sessionLiveStatus,
    type ProviderAvailability,
    type ProviderOptionView,
    type ProviderStatusPayload,
} from "../ui/providerSettingsView";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import { listenTo, type DisposableStore } from "./disposables";
import { setHiddenAttribute } from "./hiddenAttribute";
import type { SettingsSectionView } from "./settingsSheet";

export const PAUSED_BROKER_NOTICE = "Paused — suggestions unavailable until the broker reconnects";

/** What the section uses of the suggestion engine. */
export interface ProviderEngine {
    readonly url: string;
    readonly connected: boolean;
    readonly externalData: boolean;
    connect(start: ConnectOptions): Promise<void>;
    close(): void;
    setBrokerUrl(url: string): void;
}

export interface ProviderSettingsDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
    readonly engine: ProviderEngine;
    readonly playbookId: PlaybookId;
    /** The broker target resolved at start-up; the section replaces it after a provider change. */
    readonly target: BrokerTarget;
    /** Stores a new broker target as the page's and repaints the foreign-broker marker. */
    readonly targetChanged: (target: BrokerTarget) => void;
    readonly captureState: () => CaptureUiState;
    readonly blockCaptureToggle: () => void;
    readonly liftCaptureToggleBlock: () => void;
    readonly renderer: {
        setConnection(state: ConnectionState, detail?: string): void;
        showNotice(text: string, kind: NoticeKind): void;
        clearNotice(...kinds: NoticeKind[]): void;
    };
    /** Whether the settings sheet is open at the provider section. */
    readonly sheetShowsProvider: () => boolean;
    /** Repaints the sheet's frame (its status line shows `sheetNote`). */
    readonly repaintSheet: () => void;
}

export interface ProviderSettings {
    readonly payload: ProviderStatusPayload | null;
    /** The sentence the sheet's status line shows while this section is open. */
    readonly sheetNote: string;
    /** Re-reads the status; with `focusSelection`, focuses the selected card once it has loaded. */
    refreshProviderStatus(focusSelection?: boolean): Promise<void>;
    /** The header button and its compact copy. */
    redrawChip(): void;
    renderProviderSettings(): void;
    /** Acknowledges the pending hand-off; without one it fails only when `required`. */
    acknowledgeProviderHandoff(required: boolean): Promise<void>;
    /**
     * Asks `broker_url` where the broker is now (it waits while a new one starts) and points the
     * engine there; false when no broker can be used.
     */
    followBroker(): Promise<boolean>;
    /** The broker is the one the native side started (and replaces when it is stuck or gone). */
    brokerIsBundled(): boolean;
    sessionLiveStatus(): string;
    liveStatusDetail(): string;
    /**
     * The section as the settings sheet drives it: opening starts with an empty status line and
     * re-reads the status (focusing the selected card); closing drops the disclosure, the chosen
     * models and the typed key; a new capture state re-reads the status unless the sheet shows
     * another section.
     */
    readonly sectionView: SettingsSectionView;
    /** Binds the section's controls; returns nothing to undo (they live as long as the page). */
    wire(subscriptions: DisposableStore): void;
}

interface SectionElements {
    readonly active: HTMLElement;
    readonly options: HTMLElement;
    readonly modelEditor: HTMLElement;
    readonly model: HTMLSelectElement;
    readonly modelHelp: HTMLElement;
    readonly credentialEditor: HTMLElement;
    readonly credential: HTMLInputElement;
    readonly save: HTMLButtonElement;
    readonly remove: HTMLButtonElement;
    readonly disclosure: HTMLElement;
    readonly disclosureCopy: HTMLElement;
    readonly activate: HTMLButtonElement;
    readonly cancel: HTMLButtonElement;
    readonly error: HTMLElement;
    readonly hint: HTMLElement;
}

function sectionElements(doc: Document): SectionElements | null {
    const byId = <T extends HTMLElement>(id: string): T | null => doc.getElementById(id) as T | null;
    const found = {
        active: byId("provider-settings-active"),
        options: byId("provider-settings-options"),
        modelEditor: byId("provider-model-editor"),
        model: byId<HTMLSelectElement>("provider-model"),
        modelHelp: byId("provider-model-help"),
        credentialEditor: byId("provider-credential-editor"),
        credential: byId<HTMLInputElement>("provider-credential"),
        save: byId<HTMLButtonElement>("provider-credential-save"),
        remove: byId<HTMLButtonElement>("provider-credential-remove"),
        disclosure: byId("provider-disclosure"),
        disclosureCopy: byId("provider-disclosure-copy"),
        activate: byId<HTMLButtonElement>("provider-activate"),
        cancel: byId<HTMLButtonElement>("provider-disclosure-cancel"),
        error: byId("provider-settings-error"),
        hint: byId("provider-settings-action-hint"),
    };
    return Object.values(found).every((element) => element !== null) ? (found as SectionElements) : null;
}

export function createProviderSettings(deps: ProviderSettingsDeps): ProviderSettings {
    const { doc, invoke, dbg, engine } = deps;
    let payload: ProviderStatusPayload | null = null;
    let selected = "";
    let busy = false;
    let sheetNote = "";
    let inlineError: string | null = null;
    let disclosureId: string | null = null;
    const modelDrafts = new Map<string, string>();
    const credentialNeedsApply = new Set<string>();
    let target = deps.target;
    let els: SectionElements | null = null;

    const elements = (): SectionElements | null => (els ??= sectionElements(doc));
    const entryOf = (id: string): ProviderAvailability | undefined => payload?.providers.find((entry) => entry.id === id);
    const chosenModel = (entry: ProviderAvailability): string | null => modelDrafts.get(entry.id) ?? entry.selectedModel;
    const engineView = () => ({ connected: engine.connected, externalData: engine.externalData });

    const setSelected = (id: string): void => {
        if (id !== selected) {
            const section = elements();
            if (section !== null) {
                section.credential.value = "";
            }
        }
        selected = id;
    };

    const focusSelectedRadio = (): void => {
        const radios = doc.querySelectorAll<HTMLInputElement>('input[name="suggestion-provider"]');
        for (const radio of Array.from(radios)) {
            if (radio.value === selected) {
                radio.focus();
                return;
            }
        }
    };

    const redrawChip = (): void => {
        const chip = providerChip(payload, deps.captureState(), engineView());
        for (const id of ["provider-chip", "provider-indicator"]) {
            const element = doc.getElementById(id);
            if (element === null) {
                continue;
            }
            element.textContent = chip.text;
            element.title = chip.tooltip;
            if (chip.external === null) {
                element.removeAttribute("data-external");
            } else {
                element.setAttribute("data-external", chip.external);
            }
        }
    };

    const isPending = (option: ProviderOptionView): boolean => {
        const draft = modelDrafts.get(option.id);
        return credentialNeedsApply.has(option.id) || (draft !== undefined && draft !== option.selectedModel);
    };

    const card = (option: ProviderOptionView): HTMLElement => {
        const container = doc.createElement("div");
        container.className = "provider-option";
        container.setAttribute("data-active", String(option.active));
        container.setAttribute("data-selected", String(option.id === selected));

        const choice = doc.createElement("label");
        choice.className = "provider-option-choice";
        const radio = doc.createElement("input");
        radio.type = "radio";
        radio.name = "suggestion-provider";
        radio.value = option.id;
        radio.checked = option.id === selected;
        radio.disabled = busy;
        radio.setAttribute("aria-label", option.name);
        const copy = doc.createElement("span");
        copy.className = "provider-option-copy";
        const title = doc.createElement("span");
        title.className = "provider-option-title";
        const name = doc.createElement("span");
        name.className = "provider-option-name";
        name.textContent = option.name;
        const badge = doc.createElement("span");
        badge.className = "provider-option-badge";
        badge.textContent = option.badge;
        title.append(name, badge);
        const detail = doc.createElement("span");
        detail.className = "provider-option-detail";
        detail.textContent = option.detail;
        const availability = doc.createElement("span");
        availability.className = "provider-option-availability";
        availability.textContent = option.availability;
        copy.append(title, detail, availability);
        choice.append(radio, copy);

        const pending = isPending(option);
        const action = doc.createElement("button");
        action.type = "button";
        action.className = `kb-row-btn provider-option-action ${option.active && !pending ? "secondary" : "primary"}`;
        action.textContent = option.active ? (pending ? "Apply changes" : "Active") : "Use provider";
        action.disabled = busy || option.activationDisabled || (option.active && !pending);
        action.setAttribute("data-provider", option.id);
        container.append(choice, action);
        return container;
    };

    const renderProviderSettings = (): void => {
        const section = elements();
        if (section === null) {
            return;
        }
        // The cards are rebuilt: a keyboard user keeps the control they were on.
        const focused = doc.activeElement instanceof HTMLElement && section.options.contains(doc.activeElement) ? doc.activeElement : null;
        const focusedProvider = focused?.getAttribute("data-provider") ?? (focused instanceof HTMLInputElement ? focused.value : null);
        const focusedAction = focused?.classList.contains("provider-option-action") ?? false;
        const legend = section.options.querySelector("legend");
        section.options.replaceChildren(...(legend === null ? [] : [legend]));
        setHiddenAttribute(section.error, inlineError === null);
        section.error.textContent = inlineError ?? "";
        if (payload === null) {
            section.active.textContent = "Provider status unavailable.";
            section.hint.textContent = sheetNote;
            setHiddenAttribute(section.modelEditor, true);
            setHiddenAttribute(section.credentialEditor, true);
            setHiddenAttribute(section.disclosure, true);
            return;
        }
        const view = providerSettingsView(payload, deps.captureState());
        section.active.textContent = view.active;
        section.hint.textContent = sheetNote !== "" ? sheetNote : view.actionHint;
        for (const option of view.options) {
            section.options.append(card(option));
        }
        if (focusedProvider !== null) {
            const action = section.options.querySelector<HTMLButtonElement>(`button[data-provider="${CSS.escape(focusedProvider)}"]`);
            if (focusedAction && action !== null && !action.disabled) {
                action.focus();
            } else {
                focusSelectedRadio();
            }
        }

        const entry = entryOf(selected);
        const models = entry?.models ?? [];
        setHiddenAttribute(section.modelEditor, models.length === 0);
        if (entry !== undefined && models.length > 0) {
            section.model.replaceChildren(
                ...models.map((model) => {
                    const item = doc.createElement("option");
                    item.value = model.id;
                    item.textContent = model.displayName;
                    item.title = model.detail;
                    return item;
                }),
            );
            const value = chosenModel(entry) ?? "";
            section.model.value = value;
            section.modelHelp.textContent = modelHelp(models.find((model) => model.id === value));
            section.model.disabled = busy;
        }

        setHiddenAttribute(section.credentialEditor, entry === undefined || !entry.credentialRequired);
        section.save.disabled = busy || !view.canEditCredential;
        section.remove.disabled = busy || !view.canRemoveCredential || entry === undefined || !entry.hasCredential;
        section.credential.setAttribute("aria-label", `Customer API key for ${entry?.displayName ?? "provider"}`);

        const disclosed = disclosureId === null ? undefined : entryOf(disclosureId);
        const disclosedOption = view.options.find((option) => option.id === disclosureId);
        setHiddenAttribute(section.disclosure, disclosed === undefined || !disclosed.externalData);
        if (disclosed !== undefined && disclosed.externalData) {
            const modelId = chosenModel(disclosed);
            const modelName = disclosed.models.find((model) => model.id === modelId)?.displayName ?? null;
            section.disclosureCopy.textContent = disclosureCopy(disclosed.displayName, modelName);
            section.activate.textContent = disclosed.active ? "Apply changes" : "Activate provider";
            section.activate.disabled = busy || disclosedOption === undefined || disclosedOption.activationDisabled;
        }
    };

    const repaint = (): void => {
        redrawChip();
        renderProviderSettings();
        deps.repaintSheet();
    };

    const refreshProviderStatus = async (focusSelection = false): Promise<void> => {
        try {
            const read = readProviderStatus(await invoke("provider_status"));
            if (read === null) {
                throw new Error("provider_status answered something that is not a status");
            }
            payload = read;
            const waiting = providerSettingsView(read, deps.captureState()).options.filter((option) =>
                read.providers.some((row) => row.id === option.id && row.credentialAwaitingKeyring),
            );
            for (const option of waiting) {
                dbg(`provider status: ${option.name}: ${option.availability}`);
            }
            if (entryOf(selected) === undefined) {
                setSelected(payload.activeProvider);
            }
            for (const entry of payload.providers) {
                if (entry.selectedModel !== null && !modelDrafts.has(entry.id)) {
                    modelDrafts.set(entry.id, entry.selectedModel);
                }
            }
            redrawChip();
            renderProviderSettings();
            if (focusSelection && deps.sheetShowsProvider()) {
                focusSelectedRadio();
            }
        } catch (error: unknown) {
            dbg(`provider_status failed: ${safeProviderError(error)}`);
            payload = null;
            sheetNote = "Provider settings could not be read from the desktop native host.";
            inlineError = "Provider status is unavailable from the desktop native host.";
            redrawChip();
            renderProviderSettings();
        }
    };

    const acknowledgeProviderHandoff = async (required: boolean): Promise<void> => {
        const generation = payload?.handoffGeneration ?? null;
        if (generation === null) {
            if (required) {
                throw new Error("the provider hand-off generation is unavailable");
            }
            return;
        }
        await invoke("complete_provider_handoff", { handoffGeneration: generation });
        if (payload !== null && payload.handoffGeneration === generation) {
            payload = { ...payload, handoffGeneration: null };
        }
    };

    const liveSentence = (): string => sessionLiveStatus(target.liveStatus, payload, engineView());

    const followBroker = async (): Promise<boolean> => {
        target = brokerTarget(parseBrokerInfo(await invoke("broker_url")));
        deps.targetChanged(target);
        if (target.url === null) {
            return false;
        }
        // The same address keeps the engine's socket: a switch may have connected it meanwhile.
        if (engine.url !== target.url) {
            engine.setBrokerUrl(target.url);
        }
        redrawChip();
        return true;
    };

    const refreshBrokerAfterProviderChange = async (reconnect: boolean): Promise<void> => {
        if (!(await followBroker())) {
            if (reconnect) {
                throw new Error("the local broker is unavailable");
            }
            return;
        }
        if (!reconnect) {
            return;
        }
        await engine.connect({ tenant: "native", playbook: deps.playbookId, consent: true });
        await acknowledgeProviderHandoff(true);
        redrawChip();
        deps.renderer.setConnection("connected", liveStatusDetail(liveSentence()));
        deps.renderer.clearNotice("connection", "provider");
    };

    const selectFromGroup = (id: string): void => {
        setSelected(id);
        disclosureId = null;
        inlineError = null;
        sheetNote = "";
        repaint();
        focusSelectedRadio();
    };

    // A control disabled while an operation runs loses the focus to the page, where the sheet's
    // keys (Escape, the tab trap) no longer reach; the focus goes back to the choice. The browser
    // moves the focus off a disabled control only at its next rendering update, so an operation
    // that ends within one frame finds the focus still on the control it disabled: that focus
    // counts as lost too. `disabledByOperation` is the control that had the focus when the
    // operation disabled the section's controls, if it was one of them.
    const regainLostFocus = (disabledByOperation: Element | null): void => {
        const active = doc.activeElement;
        const lost =
            active === null ||
            active === doc.body ||
            active.closest("[hidden]") !== null ||
            (disabledByOperation !== null && active === disabledByOperation);
        if (deps.sheetShowsProvider() && lost) {
            focusSelectedRadio();
        }
    };

    // The focused control, when the repaint at an operation's start has just disabled it.
    const focusDisabledByRepaint = (): Element | null => {
        const active = doc.activeElement;
        return active !== null && (active as Partial<HTMLButtonElement>).disabled === true ? active : null;
    };

    const saveProviderCredential = async (): Promise<void> => {
        const section = elements();
        const entry = entryOf(selected);
        if (section === null || entry === undefined || !entry.credentialRequired || busy) {
            return;
        }
        if (section.credential.value.trim() === "") {
            inlineError = "Enter a customer API key before saving.";
            renderProviderSettings();
            section.credential.focus();
            return;
        }
        busy = true;
        inlineError = null;
        sheetNote = `Saving the ${entry.displayName} credential in the encrypted per-user native secret store.`;
        repaint();
        const disabledByOperation = focusDisabledByRepaint();
        try {
            await invoke("save_provider_credential", { providerId: entry.id, credential: section.credential.value });
            section.credential.value = "";
            credentialNeedsApply.add(entry.id);
            sheetNote =
                deps.captureState() === "paused"
                    ? `${entry.displayName} credential saved. Review the disclosure and apply it while this session remains paused.`
                    : `${entry.displayName} credential saved. It is not active until you explicitly apply the provider.`;
            await refreshProviderStatus();
        } catch (error: unknown) {
            sheetNote = "";
            inlineError = `Credential was not saved: ${safeProviderError(error)}`;
        }
        busy = false;
        renderProviderSettings();
        deps.repaintSheet();
        regainLostFocus(disabledByOperation);
    };

    const removeProviderCredential = async (): Promise<void> => {
        const entry = entryOf(selected);
        if (entry === undefined || !entry.credentialRequired || !entry.hasCredential || busy) {
            return;
        }
        busy = true;
        inlineError = null;
        sheetNote = `Removing the ${entry.displayName} credential.`;
        repaint();
        const disabledByOperation = focusDisabledByRepaint();
        try {
            const reply = readProviderStatus(await invoke("remove_provider_credential", { providerId: entry.id }));
            if (reply === null) {
                throw new Error("remove_provider_credential answered something that is not a status");
            }
            payload = reply;
            credentialNeedsApply.delete(entry.id);
            modelDrafts.delete(entry.id);
            setSelected(reply.activeProvider);
            await refreshBrokerAfterProviderChange(false);
            sheetNote = `${entry.displayName} credential removed. ${reply.activeDisplayName} is active for the next session.`;
        } catch (error: unknown) {
            sheetNote = "";
            inlineError = `Credential was not removed: ${safeProviderError(error)}`;
        }
        busy = false;
        repaint();
        regainLostFocus(disabledByOperation);
    };

    const activateSelectedProvider = async (): Promise<void> => {
        const entry = entryOf(selected);
        if (entry === undefined || busy) {
            return;
        }
        if (entry.externalData && disclosureId !== entry.id) {
            disclosureId = entry.id;
            renderProviderSettings();
            return;
        }
        busy = true;
        inlineError = null;
        const paused = deps.captureState() === "paused";
        let pausedConnectionReady = !paused;
        sheetNote = paused
            ? `Switching to ${entry.displayName} while listening remains paused. Resume will be available after the local broker reconnects.`
            : `Activating ${entry.displayName} and restarting the local broker.`;
        if (paused) {
            deps.blockCaptureToggle();
        }
        repaint();
        const disabledByOperation = focusDisabledByRepaint();
        // The old broker goes away during the switch: a socket still open would report it lost.
        if (paused) {
            engine.close();
        }
        let stillPaused = false;
        try {
            const reply = readProviderStatus(
                await invoke("activate_provider", { providerId: entry.id, modelId: modelDrafts.get(entry.id) ?? entry.selectedModel }),
            );
            if (reply === null) {
                throw new Error("activate_provider answered something that is not a status");
            }
            payload = reply;
            credentialNeedsApply.delete(entry.id);
            modelDrafts.delete(entry.id);
            const applied = entryOf(entry.id)?.selectedModel ?? null;
            if (applied !== null) {
                modelDrafts.set(entry.id, applied);
            }
            setSelected(reply.activeProvider);
            stillPaused = paused && deps.captureState() === "paused";
            await refreshBrokerAfterProviderChange(stillPaused);
            pausedConnectionReady = true;
            disclosureId = null;
            dbg(`provider activated: ${entry.id}${stillPaused ? " (paused hand-off acknowledged)" : ""}`);
            sheetNote = stillPaused
                ? `${entry.displayName} settings applied. Resume when ready.`
                : `${entry.displayName} is active for the next session.`;
        } catch (error: unknown) {
            dbg(`provider activation failed: ${safeProviderError(error)}`);
            if (paused && deps.captureState() === "paused") {
                try {
                    await refreshProviderStatus();
                    await refreshBrokerAfterProviderChange(true);
                    pausedConnectionReady = true;
                } catch (reconnectError: unknown) {
                    dbg(`reconnecting the paused session failed: ${errorMessage(reconnectError)}`);
                    deps.renderer.setConnection("disconnected");
                    deps.renderer.showNotice(PAUSED_BROKER_NOTICE, "connection");
                }
            } else {
                // A switch to the offline mock can take effect while deleting the old key fails:
                // the header shows what is really selected.
                await refreshProviderStatus().catch(() => undefined);
                await refreshBrokerAfterProviderChange(false).catch(() => undefined);
            }
            sheetNote = "";
            inlineError =
                (paused ? "Provider settings were not applied. Keep the session paused and try again: " : "Provider was not activated: ") +
                safeProviderError(error);
        }
        if (paused) {
            if (deps.captureState() === "paused" && !pausedConnectionReady) {
                deps.blockCaptureToggle();
            } else {
                deps.liftCaptureToggleBlock();
            }
        }
        busy = false;
        repaint();
        // The disclosure that had the focus is closed.
        regainLostFocus(disabledByOperation);
    };

    const onCardAction = (id: string): void => {
        const entry = entryOf(id);
        if (entry === undefined || busy) {
            return;
        }
        setSelected(id);
        disclosureId = entry.externalData ? id : null;
        inlineError = null;
        sheetNote = "";
        repaint();
        if (entry.externalData) {
            elements()?.activate.focus();
        } else {
            void activateSelectedProvider();
        }
    };

    const wire = (subscriptions: DisposableStore): void => {
        const section = elements();
        if (section === null) {
            dbg("provider settings markup missing — the provider section stays empty");
            return;
        }
        subscriptions.add(
            listenTo(section.options, "change", (event) => {
                const input = event.target as HTMLInputElement | null;
                if (input !== null && input.name === "suggestion-provider") {
                    selectFromGroup(input.value);
                }
            }),
        );
        subscriptions.add(
            listenTo(section.options, "click", (event) => {
                const button = (event.target as Element | null)?.closest?.("button.provider-option-action");
                const id = button?.getAttribute("data-provider");
                if (id !== null && id !== undefined) {
                    onCardAction(id);
                }
            }),
        );
        subscriptions.add(
            listenTo(section.model, "change", () => {
                if (selected !== "") {
                    modelDrafts.set(selected, section.model.value);
                }
                disclosureId = null;
                inlineError = null;
                sheetNote = "";
                repaint();
            }),
        );
        subscriptions.add(listenTo(section.save, "click", () => void saveProviderCredential()));
        subscriptions.add(listenTo(section.remove, "click", () => void removeProviderCredential()));
        subscriptions.add(listenTo(section.activate, "click", () => void activateSelectedProvider()));
        subscriptions.add(
            listenTo(section.cancel, "click", () => {
                disclosureId = null;
                renderProviderSettings();
            }),
        );
        // The header button is shown by the sheet when this section registers; its read-only
        // copy for the compact window is this section's own.
        const indicator = doc.getElementById("provider-indicator");
        if (indicator !== null) {
            indicator.hidden = false;
        }
    };

    return {
        get payload() {
            return payload;
        },
        get sheetNote() {
            return sheetNote;
        },
        refreshProviderStatus,
        redrawChip,
        renderProviderSettings,
        acknowledgeProviderHandoff,
        followBroker,
        brokerIsBundled: () => target.url !== null && !target.foreign,
        sessionLiveStatus: liveSentence,
        liveStatusDetail: () => liveStatusDetail(liveSentence()),
        sectionView: {
            beforeOpen() {
                sheetNote = "";
            },
            opened() {
                void refreshProviderStatus(true);
            },
            statusLine: () => sheetNote,
            closed() {
                disclosureId = null;
                modelDrafts.clear();
                const section = elements();
                if (section !== null) {
                    section.credential.value = "";
                }
            },
            captureStateChanged(_state, sheet) {
                if (!sheet.open || sheet.section === "provider") {
                    void refreshProviderStatus();
                }
            },
        },
        wire,
    };
}
