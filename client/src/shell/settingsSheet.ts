/**
 * The settings sheet: the page's one modal dialog for configuration. Four header buttons open it,
 * each at its own section, and it shows exactly one section at a time. The sheet owns its frame:
 * which section is shown, the lead sentence, the shared status line, the file line, focus and the
 * keyboard (Escape closes, Tab stays inside), and the hand-off of capture-state changes to the
 * sections. What a section shows and does belongs to the section's own view, which registers here
 * with `register`; until a section is registered its header button and its element stay hidden, so
 * the sheet never offers a section that does nothing.
 */
import type { CaptureUiState } from "../ui/captureControlView";
import { listenTo, type Disposer } from "./disposables";
import { requireElement } from "./elements";
import { canTakeFocus, isRendered, isTabKey, wrapTabAmong } from "./keys";

export type SettingsSection = "provider" | "transcription" | "shortcuts" | "sources";

/** Where the sheet stands, as the sections see it. */
export interface SheetPosition {
    readonly open: boolean;
    /** The section shown, or last shown; "sources" until the sheet first opens. */
    readonly section: SettingsSection;
}

/** What a section gives the sheet when it registers. Only `opened` and `statusLine` are required. */
export interface SettingsSectionView {
    /** Just before the sheet is shown at this section, so the status line starts from its note. */
    beforeOpen?(): void;
    /**
     * The sheet has been shown at this section and its heading has the focus: start the section's
     * refresh. It runs in the background; the sheet is usable before it answers.
     */
    opened(): void;
    /** The sheet was opened at another section (before that section's heading takes the focus). */
    otherSectionOpened?(section: SettingsSection): void;
    /** The shared status line while this section is shown; `note` is the note of the repaint. */
    statusLine(note: string | undefined): string;
    /** The sheet closed: drop unapplied choices, armed two-step actions and typed secrets. */
    closed?(): void;
    /** The page painted a new capture state. */
    captureStateChanged?(state: CaptureUiState, sheet: SheetPosition): void;
}

interface SectionFrame {
    readonly section: SettingsSection;
    readonly opener: string;
    readonly element: string;
    readonly heading: string;
    readonly lead: string;
}

/** The four sections in the order of the header row's buttons' meaning. */
export const SECTION_FRAMES: readonly SectionFrame[] = Object.freeze([
    {
        section: "provider",
        opener: "provider-chip",
        element: "provider-settings",
        heading: "provider-settings-title",
        lead: "Choose where suggestions run before the next listening session.",
    },
    {
        section: "transcription",
        opener: "stt-model-chip",
        element: "stt-settings",
        heading: "stt-settings-title",
        lead: "Choose the local transcription model used by this Tessaline installation.",
    },
    {
        section: "shortcuts",
        opener: "hotkey-chip",
        element: "hotkey-settings",
        heading: "hotkey-settings-title",
        lead: "Choose the keys that control Tessaline while another app has focus.",
    },
    {
        section: "sources",
        opener: "kb-open",
        element: "kb-settings-sources",
        heading: "kb-settings-sources-title",
        lead: "Manage the local folders Tessaline uses for suggestions.",
    },
]);

function frameOf(section: SettingsSection): SectionFrame {
    return SECTION_FRAMES.find((frame) => frame.section === section)!;
}

/** The file line under the source list. */
export function sourcesFileLine(path: string | null): string {
    return path === null
        ? "This run has no configuration file, so sources last until the window closes."
        : `Stored in ${path} — paths and names only, never your documents. Delete the file to start over.`;
}

/**
 * The Tab stops inside `container`: buttons, inputs and elements with tab index 0 that are enabled
 * and rendered (a control of a hidden section has no layout box), and of each radio group only
 * its checked button. Selects are not stops.
 */
export function sheetTabStops(container: Element): HTMLElement[] {
    const candidates = container.querySelectorAll<HTMLElement>('button, input, [tabindex="0"]');
    return [...candidates].filter((element) => {
        if ("disabled" in element && element.disabled === true) {
            return false;
        }
        if (!isRendered(element)) {
            return false;
        }
        return !(element instanceof HTMLInputElement && element.type === "radio") || element.checked;
    });
}

/** What the sheet uses of the knowledge-source wiring. */
export interface SheetKnowledge {
    readonly kbConfigPath: string | null;
    /** Repaints the header's knowledge chips. */
    renderKb(): void;
}

export interface SettingsSheet {
    readonly isOpen: boolean;
    readonly section: SettingsSection;
    /** The header button that opened the sheet (the Sources button while it is closed). */
    readonly opener: HTMLElement;
    /**
     * Registers the view of a section: its header button is shown and opens the sheet there.
     * A section is registered once.
     */
    register(section: SettingsSection, view: SettingsSectionView): void;
    open(section: SettingsSection, opener: HTMLElement): void;
    close(): void;
    onKeydown(event: KeyboardEvent): void;
    /** Repaints the shared status line and the file line; `note` is for the sources section. */
    render(note?: string): void;
    /** Hands a newly painted capture state to every registered section. */
    captureStateChanged(state: CaptureUiState): void;
    /** Wires the Close button and the sheet's keys; the disposer unwires them. */
    wire(): Disposer;
}

