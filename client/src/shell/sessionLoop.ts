/**
 * The listening cycle: the consent dialog, the cloud transcription choice, the capture start, the
 * broker connection, the live session until the native side reports it stopped, then the wipe.
 * A cycle run over a consented, already running capture (a reload) skips the consent. The page
 * never ends a session on its own; only the native "stopped" state does, through `wipeSession`.
 * A broker socket that closes during a live session is opened again, after a short pause that
 * grows while attempts fail, until the session ends: each session has its own reconnect, and each
 * attempt first asks the native side where the broker is now (a broker that died is replaced on a
 * new address).
 */
import type { ConnectOptions } from "../suggest/remoteSuggestionEngine";
import type { NoticeKind, ConnectionState } from "../render";
import type { PlaybookId } from "../playbooks";
import { sessionStartFailure, type CaptureUiState, type SessionStartStage } from "../ui/captureControlView";
import { readSttSettingsPayload } from "../ui/sttSettingsView";
import type { AudioSettings } from "./audioSettings";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import type { ProviderSettings } from "./providerSettings";
import { listenTo, type Disposer } from "./disposables";
import { findControl } from "./elements";
import { focusLogName } from "./focusLog";
import { consentFirstControl } from "./keys";
import { createRetryableAction } from "./retryableAction";

/** The pauses before the attempts to reach the broker again; the last one repeats. */
export const BROKER_RECONNECT_DELAYS_MS: readonly number[] = [250, 1_000, 2_000, 5_000];

/**
 * How long a session waits for `broker_url` to say where the broker is: longer means the native
 * side is still starting a new one (a replacement whose starts fail pauses between tries).
 */
export const BROKER_URL_TIMEOUT_MS = 5_000;

/** Shown while the bundled broker does not answer; the native side replaces it. */
export const BROKER_NOT_ANSWERING_NOTICE = "The suggestion service is not answering; it is being restarted.";
export const BROKER_NOT_ANSWERING_STATUS = "suggestion service not answering — restarting it";

/** `broker_url` gave no answer within BROKER_URL_TIMEOUT_MS. */
export class BrokerUrlTimeoutError extends Error {
    override readonly name = "BrokerUrlTimeoutError";
    constructor(timeoutMs: number) {
        super(`broker_url did not answer within ${timeoutMs}ms`);
    }
}

/** `promise`, or a BrokerUrlTimeoutError once `ms` have passed (the promise itself goes on). */
function withinDeadline<T>(promise: Promise<T>, ms: number): Promise<T> {
    return new Promise<T>((resolve, reject) => {
        const timer = setTimeout(() => reject(new BrokerUrlTimeoutError(ms)), ms);
        promise.then(
            (value) => {
                clearTimeout(timer);
                resolve(value);
            },
            (error: unknown) => {
                clearTimeout(timer);
                reject(error);
            },
        );
    });
}

/** A deadline passed: the broker (or its replacement) does not answer. */
function notAnswering(error: unknown): boolean {
    return error instanceof Error && (error.name === "BrokerUrlTimeoutError" || error.name === "BrokerConnectTimeoutError");
}

export const CLOUD_CONSENT_FAILED_NOTICE = "Cloud STT consent could not be recorded — staying on-device.";

/** The footer's privacy line: where the session's audio goes. */
export const ON_DEVICE_DISCLOSURE = "On-device · audio & full transcript never leave the device · only redacted snippets are sent";
export const CLOUD_DISCLOSURE =
    "Cloud transcription · both speakers' audio is sent to the transcription service for this session · only redacted snippets are sent for suggestions";

/** What the loop uses of the window's session. */
export interface LoopSession {
    readonly state: string;
    grantConsent(): unknown;
    pause(): unknown;
    end(): void;
}

