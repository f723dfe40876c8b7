/**
 * The renderer: the one writer of the page's moving parts (connection status, notice line and its
 * copy in the consent dialog, running transcript, suggestion line with meta row and source badge,
 * history, announcer and time-to-live bar). Both entries load it as its own module and make one
 * instance per page with `createRenderer`, which takes the element handles once.
 *
 * Every text from outside (transcript, suggestion, notice, source names) is written with
 * `textContent` or as an attribute value, never parsed as markup.
 *
 * Runs on the page's script thread. At most one expiry timer and one waiting-word timer exist at a
 * time; paint confirmations may overlap and each answers null once its text has been replaced.
 */

export type ConnectionState = "connected" | "connecting" | "disconnected";
export type NoticeKind = "connection" | "capture" | "action" | "cloud" | "provider" | "general";
export type SuggestionType = "answer" | "warning" | "question" | "fact" | "action";
/** "lost": the broker's connection closed mid-answer; a visible draft leaves `CUT_OFF_TEXT`. */
export type StreamEndReason = "superseded" | "error" | "lost";
export type LineState = "pending" | "notice";

export const TYPES: readonly SuggestionType[] = Object.freeze(["answer", "warning", "question", "fact", "action"]);

export const WAITING_WORDS: readonly string[] = Object.freeze([
    "Thinking…",
    "Reading your notes…",
    "Checking sources…",
    "Connecting ideas…",
    "Weighing options…",
    "Drafting…",
    "Polishing…",
    "Double-checking…",
    "Almost there…",
    "Finishing up…",
]);

export const FAILED_TEXT = "Failed to generate answer";
export const CUT_OFF_TEXT = "The suggestion was cut off; ask again or push for a new one.";
export const WORD_MIN_MS = 5_000;
export const WORD_SPREAD_MS = 5_000;
export const MAX_HEARD_LINES = 300;
export const EXPIRY_FADE_FALLBACK_MS = 300;
export const PAINT_CONFIRMATION_TIMEOUT_MS = 500;

const CONNECTION_WORD: Readonly<Record<ConnectionState, string>> = {
    connected: "Connected",
    connecting: "Connecting…",
    disconnected: "Disconnected",
};

const SPEAKER_LABEL: Readonly<Record<string, string>> = { user: "You", other: "Them" };

/** Where a suggestion's passage came from; `uri` is present only for a document that may be opened. */
export interface SuggestionOrigin {
    readonly label?: string;
    readonly fileName: string;
    readonly path: string;
    readonly uri?: string;
}

export interface SuggestionTrigger {
    /** For example "question", "keyword", "commitment", "entity", "turn_end" or "push". */
    readonly type: string;
}

export interface Suggestion {
    /** One of `TYPES`, or any other text, which is shown without an icon. */
    readonly type: string;
    readonly text: string;
    readonly source?: string;
    readonly ttlMs: number;
}

export interface SuggestionEvent {
    readonly trigger: SuggestionTrigger;
    readonly suggestion: Suggestion;
    /** The trigger's time on the session timeline. */
    readonly atMs: number;
    readonly traceId?: string;
    readonly origin?: SuggestionOrigin;
}

export interface SuggestionPreviewEvent {
    readonly trigger: SuggestionTrigger;
    readonly text: string;
    readonly atMs: number;
    readonly ttlMs: number;
    readonly origin?: SuggestionOrigin;
}

export interface SuggestionDraftEvent {
    readonly trigger: SuggestionTrigger;
    /** The whole draft so far. */
    readonly text: string;
    readonly atMs: number;
    readonly traceId?: string;
}

export type SourceOpener = (origin: SuggestionOrigin) => void;

/** What the renderer needs of its environment; tests replace the clocks and timers. */
export interface RendererDeps {
    /** Page monotonic milliseconds (the clock of `performance.now()`). */
    now(): number;
    setTimer(callback: () => void, ms: number): unknown;
    clearTimer(handle: unknown): void;
    /** Uniform in [0, 1). */
    random(): number;
    /** Null when the page has no animation frames. */
    requestFrame: ((callback: () => void) => void) | null;
    prefersReducedMotion(): boolean;
    /** The transcript's clock column for a line arriving now. */
    timeOfDay(): string;
}

