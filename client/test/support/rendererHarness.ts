/**
 * Browser-side harness of the renderer tests: one renderer over the real markup with a manual
 * clock and timer queue, exposed as `window.harness`. Animation frames stay real, so paint
 * confirmations run against the real layout.
 */
import { createRenderer, type Renderer, type SuggestionOrigin } from "../../src/render";

interface Timer {
    readonly id: number;
    readonly at: number;
    readonly run: () => void;
}

let nowMs = 1_000;
let nextId = 1;
let reducedMotion = false;
let timers: Timer[] = [];
const opened: SuggestionOrigin[] = [];

const renderer: Renderer = createRenderer(document, {
    now: () => nowMs,
    setTimer: (run, ms) => {
        const timer = { id: nextId++, at: nowMs + ms, run };
        timers.push(timer);
        return timer.id;
    },
    clearTimer: (id) => {
        timers = timers.filter((timer) => timer.id !== id);
    },
    random: () => 0,
    prefersReducedMotion: () => reducedMotion,
    timeOfDay: () => "12:34:56",
});

/** Moves the clock forward, running every timer that falls due, in due order. */
function advance(ms: number): void {
    const until = nowMs + ms;
    for (;;) {
        const due = timers.filter((timer) => timer.at <= until).sort((a, b) => a.at - b.at || a.id - b.id)[0];
        if (due === undefined) {
            break;
        }
        timers = timers.filter((timer) => timer !== due);
        nowMs = due.at;
        due.run();
    }
    nowMs = until;
}

const harness = {
    r: renderer,
    advance,
    pendingTimers: () => timers.length,
    setReducedMotion: (on: boolean) => {
        reducedMotion = on;
    },
    installOpener: () => renderer.setSourceOpener((origin) => opened.push(origin)),
    opened,
    /** Switches every CSS transition off, so that no real `transitionend` ever arrives. */
    stopRealTransitions: () => {
        const style = document.createElement("style");
        style.textContent = "*, *::before, *::after { transition: none !important; }";
        document.head.append(style);
    },
    /** Sends the `transitionend` of `propertyName` from the element `id`; it bubbles as a real one does. */
    endTransition: (id: string, propertyName: string) => {
        document.getElementById(id)!.dispatchEvent(new TransitionEvent("transitionend", { propertyName, bubbles: true }));
    },
    phase: () => document.getElementById("stage")!.getAttribute("data-suggestion"),
    /** Makes the document report itself hidden. */
    hideDocument: () => Object.defineProperty(document, "hidden", { configurable: true, get: () => true }),
};

Object.defineProperty(window, "harness", { value: harness });
export type Harness = typeof harness;
