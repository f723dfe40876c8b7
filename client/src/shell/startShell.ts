/**
 * The desktop page's start-up: resolves the playbook and the broker, builds the window's suggestion
 * objects, registers the native event listeners in their fixed order (each before the state it
 * follows is queried), re-reads what a reload may have missed, then runs the listening cycles.
 * Native events are neither queued nor replayed: an event sent before its listener is lost.
 */
import { brokerUrlForDisplay, DEFAULT_BROKER_URL } from "../brokerTarget";
import { CompositeRetriever } from "../kb/compositeRetriever";
import { createKbWiring, playbookFor, type KbWiring } from "../kb/kbWiring";
import type { PlaybookId } from "../playbooks";
import { Pipeline } from "../pipeline";
import { createRenderer } from "../render";
import { Session } from "../session";
import { RemoteSuggestionEngine } from "../suggest/remoteSuggestionEngine";
import { EntityMatcher } from "../trigger/vocabulary";
import { isConsentedCaptureActive } from "../ui/captureControlView";
import { savedCredentialWait } from "../ui/providerSettingsView";
import { matchesBinding } from "../ui/hotkeyBinding";
import { NativeClockBridge, type NativeClockSample } from "../ui/nativeClockBridge";
import { createPushRequester } from "../ui/pushRequest";
import { errorMessage, type Invoke, type NativeBridge } from "./bridge";
import { createAudioSettings } from "./audioSettings";
import { createCaptureControl } from "./captureControl";
import { createDbg } from "./dbg";
import { createDisposableStore, listenTo, type DisposableStore } from "./disposables";
import { requireElement } from "./elements";
import { createEventHandlers, type NativeEventName } from "./events";
import { showBrokerDisclosure, showPlaybookName, showVersion } from "./header";
import { consentFirstControl, consentTabStops, createWindowKeyHandler, cycleTabAmong, trapTabWithin, typingSomewhere } from "./keys";
import { resolveBrokerTarget, resolvePlaybookId } from "./resolve";
import { createProviderSettings } from "./providerSettings";
import { createSessionLoop } from "./sessionLoop";
import { createWindowModeControl } from "./windowMode";
import { focusLogName } from "./focusLog";
import { createSettingsSheet, SECTION_FRAMES, type SettingsSheet } from "./settingsSheet";
import { createHotkeySettings, type HotkeySettings } from "./hotkeySettings";
import { wireBrokerCallbacks, wirePipelineOutput } from "./suggestionWiring";
import { createSttSettings } from "./sttSettings";
import { createSegmentHandler } from "./transcript";

export const PUSH_DEDUP_MS = 250;
export { TOGGLE_DEDUP_MS } from "./captureControl";
export const CLOCK_CALIBRATION_INTERVAL_MS = 30_000;

export interface ShellEnvironment {
    readonly bridge: NativeBridge;
    readonly document: Document;
    /** Focus and key events, the calibration interval. */
    readonly window: Pick<Window, "addEventListener" | "removeEventListener" | "setInterval">;
    readonly console: Pick<Console, "log" | "warn" | "error">;
    /** The page address's query, with its "?". */
    readonly search: string;
}

/**
 * Both consent dialogs keep the keyboard focus inside while they are shown. The start-consent
 * dialog's cycle goes on through the header's settings buttons, which stay above its backdrop;
 * while the settings sheet is open over it, the sheet's own trap is the only one.
 */
function trapFocusInConsentDialogs(doc: Document, subscriptions: DisposableStore, sheetOpen: () => boolean): void {
    // A missing dialog is reported by the session loop, which then offers no session.
    const consent = doc.getElementById("consent");
    if (consent !== null) {
        const openers = SECTION_FRAMES.map((frame) => doc.getElementById(frame.opener)).filter((button) => button !== null);
        subscriptions.add(
            listenTo<KeyboardEvent>(doc, "keydown", (event) => {
                if (consent.classList.contains("visible") && !sheetOpen() && !event.defaultPrevented) {
                    cycleTabAmong(consentTabStops(consent, openers), event, doc.activeElement);
                }
            }),
        );
    }
    const cloud = doc.getElementById("cloud-consent");
    if (cloud !== null) {
        subscriptions.add(listenTo<KeyboardEvent>(cloud, "keydown", (event) => trapTabWithin(cloud, event)));
    }
}