export interface Renderer {
    setConnection(state: ConnectionState | string, detail?: string): void;
    /** Replaces the status line's detail and keeps the connection state it shows. */
    setConnectionDetail(detail: string): void;
    showNotice(text: string | null, kind?: NoticeKind): void;
    clearNotice(...kinds: NoticeKind[]): void;
    setHeard(speaker: string, text: string): void;
    /** Resolves with the paint time, or null when the paint cannot be confirmed. */
    render(event: SuggestionEvent): Promise<number | null>;
    renderPreview(event: SuggestionPreviewEvent): Promise<number | null>;
    renderDraft(event: SuggestionDraftEvent): Promise<number | null>;
    cancelDraft(): void;
    endStream(reason: StreamEndReason): void;
    setPending(text: string): void;
    setNotice(text: string): void;
    setSourceOpener(opener: SourceOpener | null): void;
    reset(): void;
}

/** Thrown by the operations that cannot work without their element. */
export class RendererMarkupError extends Error {
    override readonly name = "RendererMarkupError";
    constructor(elementId: string) {
        super(`the page has no #${elementId} element`);
    }
}

type Committed =
    | { readonly kind: "line"; readonly line: string; readonly lineState?: LineState }
    | {
          readonly kind: "suggestion";
          readonly suggestion: Suggestion;
          readonly triggerType: string;
          readonly origin?: SuggestionOrigin;
      };

type Phase = "idle" | "showing" | "expiring";

function isKnownType(type: string): type is SuggestionType {
    return (TYPES as readonly string[]).includes(type);
}

/** A class-name fragment from an outside value: white space would otherwise add classes. */
function classFragment(value: string): string {
    return value.replace(/\s+/g, "-");
}