export interface SettingsSheetDeps {
    readonly doc: Document;
    readonly kb: SheetKnowledge;
    /** Where the focus goes on closing when the button that opened the sheet is no longer shown. */
    readonly focusWithoutOpener?: () => void;
}

/** The sheet over the page's markup; a PageMarkupError when an element of its frame is missing. */
export function createSettingsSheet(deps: SettingsSheetDeps): SettingsSheet {
    const { doc } = deps;
    const sheet = requireElement(doc, "kb-settings");
    const lead = requireElement(doc, "kb-settings-lead");
    const status = requireElement(doc, "kb-settings-status");
    const fileLine = requireElement(doc, "kb-settings-file");
    const close = requireElement(doc, "kb-settings-close");
    const sourcesButton = requireElement(doc, frameOf("sources").opener);
    const views = new Map<SettingsSection, SettingsSectionView>();
    let open = false;
    let shown: SettingsSection = "sources";
    let opener = sourcesButton;

    for (const frame of SECTION_FRAMES) {
        requireElement(doc, frame.element).hidden = true;
        requireElement(doc, frame.opener).hidden = true;
    }

    const setExpanded = (expanded: HTMLElement | null): void => {
        for (const frame of SECTION_FRAMES) {
            const button = requireElement(doc, frame.opener);
            button.setAttribute("aria-expanded", button === expanded ? "true" : "false");
        }
    };

    const render = (note?: string): void => {
        status.textContent = views.get(shown)?.statusLine(note) ?? "";
        fileLine.textContent = sourcesFileLine(deps.kb.kbConfigPath);
    };

    const closeSheet = (): void => {
        if (!open) {
            return;
        }
        open = false;
        sheet.hidden = true;
        setExpanded(null);
        for (const view of views.values()) {
            view.closed?.();
        }
        const back = opener;
        opener = sourcesButton;
        if (canTakeFocus(back) && isRendered(back)) {
            back.focus();
        } else {
            deps.focusWithoutOpener?.();
        }
        deps.kb.renderKb();
    };

    const result: SettingsSheet = {
        get isOpen() {
            return open;
        },
        get section() {
            return shown;
        },
        get opener() {
            return opener;
        },
        register(section, view) {
            if (views.has(section)) {
                throw new Error(`the settings section "${section}" is already registered`);
            }
            views.set(section, view);
            requireElement(doc, frameOf(section).opener).hidden = false;
        },
        open(section, openedBy) {
            const view = views.get(section);
            if (view === undefined) {
                return;
            }
            opener = openedBy;
            shown = section;
            setExpanded(openedBy);
            for (const frame of SECTION_FRAMES) {
                requireElement(doc, frame.element).hidden = frame.section !== section;
            }
            lead.textContent = frameOf(section).lead;
            view.beforeOpen?.();
            open = true;
            sheet.hidden = false;
            render();
            for (const [other, otherView] of views) {
                if (other !== section) {
                    otherView.otherSectionOpened?.(section);
                }
            }
            requireElement(doc, frameOf(section).heading).focus();
            view.opened();
        },
        close: closeSheet,
        onKeydown(event) {
            if (event.key === "Escape") {
                event.preventDefault();
                closeSheet();
                return;
            }
            if (!isTabKey(event)) {
                return;
            }
            const stops = sheetTabStops(sheet);
            const active = doc.activeElement;
            // A list is no stop, but Tab from it moves to the stop after it and Shift+Tab to the
            // stop before it, so the controls on either side stay reachable both ways.
            if (active instanceof HTMLSelectElement && sheet.contains(active)) {
                const side = event.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
                const beside = stops.filter((stop) => (active.compareDocumentPosition(stop) & side) !== 0);
                const next = event.shiftKey ? beside[beside.length - 1] : beside[0];
                if (next !== undefined) {
                    event.preventDefault();
                    next.focus();
                    return;
                }
            }
            // Focus on no stop (the heading focused on opening, a list) enters at either end.
            wrapTabAmong(stops, event, active, true);
        },
        render,
        captureStateChanged(state) {
            const position: SheetPosition = { open, section: shown };
            for (const view of views.values()) {
                view.captureStateChanged?.(state, position);
            }
        },
        wire() {
            const unwireClose = listenTo(close, "click", closeSheet);
            const unwireKeys = listenTo<KeyboardEvent>(sheet, "keydown", (event) => result.onKeydown(event));
            // A control that is disabled while it works drops the focus it held to the page's
            // body; the open sheet still takes Escape and Tab from there, so the focus re-enters it.
            const unwireStray = listenTo<KeyboardEvent>(doc, "keydown", (event) => {
                if (open && !(event.target instanceof Node && sheet.contains(event.target))) {
                    result.onKeydown(event);
                }
            });
            return () => {
                unwireClose();
                unwireKeys();
                unwireStray();
            };
        },
    };
    return result;
}