/**
 * Reveals the header's knowledge region, lets the chips open the settings sheet at their section,
 * wires the sheet, re-checks the knowledge sources when the window gets the focus, and paints the
 * region once.
 */
function wireHeader(env: ShellEnvironment, settingsSheet: SettingsSheet, kb: KbWiring, subscriptions: DisposableStore): void {
    const doc = env.document;
    requireElement(doc, "kb").hidden = false;
    for (const frame of SECTION_FRAMES) {
        const chip = requireElement(doc, frame.opener);
        subscriptions.add(listenTo(chip, "click", () => settingsSheet.open(frame.section, chip)));
    }
    subscriptions.add(settingsSheet.wire());
    subscriptions.add(listenTo(env.window, "focus", () => void kb.refreshAvailability()));
    kb.renderKb();
}

/**
 * The sheet's sources section draws the knowledge-source rows and takes its status line from them;
 * the shortcuts section reads the bindings again each time it is opened.
 */
function registerSourcesAndShortcuts(settingsSheet: SettingsSheet, kb: KbWiring, hotkeys: HotkeySettings): void {
    settingsSheet.register("sources", {
        beforeOpen: () => kb.renderKbSettings(),
        opened: () => undefined,
        statusLine: (note) => kb.statusLine(note),
        closed: () => kb.closeKbSettings(),
    });
    settingsSheet.register("shortcuts", {
        opened: () => void hotkeys.refresh(),
        // Each shortcut row reports its own state and errors.
        statusLine: () => "",
    });
}