function defaultDeps(view: Window | null): RendererDeps {
    const reducedMotion = view?.matchMedia?.("(prefers-reduced-motion: reduce)") ?? null;
    return {
        now: () => performance.now(),
        setTimer: (callback, ms) => setTimeout(callback, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        random: () => Math.random(),
        requestFrame:
            view !== null && typeof view.requestAnimationFrame === "function"
                ? (callback) => view.requestAnimationFrame(() => callback())
                : null,
        prefersReducedMotion: () => reducedMotion?.matches ?? false,
        timeOfDay: () =>
            new Date().toLocaleTimeString(undefined, {
                hour12: false,
                hour: "2-digit",
                minute: "2-digit",
                second: "2-digit",
            }),
    };
}

const SVG_NS = "http://www.w3.org/2000/svg";

/** The element when it is a button, else null: the badge is used only as the button it is. */
function buttonOrNull(element: HTMLElement | null): HTMLButtonElement | null {
    return element !== null && element.tagName === "BUTTON" ? (element as HTMLButtonElement) : null;
}

/** Makes the page's renderer over the elements of `doc`, looked up once, now. */
export function createRenderer(doc: Document, overrides: Partial<RendererDeps> = {}): Renderer {
    const deps: RendererDeps = { ...defaultDeps(doc.defaultView), ...overrides };
    const el = (id: string): HTMLElement | null => doc.getElementById(id);

    const status = el("status");
    const stage = el("stage");
    const suggestionBox = el("suggestion");
    // An SVG <use>, so no HTMLElement.
    const metaIcon: Element | null = doc.getElementById("meta-icon");
    const metaType = el("meta-type");
    const metaTrigger = el("meta-trigger");
    const metaPending = el("meta-pending");
    const current = el("current");
    const sourceBadge = buttonOrNull(el("source-badge"));
    const sourceName = el("source-name");
    const history = el("history");
    const heard = el("heard");
    const ttl = el("suggestion-ttl");
    const announcer = el("suggestion-announcer");
    const noticePlaces: ReadonlyArray<readonly [HTMLElement, HTMLElement]> = [
        [el("notice"), el("notice-text")] as const,
        [el("consent-notice"), el("consent-notice-text")] as const,
    ].filter((pair): pair is readonly [HTMLElement, HTMLElement] => pair[0] !== null && pair[1] !== null);

    const idleLine = current?.textContent ?? "";

    let paintRevision = 0;
    let draftVisible = false;
    let committed: Committed = { kind: "line", line: idleLine };
    let expiryTimer: unknown = null;
    let expiryIsFading = false;
    let expiryStartedAt = 0;
    let expiryTtlMs = 0;
    let awaitingAnswer = false;
    let wordTimer: unknown = null;
    let wordIndex = 0;
    let sourceOpener: SourceOpener | null = null;
    let shownOrigin: SuggestionOrigin | null = null;
    let noticeKind: NoticeKind | null = null;

    function requireCurrent(): HTMLElement {
        if (current === null) {
            throw new RendererMarkupError("current");
        }
        return current;
    }

    function setPhase(phase: Phase): void {
        stage?.setAttribute("data-suggestion", phase);
    }

    function setMetaIcon(type: string | null): void {
        metaIcon?.setAttribute("href", type === null ? "" : `#type-${type}`);
    }

    // ---- Status line ----

    function setConnection(state: ConnectionState | string, detail = ""): void {
        if (status === null) {
            return;
        }
        const known: ConnectionState = Object.hasOwn(CONNECTION_WORD, state) ? (state as ConnectionState) : "disconnected";
        const word = CONNECTION_WORD[known];
        const text = detail === "" ? word : `${word} · ${detail}`;
        status.setAttribute("data-state", known);
        status.textContent = text;
        status.setAttribute("title", text);
    }

    function setConnectionDetail(detail: string): void {
        setConnection(status?.getAttribute("data-state") ?? "disconnected", detail);
    }

    // ---- Notice line ----

    function showNotice(text: string | null, kind: NoticeKind = "general"): void {
        const shown = text !== null && text !== "";
        noticeKind = shown ? kind : null;
        for (const [box, textEl] of noticePlaces) {
            if (shown && kind === "provider") {
                box.setAttribute("role", "alert");
                box.setAttribute("aria-atomic", "true");
            } else {
                box.removeAttribute("role");
                box.removeAttribute("aria-atomic");
            }
            textEl.textContent = text ?? "";
            box.hidden = !shown;
        }
    }

    function clearNotice(...kinds: NoticeKind[]): void {
        if (noticeKind !== null && kinds.includes(noticeKind)) {
            showNotice(null);
        }
    }

    // ---- Running transcript ----

    function setHeard(speaker: string, text: string): void {
        if (heard === null) {
            return;
        }
        const trimmed = String(text).trim();
        if (trimmed === "") {
            return;
        }
        const line = doc.createElement("div");
        line.className = "heard-line";
        const time = doc.createElement("span");
        time.className = "hl-t";
        time.textContent = deps.timeOfDay();
        const who = doc.createElement("span");
        who.classList.add("hl-who");
        const speakerText = String(speaker);
        if (speakerText !== "") {
            who.classList.add(`hl-${classFragment(speakerText)}`);
        }
        who.textContent = Object.hasOwn(SPEAKER_LABEL, speakerText) ? SPEAKER_LABEL[speakerText]! : speakerText;
        const said = doc.createElement("span");
        said.className = "hl-text";
        said.textContent = trimmed;
        line.append(time, who, said);
        heard.append(line);
        while (heard.childElementCount > MAX_HEARD_LINES) {
            heard.firstElementChild?.remove();
        }
        heard.scrollTop = heard.scrollHeight;
        heard.classList.add("visible");
    }

    // ---- The suggestion line ----

    function showSource(source: string | undefined, origin: SuggestionOrigin | undefined): void {
        if (sourceBadge === null || sourceName === null) {
            return;
        }
        let name: string;
        let tooltip: string;
        if (origin !== undefined) {
            const label = origin.label ?? "";
            name = label !== "" ? `${label} · ${origin.fileName}` : origin.fileName;
            tooltip = label !== "" ? `${label} · ${origin.path}` : origin.path;
        } else {
            name = source ?? "";
            tooltip = name;
        }
        sourceName.textContent = name;
        sourceBadge.hidden = name === "";
        if (tooltip === "") {
            sourceBadge.removeAttribute("title");
        } else {
            sourceBadge.setAttribute("title", tooltip);
        }
        const openable = origin !== undefined && typeof origin.uri === "string" && origin.uri !== "";
        shownOrigin = openable ? origin : null;
        if (sourceOpener !== null && openable) {
            sourceBadge.disabled = false;
            sourceBadge.setAttribute("aria-label", `Open ${name}`);
        } else {
            sourceBadge.disabled = true;
            sourceBadge.removeAttribute("aria-label");
        }
    }

    function hideSource(): void {
        if (sourceBadge !== null) {
            sourceBadge.hidden = true;
            sourceBadge.disabled = true;
            sourceBadge.removeAttribute("aria-label");
        }
        shownOrigin = null;
    }

    sourceBadge?.addEventListener("click", () => {
        if (sourceOpener !== null && shownOrigin !== null && sourceBadge !== null && !sourceBadge.disabled) {
            sourceOpener(shownOrigin);
        }
    });

    function lineText(suggestion: Suggestion, origin: SuggestionOrigin | undefined): string {
        const label = origin?.label;
        if (label !== undefined && label !== "") {
            const prefix = `[${label}] `;
            if (suggestion.text.startsWith(prefix)) {
                return suggestion.text.slice(prefix.length);
            }
        }
        return suggestion.text;
    }

    function showSuggestion(suggestion: Suggestion, triggerType: string, origin: SuggestionOrigin | undefined): void {
        const line = requireCurrent();
        if (isKnownType(suggestion.type)) {
            stage?.setAttribute("data-type", suggestion.type);
            setMetaIcon(suggestion.type);
        } else {
            stage?.removeAttribute("data-type");
            setMetaIcon(null);
        }
        if (metaType !== null) {
            metaType.textContent = suggestion.type;
        }
        if (metaTrigger !== null) {
            metaTrigger.textContent = `· ${triggerType}`;
        }
        line.removeAttribute("data-line-state");
        line.textContent = lineText(suggestion, origin);
        showSource(suggestion.source, origin);
        setPhase("showing");
    }

    function showSuggestionLine(text: string, lineState: LineState | undefined): void {
        const line = requireCurrent();
        stopWaitingWords();
        stage?.removeAttribute("data-type");
        if (metaType !== null) {
            metaType.textContent = "";
        }
        if (metaTrigger !== null) {
            metaTrigger.textContent = "";
        }
        hideSource();
        line.textContent = text;
        if (lineState === undefined) {
            line.removeAttribute("data-line-state");
        } else {
            line.setAttribute("data-line-state", lineState);
        }
        setPhase("idle");
    }

    function showCommitted(): void {
        if (committed.kind === "suggestion") {
            showSuggestion(committed.suggestion, committed.triggerType, committed.origin);
        } else {
            showSuggestionLine(committed.line, committed.lineState);
        }
    }

    function setSourceOpener(opener: SourceOpener | null): void {
        sourceOpener = opener;
    }

    // ---- Waiting words ----

    function hidePending(): void {
        if (wordTimer !== null) {
            deps.clearTimer(wordTimer);
            wordTimer = null;
        }
        suggestionBox?.removeAttribute("aria-busy");
        if (metaPending !== null) {
            metaPending.textContent = "";
            metaPending.hidden = true;
            metaPending.removeAttribute("data-state");
        }
    }

    function stopWaitingWords(): void {
        hidePending();
        awaitingAnswer = false;
    }

    function showWord(): void {
        if (metaPending !== null) {
            metaPending.textContent = WAITING_WORDS[wordIndex]!;
            metaPending.setAttribute("data-state", "waiting");
            metaPending.hidden = false;
        }
        if (wordIndex >= WAITING_WORDS.length - 1) {
            wordTimer = null;
            return;
        }
        const delay = WORD_MIN_MS + Math.round(deps.random() * WORD_SPREAD_MS);
        wordTimer = deps.setTimer(() => {
            wordTimer = null;
            wordIndex += 1;
            showWord();
        }, delay);
    }

    function startWaitingWords(): void {
        hidePending();
        awaitingAnswer = true;
        suggestionBox?.setAttribute("aria-busy", "true");
        wordIndex = 0;
        showWord();
    }

    // ---- Time to live and expiry ----

    function stopTtlIndicator(): void {
        if (ttl === null) {
            return;
        }
        ttl.classList.remove("is-running");
        ttl.style.removeProperty("--suggestion-ttl-duration");
        ttl.style.removeProperty("--suggestion-ttl-delay");
    }

    function startTtlIndicator(ttlMs: number, elapsedMs = 0): void {
        if (ttl === null) {
            return;
        }
        stopTtlIndicator();
        ttl.style.setProperty("--suggestion-ttl-duration", `${ttlMs}ms`);
        if (elapsedMs > 0) {
            ttl.style.setProperty("--suggestion-ttl-delay", `${-elapsedMs}ms`);
        }
        // One layout read, so that adding the class again restarts the animation.
        void ttl.offsetWidth;
        ttl.classList.add("is-running");
    }

    function cancelExpiry(): void {
        if (expiryTimer !== null) {
            deps.clearTimer(expiryTimer);
            expiryTimer = null;
        }
        expiryIsFading = false;
        stopTtlIndicator();
    }

    function clearExpiredSuggestion(): void {
        cancelExpiry();
        committed = { kind: "line", line: "" };
        if (!draftVisible) {
            showSuggestionLine("", undefined);
        }
    }

    function onExpiry(): void {
        expiryTimer = null;
        stopTtlIndicator();
        if (draftVisible || deps.prefersReducedMotion()) {
            clearExpiredSuggestion();
            return;
        }
        expiryIsFading = true;
        setPhase("expiring");
        // A hidden or throttled view may never report the end of the fade.
        expiryTimer = deps.setTimer(() => {
            expiryTimer = null;
            clearExpiredSuggestion();
        }, EXPIRY_FADE_FALLBACK_MS);
    }

    suggestionBox?.addEventListener("transitionend", (event) => {
        if (expiryIsFading && event.target === suggestionBox && (event as TransitionEvent).propertyName === "opacity") {
            clearExpiredSuggestion();
        }
    });

    function scheduleExpiry(ttlMs: number): void {
        cancelExpiry();
        if (!Number.isFinite(ttlMs) || ttlMs < 0) {
            return;
        }
        expiryStartedAt = deps.now();
        expiryTtlMs = ttlMs;
        startTtlIndicator(ttlMs);
        expiryTimer = deps.setTimer(onExpiry, ttlMs);
    }

    // ---- Paint confirmation ----

    function confirmCurrentPaint(text: string, revision: number): Promise<number | null> {
        const frame = deps.requestFrame;
        if (frame === null || doc.hidden) {
            return Promise.resolve(null);
        }
        return new Promise((resolve) => {
            let answered = false;
            const answer = (value: number | null): void => {
                if (answered) {
                    return;
                }
                answered = true;
                deps.clearTimer(timeout);
                resolve(value);
            };
            const timeout = deps.setTimer(() => answer(null), PAINT_CONFIRMATION_TIMEOUT_MS);
            frame(() =>
                frame(() => {
                    answer(isPainted(text, revision) ? deps.now() : null);
                }),
            );
        });
    }

    function isPainted(text: string, revision: number): boolean {
        if (revision !== paintRevision || doc.hidden || current === null) {
            return false;
        }
        if (current.textContent !== text || !current.isConnected || current.getClientRects().length === 0) {
            return false;
        }
        const style = doc.defaultView?.getComputedStyle(current);
        if (style === undefined) {
            return false;
        }
        return style.display !== "none" && style.visibility === "visible" && Number.parseFloat(style.opacity) > 0;
    }

    // ---- Final suggestion ----

    function addHistoryEntry(event: SuggestionEvent): void {
        const list = history;
        if (list === null) {
            throw new RendererMarkupError("history");
        }
        const type = event.suggestion.type;
        const item = doc.createElement("li");
        item.setAttribute("class", `type-${classFragment(type)}`);
        const when = doc.createElement("span");
        when.className = "t";
        if (isKnownType(type)) {
            const icon = doc.createElementNS(SVG_NS, "svg");
            icon.setAttribute("class", "type-icon");
            icon.setAttribute("viewBox", "0 0 256 256");
            icon.setAttribute("aria-hidden", "true");
            icon.setAttribute("focusable", "false");
            const use = doc.createElementNS(SVG_NS, "use");
            use.setAttribute("href", `#type-${type}`);
            icon.append(use);
            when.append(icon);
        }
        const seconds = Number.isFinite(event.atMs) ? event.atMs / 1000 : 0;
        when.append(doc.createTextNode(`${seconds.toFixed(1)}s · ${type}`));
        const said = doc.createElement("span");
        said.className = "x";
        said.textContent = event.suggestion.text;
        item.append(when, said);
        list.prepend(item);
    }

    function render(event: SuggestionEvent): Promise<number | null> {
        const line = requireCurrent();
        if (history === null) {
            throw new RendererMarkupError("history");
        }
        const revision = ++paintRevision;
        cancelExpiry();
        draftVisible = false;
        line.removeAttribute("data-streaming");
        stopWaitingWords();
        committed = {
            kind: "suggestion",
            suggestion: event.suggestion,
            triggerType: event.trigger.type,
            ...(event.origin !== undefined ? { origin: event.origin } : {}),
        };
        showCommitted();
        addHistoryEntry(event);
        if (announcer !== null) {
            announcer.textContent = event.suggestion.text;
        }
        scheduleExpiry(event.suggestion.ttlMs);
        return confirmCurrentPaint(line.textContent ?? "", revision);
    }

    // ---- Preview ----

    function renderPreview(event: SuggestionPreviewEvent): Promise<number | null> {
        const line = requireCurrent();
        const revision = ++paintRevision;
        cancelExpiry();
        draftVisible = false;
        line.removeAttribute("data-streaming");
        const suggestion: Suggestion = {
            type: "fact",
            text: event.text,
            ...(event.origin !== undefined ? { source: event.origin.path } : {}),
            ttlMs: event.ttlMs,
        };
        committed = {
            kind: "suggestion",
            suggestion,
            triggerType: event.trigger.type,
            ...(event.origin !== undefined ? { origin: event.origin } : {}),
        };
        showCommitted();
        if (announcer !== null) {
            announcer.textContent = event.text;
        }
        startWaitingWords();
        scheduleExpiry(event.ttlMs);
        return confirmCurrentPaint(line.textContent ?? "", revision);
    }

    // ---- Draft, withdrawal and stream end ----

    function renderDraft(event: SuggestionDraftEvent): Promise<number | null> {
        const line = requireCurrent();
        const revision = ++paintRevision;
        if (expiryIsFading) {
            clearExpiredSuggestion();
        }
        stopTtlIndicator();
        draftVisible = true;
        hidePending();
        line.removeAttribute("data-line-state");
        line.setAttribute("data-streaming", "true");
        stage?.removeAttribute("data-type");
        setMetaIcon(null);
        if (metaType !== null) {
            metaType.textContent = "";
        }
        if (metaTrigger !== null) {
            metaTrigger.textContent = `· ${event.trigger.type}`;
        }
        hideSource();
        line.textContent = event.text;
        setPhase("showing");
        return confirmCurrentPaint(event.text, revision);
    }

    function cancelDraft(): void {
        if (!draftVisible) {
            return;
        }
        const line = requireCurrent();
        paintRevision += 1;
        draftVisible = false;
        line.removeAttribute("data-streaming");
        showCommitted();
        if (expiryTimer !== null && !expiryIsFading) {
            const spent = Math.min(Math.max(deps.now() - expiryStartedAt, 0), expiryTtlMs);
            startTtlIndicator(expiryTtlMs, spent);
        }
    }

    function endStream(reason: StreamEndReason): void {
        if (reason === "lost" && draftVisible) {
            // The half-written answer is gone with its broker: say so in its place rather than
            // letting it vanish.
            stopWaitingWords();
            showMessage(CUT_OFF_TEXT, "notice");
            return;
        }
        cancelDraft();
        if (reason !== "superseded" && awaitingAnswer) {
            awaitingAnswer = false;
            hidePending();
            if (metaPending !== null) {
                metaPending.textContent = FAILED_TEXT;
                metaPending.setAttribute("data-state", "failed");
                metaPending.hidden = false;
            }
        } else {
            stopWaitingWords();
        }
    }

    // ---- Push-to-suggest messages ----

    function showMessage(text: string, lineState: LineState): void {
        const line = requireCurrent();
        paintRevision += 1;
        cancelExpiry();
        draftVisible = false;
        line.removeAttribute("data-streaming");
        committed = { kind: "line", line: text, lineState };
        showSuggestionLine(text, lineState);
    }

    // ---- Reset ----

    function reset(): void {
        paintRevision += 1;
        cancelExpiry();
        draftVisible = false;
        committed = { kind: "line", line: idleLine };
        if (heard !== null) {
            heard.replaceChildren();
            heard.classList.remove("visible");
            heard.scrollTop = 0;
        }
        history?.replaceChildren();
        if (announcer !== null) {
            announcer.textContent = "";
        }
        if (current !== null) {
            current.removeAttribute("data-streaming");
            showSuggestionLine(idleLine, undefined);
        }
    }

    return {
        setConnection,
        setConnectionDetail,
        showNotice,
        clearNotice,
        setHeard,
        render,
        renderPreview,
        renderDraft,
        cancelDraft,
        endStream,
        setPending: (text) => showMessage(text, "pending"),
        setNotice: (text) => showMessage(text, "notice"),
        setSourceOpener,
        reset,
    };
}