export interface SessionLoopDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
    readonly console: Pick<Console, "error">;
    readonly playbookId: PlaybookId;
    readonly engine: { readonly connected: boolean; connect(start: ConnectOptions): Promise<void>; close(): void };
    readonly renderer: {
        setConnection(state: ConnectionState, detail?: string): void;
        showNotice(text: string, kind: NoticeKind): void;
        clearNotice(...kinds: NoticeKind[]): void;
        reset(): void;
    };
    readonly audio: AudioSettings;
    readonly provider: Pick<
        ProviderSettings,
        "acknowledgeProviderHandoff" | "followBroker" | "redrawChip" | "sessionLiveStatus" | "liveStatusDetail" | "brokerIsBundled"
    >;
    /** The knowledge restore started at start-up; a fresh cycle waits for it after the consent. */
    sourcesRestored(): Promise<unknown>;
    session(): LoopSession;
    captureState(): CaptureUiState;
    returnToFullWindow(): Promise<void>;
    /** Re-reads the shortcut settings (the session's global shortcuts are claimed by then). */
    reloadHotkeySettings(): Promise<unknown>;
    liftProviderHandoffBlock(): void;
    /** True while the settings sheet is open: it then holds the focus. */
    sheetOpen(): boolean;
    /** Moves the focus to Pause/Go once the started session shows it (the consent dialogs are gone). */
    focusPauseControlOnceShown(): void;
}

export interface SessionLoop {
    /** One cycle; completes when the session has ended or its start failed. */
    runSession(skipConsent: boolean): Promise<void>;
    /** The end of the running cycle, called when the capture state becomes "ended". */
    wipeSession(): void;
    /** The broker socket of the live session closed without being asked to: reach it again. */
    brokerLost(): void;
}