/** Resolves once start-up is done; the listening cycles then run for the life of the page. */
export async function startShell(env: ShellEnvironment): Promise<void> {
    const { bridge, document: doc } = env;
    const invoke: Invoke = (command, args) => bridge.invoke(command, args);
    const dbg = createDbg(invoke, env.console);
    const warn = (message: string): void => env.console.warn(message);

    // Every listener start-up installs, held for the life of the page.
    const subscriptions = createDisposableStore();

    // The renderer and the views take their element handles before anything else runs.
    const renderer = createRenderer(doc);
    const params = new URLSearchParams(env.search);
    const audio = createAudioSettings({ doc, invoke, dbg });
    subscriptions.add(audio.wire());
    trapFocusInConsentDialogs(doc, subscriptions, () => settingsSheet.isOpen);
    // Where the keyboard focus goes, for the log: the window's key handling is checked from it.
    subscriptions.add(listenTo<FocusEvent>(doc, "focusin", (event) => dbg(`focus: ${focusLogName(event.target)}`)));
    // The playbook is resolved before the first restore; until then nothing reads it.
    let playbookId: PlaybookId = "support";
    const kb = createKbWiring({
        doc,
        invoke,
        dbg,
        playbookId: () => playbookId,
        sheetShowsSources: () => settingsSheet.isOpen && settingsSheet.section === "sources",
        renderSheetLines: (note) => settingsSheet.render(note),
    });
    const settingsSheet = createSettingsSheet({
        doc,
        kb,
        // The opener is gone (the window left the full mode): the consent dialog takes the focus back.
        focusWithoutOpener: () => {
            if (doc.getElementById("consent")?.classList.contains("visible") === true) {
                consentFirstControl(doc)?.focus();
            }
        },
    });
    const stt = createSttSettings({ doc, invoke, dbg, sheet: settingsSheet, captureState: () => capture.state });
    subscriptions.add(stt.wire());
    // The bindings in force (the defaults until the stored ones have been read).
    const hotkeys = createHotkeySettings({ doc, invoke, log: dbg });
    registerSourcesAndShortcuts(settingsSheet, kb, hotkeys);
    wireHeader(env, settingsSheet, kb, subscriptions);

    playbookId = await resolvePlaybookId(params, invoke, warn);
    showPlaybookName(doc, playbookId);
    audio.setHeadsetModeAvailable(playbookId !== "hud");

    // Waits until the native side has finished starting the broker.
    let target = await resolveBrokerTarget(params, invoke, warn);
    showBrokerDisclosure(doc.body, target);
    dbg(`broker target: ${target.url === null ? "none" : brokerUrlForDisplay(target.url)}`);

    // The suggestion objects live as long as the window; each cycle only connects the engine.
    const engine = new RemoteSuggestionEngine(target.url ?? DEFAULT_BROKER_URL);
    const nativeClock = new NativeClockBridge(async () => (await invoke("native_clock_sample")) as NativeClockSample);
    void nativeClock.calibrate();
    env.window.setInterval(() => void nativeClock.calibrate(), CLOCK_CALIBRATION_INTERVAL_MS);
    wireBrokerCallbacks({
        engine,
        renderer,
        dbg,
        redrawProviderChip: () => provider.redrawChip(),
        afterLost: () => loop.brokerLost(),
        keyringWaitingProvider: async () => {
            await provider.refreshProviderStatus();
            const active = provider.payload?.providers.find((entry) => entry.active);
            const wait = active === undefined ? null : savedCredentialWait(active);
            return active === undefined || wait === null ? null : { name: active.displayName, wait };
        },
    });
    const pipeline = new Pipeline({
        playbook: playbookFor(playbookId, []),
        retriever: new CompositeRetriever([]),
        engine,
        entityMatcher: new EntityMatcher([]),
        nativeToJsMs: (monotonicNs) => nativeClock.convert(monotonicNs),
    });
    subscriptions.add(wirePipelineOutput({ pipeline, renderer, dbg, invoke }));
    kb.attach(pipeline);

    const newSession = (): Session => new Session({ tenant: "native", pipeline });
    let session = newSession();
    const requestPush = createPushRequester({
        session: () => session,
        bufferSize: () => pipeline.bufferSize,
        setPending: (text) => renderer.setPending(text),
        setNotice: (text) => renderer.setNotice(text),
        dbg,
        dedupMs: PUSH_DEDUP_MS,
    });

    const reloadHotkeySettings = (): Promise<void> => hotkeys.refresh();
    const capture = createCaptureControl({
        doc,
        invoke,
        dbg,
        showNotice: (text, kind) => renderer.showNotice(text, kind),
        clearNotice: (...kinds) => renderer.clearNotice(...kinds),
        showCloudFailure: (line) => renderer.setConnectionDetail(`Cloud transcription failed: ${line}`),
        session: () => session,
        refreshCaptureDependents: (state) => settingsSheet.captureStateChanged(state),
        reloadHotkeySettings: () => void reloadHotkeySettings(),
        wipeSession: () => loop.wipeSession(),
        sheetOpen: () => settingsSheet.isOpen,
    });
    const windowMode = createWindowModeControl({
        doc,
        invoke,
        dbg,
        captureState: () => capture.state,
        sheetOpen: () => settingsSheet.isOpen,
    });
    const provider = createProviderSettings({
        doc,
        invoke,
        dbg,
        engine,
        playbookId,
        target,
        targetChanged: (next) => {
            target = next;
            showBrokerDisclosure(doc.body, next);
        },
        captureState: () => capture.state,
        blockCaptureToggle: () => capture.blockForProviderHandoff(),
        liftCaptureToggleBlock: () => capture.liftProviderHandoffBlock(),
        renderer,
        sheetShowsProvider: () => settingsSheet.isOpen && settingsSheet.section === "provider",
        repaintSheet: () => settingsSheet.render(),
    });
    provider.wire(subscriptions);
    settingsSheet.register("provider", provider.sectionView);
    const loop = createSessionLoop({
        doc,
        invoke,
        dbg,
        console: env.console,
        playbookId,
        engine,
        renderer,
        audio,
        provider,
        sourcesRestored: () => sourcesRestored,
        session: () => session,
        captureState: () => capture.state,
        returnToFullWindow: () => windowMode.returnToFullWindow(),
        reloadHotkeySettings,
        liftProviderHandoffBlock: () => capture.liftProviderHandoffBlock(),
        sheetOpen: () => settingsSheet.isOpen,
        focusPauseControlOnceShown: () => capture.focusToggleOnceShown(),
    });
    const onWindowKey = createWindowKeyHandler({
        settings: () => hotkeys.settings,
        matchesBinding,
        typingSomewhere: () => typingSomewhere(doc),
        requestPush: (source) => void requestPush(source),
        captureToggleRequested: (source) => capture.captureToggleRequested(source),
        windowModeKeyPressed: (source) => windowMode.windowModeKeyPressed(source),
    });
    subscriptions.add(listenTo<KeyboardEvent>(env.window, "keydown", onWindowKey));

    const handlers = createEventHandlers({
        onSegment: createSegmentHandler({
            session: () => session,
            setHeard: (speaker, text) => renderer.setHeard(speaker, text),
            showNotice: (text, kind) => renderer.showNotice(text, kind),
            dbg,
        }),
        requestPush: (source) => void requestPush(source),
        captureToggleRequested: (source) => capture.captureToggleRequested(source),
        stopRequested: (source) => capture.stopRequested(source),
        windowModeKeyPressed: (source) => windowMode.windowModeKeyPressed(source),
        paintCaptureState: (payload, source) => capture.paintCaptureState(payload, source),
        onMicrophoneLevel: (payload) => audio.onMicrophoneLevel(payload),
        showDeviceSelection: (payload) => audio.showDeviceSelection(payload),
        paintWindowMode: (mode) => windowMode.paintWindowMode(mode),
        requestWindowMode: (target) => windowMode.requestWindowMode(target),
        captureState: () => capture.state,
        currentWindowMode: () => windowMode.current,
        dbg,
    });
    const listen = async (event: NativeEventName): Promise<void> => {
        subscriptions.add(await bridge.listen(event, handlers[event]));
    };

    // Native events are not replayed: each listener is registered before the state it follows
    // is read. Nothing slow comes before the transcript listener, and the knowledge restore is
    // not awaited, since segments sent meanwhile would be lost.
    await listen("transcript-segment");
    await listen("hotkey");
    subscriptions.add(hotkeys.wire());
    await hotkeys.refresh();
    const sourcesRestored = kb.restoreSources();
    await showVersion(doc, () => bridge.appVersion(), dbg);
    capture.lookUpElements();
    subscriptions.add(capture.wireButtons());
    await provider.refreshProviderStatus();
    await listen("capture-state");
    await listen("microphone-level");
    await listen("audio-device-selection");
    try {
        capture.paintCaptureState(await invoke("capture_state"), "startup query");
    } catch (error: unknown) {
        dbg(`capture_state query failed: ${errorMessage(error)}`);
    }
    await listen("window-mode");
    subscriptions.add(await windowMode.wireAndLoad());
    await listen("tray-action");

    // A consented session that still runs natively (the page was reloaded) skips the consent.
    let alreadyCapturing = isConsentedCaptureActive(capture.state);
    if (target.blockedStatus !== null) {
        renderer.setConnection("disconnected");
        renderer.showNotice(target.blockedStatus, "connection");
        dbg(`no session offered: ${target.blockedStatus}`);
        return;
    }
    void (async () => {
        for (;;) {
            await loop.runSession(alreadyCapturing);
            alreadyCapturing = false;
            session = newSession();
        }
    })();
}
