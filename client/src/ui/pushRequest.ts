/**
 * Push-to-suggest: de-duplicates presses from the global shortcut and the window key, checks that
 * the session can answer, gives feedback on the suggestion line at once and turns a failure into
 * one of three fixed messages.
 */
import type { SessionState } from "../session";

export type PushSource = "global" | "window";

/** What the requester needs of the current session. */
export interface PushSession {
    readonly state: SessionState;
    forceSuggest(): Promise<void>;
}

export interface PushRequesterDeps {
    session(): PushSession;
    bufferSize(): number;
    setPending(text: string): void;
    setNotice(text: string): void;
    dbg(message: string): void;
    readonly dedupMs: number;
    /** Wall clock in milliseconds; the system time by default. */
    now?(): number;
}

export type PushRequester = (source: PushSource) => Promise<void>;

/** True when the last press lies above 0, not in the future, and less than `windowMs` ago. */
export function pushIsRepeat(lastMs: number, nowMs: number, windowMs: number): boolean {
    return lastMs > 0 && nowMs - lastMs >= 0 && nowMs - lastMs < windowMs;
}

function errorName(error: unknown): string {
    return error instanceof Error ? error.name : "";
}

function errorText(error: unknown): string {
    if (error instanceof Error) {
        return error.message;
    }
    return typeof error === "string" ? error : String(error);
}

export function createPushRequester(deps: PushRequesterDeps): PushRequester {
    const now = deps.now ?? (() => Date.now());
    let lastAcceptedMs = 0;

    return async (source) => {
        const at = now();
        if (pushIsRepeat(lastAcceptedMs, at, deps.dedupMs)) {
            deps.dbg(`push ignored: ${source} repeat inside ${deps.dedupMs} ms`);
            return;
        }
        lastAcceptedMs = at;
        const session = deps.session();
        if (session.state === "paused") {
            deps.dbg(`push ignored: session is paused (${source})`);
            deps.setNotice("Paused — resume to ask.");
            return;
        }
        if (session.state !== "active") {
            deps.dbg(`push ignored: session is ${session.state}`);
            return;
        }
        if (deps.bufferSize() === 0) {
            deps.dbg(`push ignored: nothing heard yet (${source})`);
            deps.setNotice("Nothing heard yet.");
            return;
        }
        deps.dbg(`push requested from ${source}`);
        deps.setPending("Thinking…");
        try {
            await session.forceSuggest();
        } catch (error: unknown) {
            // The session may have ended while the request was out.
            if ((session.state as SessionState) === "ended") {
                deps.dbg("push answer dropped: the session it was asked in has ended");
                return;
            }
            const timedOut = errorName(error) === "SuggestionTimeoutError";
            deps.dbg(`push ${timedOut ? "timed out" : "failed"}: ${errorText(error)}`);
            if (timedOut) {
                deps.setNotice("No answer in time — press again.");
            } else if (errorName(error) === "ProviderRequestError") {
                deps.setNotice("Failed to generate answer — press again.");
            } else {
                deps.setNotice("No broker connection.");
            }
        }
    };
}