export function createSessionLoop(deps: SessionLoopDeps): SessionLoop {
    const { doc, invoke, dbg, renderer } = deps;
    let sessionOver: (() => void) | null = null;
    // The live cycle's number, so that a reconnect of an ended cycle stops.
    let cycle = 0;
    // The cycle whose reconnect runs, so that a loss in a later cycle starts one of its own.
    let reconnectingCycle: number | null = null;
    const focusedName = (): string => focusLogName(doc.activeElement);

    const waitForConsent = async (): Promise<void> => {
        await deps.returnToFullWindow();
        const dialog = doc.getElementById("consent");
        const start = findControl(doc, "consent-start");
        if (dialog === null || start === null) {
            dbg("consent dialog markup missing — no session can start");
            return new Promise<void>(() => undefined);
        }
        dialog.classList.add("visible");
        deps.audio.resetMicrophoneCheck();
        await deps.audio.refreshAudioSettings();
        // The microphone choice first, where the audio form is shown; else Start.
        const focusFirstControl = (): void => {
            (consentFirstControl(doc) ?? start).focus();
        };
        // A settings sheet open over the dialog keeps the focus; its close hands it on.
        if (!deps.sheetOpen()) {
            focusFirstControl();
        }
        dbg(`consent dialog ready: focus on ${focusedName()}`);
        const flushOnce = createRetryableAction(() => deps.audio.flushAudioPreferences());
        return new Promise<void>((resolve) => {
            // Removed once the press went through, so that the next cycle's dialog starts unwired.
            let unwire: Disposer = () => undefined;
            const onPress = async (): Promise<void> => {
                start.disabled = true;
                let answer;
                try {
                    answer = await flushOnce();
                } catch (error: unknown) {
                    const status = doc.getElementById("audio-input-status");
                    if (status !== null) {
                        status.textContent = `Audio settings could not be saved: ${errorMessage(error)}`;
                    }
                    deps.audio.redrawAudioControls();
                    focusFirstControl();
                    return;
                }
                if (answer !== "completed") {
                    return;
                }
                unwire();
                dialog.classList.remove("visible");
                resolve();
            };
            unwire = listenTo(start, "click", () => void onPress());
        });
    };

    const waitForCloudSttChoice = async (): Promise<boolean> => {
        await deps.returnToFullWindow();
        const dialog = doc.getElementById("cloud-consent");
        const confirm = findControl(doc, "cloud-consent-confirm");
        if (dialog === null || confirm === null) {
            dbg("cloud consent dialog markup missing — staying on-device");
            return false;
        }
        // Each session's consent to send audio is given anew: on-device is chosen until the user changes it.
        const onDevice = doc.querySelector<HTMLInputElement>('input[name="stt-target"][value="on-device"]');
        if (onDevice !== null) {
            onDevice.checked = true;
        }
        dialog.classList.add("visible");
        doc.querySelector<HTMLInputElement>('input[name="stt-target"]:checked')?.focus();
        dbg(`transcription-place dialog ready: focus on ${focusedName()}`);
        await new Promise<void>((resolve) => confirm.addEventListener("click", () => resolve(), { once: true }));
        const chosen = doc.querySelector<HTMLInputElement>('input[name="stt-target"]:checked')?.value;
        dialog.classList.remove("visible");
        return chosen === "cloud";
    };

    /** True when the user chose the cloud and the native side recorded that consent. */
    const askAboutCloudStt = async (): Promise<boolean> => {
        let available: unknown;
        try {
            available = await invoke("cloud_stt_available");
        } catch (error: unknown) {
            dbg(`cloud_stt_available unavailable (${errorMessage(error)}) — on-device only`);
            return false;
        }
        if (available !== true) {
            return false;
        }
        const cloud = await waitForCloudSttChoice();
        dbg(`cloud STT choice: ${cloud ? "CLOUD (full audio leaves the device)" : "on-device"}`);
        try {
            // Before start_capture: the transcription engine is fixed when capture starts.
            await invoke("set_cloud_stt_consent", { enabled: cloud });
        } catch (error: unknown) {
            renderer.showNotice(CLOUD_CONSENT_FAILED_NOTICE, "cloud");
            dbg(`set_cloud_stt_consent failed: ${errorMessage(error)}`);
            return false;
        }
        return cloud;
    };

    const showDisclosure = (cloud: boolean): void => {
        const note = doc.querySelector(".foot-note");
        if (note !== null && note.textContent !== (cloud ? CLOUD_DISCLOSURE : ON_DEVICE_DISCLOSURE)) {
            note.textContent = cloud ? CLOUD_DISCLOSURE : ON_DEVICE_DISCLOSURE;
            dbg(`privacy line: ${cloud ? "cloud transcription" : "on-device"}`);
        }
    };

    /**
     * Whether the running session transcribes in the cloud, from the transcription payload: after
     * a reload the consent given for it is known only to the native side.
     */
    const transcribesInCloud = async (): Promise<boolean> => {
        try {
            return readSttSettingsPayload(await invoke("load_stt_settings"))?.runningEngine === "cloud";
        } catch (error: unknown) {
            dbg(`load_stt_settings failed, the privacy line stays on-device: ${errorMessage(error)}`);
            return false;
        }
    };

    const runSession = async (skipConsent: boolean): Promise<void> => {
        cycle += 1;
        let cloud = false;
        if (skipConsent) {
            dbg(`resuming an already-running session after a reload (${deps.captureState()})`);
        } else {
            renderer.setConnection("disconnected", "awaiting consent");
            await waitForConsent();
            cloud = await askAboutCloudStt();
            await deps.sourcesRestored().catch(() => undefined);
            deps.focusPauseControlOnceShown();
        }
        let ended = false;
        const over = new Promise<void>((resolve) => {
            sessionOver = () => {
                ended = true;
                resolve();
            };
        });
        renderer.setConnection("connecting");
        let stage: SessionStartStage = "capture";
        let brokerAway = false;
        try {
            await deps.audio.flushAudioPreferences();
            await invoke("start_capture");
            if (skipConsent) {
                cloud = await transcribesInCloud();
            }
            showDisclosure(cloud);
            await deps.reloadHotkeySettings();
            stage = "connection";
            try {
                // The broker may have been replaced since the last session.
                await withinDeadline(deps.provider.followBroker(), BROKER_URL_TIMEOUT_MS);
                await deps.engine.connect({ tenant: "native", playbook: deps.playbookId, consent: true });
            } catch (error: unknown) {
                if (!restartsByItself(error)) {
                    throw error;
                }
                // The bundled broker is stuck or being replaced: the session goes on, and
                // suggestions come once the new one answers.
                dbg(`broker not answering at the session's start (${errorMessage(error)}); reconnecting`);
                deps.engine.close();
                brokerAway = true;
            }
            if (!brokerAway && deps.captureState() === "paused") {
                await deps.provider.acknowledgeProviderHandoff(false);
            }
            deps.provider.redrawChip();
        } catch (error: unknown) {
            const message = errorMessage(error);
            deps.console.error(`the listening session did not start (${stage}):`, error);
            const failure = sessionStartFailure(stage, message);
            dbg(`session start failed at the ${stage} stage`);
            renderer.setConnection("disconnected");
            renderer.showNotice(failure.text, failure.kind);
            showDisclosure(false);
            // Cleared first, so that the "stopped" state the stop produces wipes nothing.
            sessionOver = null;
            try {
                await invoke("stop_capture");
            } catch (stopError: unknown) {
                dbg(`stop_capture after a failed start failed: ${errorMessage(stopError)}`);
            }
            deps.engine.close();
            return;
        }
        if (!ended) {
            deps.session().grantConsent();
            if (deps.captureState() === "paused") {
                deps.session().pause();
            }
            if (brokerAway) {
                showNotAnswering();
                brokerLost();
            } else {
                renderer.setConnection("connected", deps.provider.liveStatusDetail());
                renderer.clearNotice("connection", "provider");
                dbg(`status: ${deps.provider.sessionLiveStatus()}`);
            }
        }
        await over;
    };

    const wipeSession = (): void => {
        deps.liftProviderHandoffBlock();
        const done = sessionOver;
        if (done === null) {
            return;
        }
        deps.session().end();
        deps.engine.close();
        showDisclosure(false);
        renderer.reset();
        renderer.clearNotice("action", "cloud", "provider", "capture");
        renderer.setConnection("disconnected", "session ended — transcript and history wiped");
        dbg("session ended: buffer wiped, broker socket closed, consent needed again");
        sessionOver = null;
        cycle += 1;
        done();
    };

    /**
     * Whether a failed connect is one the native side mends by itself: a bundled broker that does
     * not answer, or is gone, is replaced there; one that refused the session is not.
     */
    const restartsByItself = (error: unknown): boolean =>
        deps.provider.brokerIsBundled() && !errorMessage(error).startsWith("broker rejected session:");

    const showNotAnswering = (): void => {
        renderer.setConnection("connecting", BROKER_NOT_ANSWERING_STATUS);
        renderer.showNotice(BROKER_NOT_ANSWERING_NOTICE, "connection");
        dbg("broker not answering: the native side restarts it");
    };

    const reconnect = async (lostCycle: number): Promise<void> => {
        const live = (): boolean => sessionOver !== null && cycle === lostCycle;
        for (let attempt = 0; live() && !deps.engine.connected; attempt += 1) {
            const delayMs = BROKER_RECONNECT_DELAYS_MS[Math.min(attempt, BROKER_RECONNECT_DELAYS_MS.length - 1)]!;
            await new Promise<void>((resolve) => setTimeout(resolve, delayMs));
            // A provider switch may have connected the engine meanwhile.
            if (!live() || deps.engine.connected) {
                return;
            }
            try {
                if (!(await withinDeadline(deps.provider.followBroker(), BROKER_URL_TIMEOUT_MS))) {
                    dbg("broker reconnect: no broker can be used");
                    continue;
                }
                if (!live() || deps.engine.connected) {
                    return;
                }
                deps.engine.close();
                await deps.engine.connect({ tenant: "native", playbook: deps.playbookId, consent: true });
            } catch (error: unknown) {
                dbg(`broker reconnect failed: ${errorMessage(error)}`);
                if (live() && notAnswering(error) && deps.provider.brokerIsBundled()) {
                    showNotAnswering();
                }
                continue;
            }
            if (!live()) {
                return;
            }
            if (deps.captureState() === "paused") {
                // A hand-off that waited for this connection is acknowledged by it.
                await deps.provider.acknowledgeProviderHandoff(false).catch((error: unknown) => {
                    dbg(`provider hand-off acknowledgement failed: ${errorMessage(error)}`);
                });
            }
            deps.provider.redrawChip();
            renderer.setConnection("connected", deps.provider.liveStatusDetail());
            renderer.clearNotice("connection");
            dbg(`broker reconnected after ${attempt + 1} attempt${attempt === 0 ? "" : "s"}`);
            dbg(`status: ${deps.provider.sessionLiveStatus()}`);
        }
    };

    const brokerLost = (): void => {
        if (sessionOver === null || reconnectingCycle === cycle) {
            return;
        }
        const lostCycle = cycle;
        reconnectingCycle = lostCycle;
        void reconnect(lostCycle).finally(() => {
            if (reconnectingCycle === lostCycle) {
                reconnectingCycle = null;
            }
        });
    };

    return { runSession, wipeSession, brokerLost };
}
