/**
 * Browser-side harness of the settings sheet tests: the sheet over the real markup and styles,
 * wired to the header buttons as the shell wires it, with recording views registered for the
 * sections the page address names (`?sections=transcription,sources`). The transcription view
 * adds a radio group of its own, one button disabled, so the tab stops can be seen. Exposed as
 * `window.sheetHarness`.
 */
import { createSettingsSheet, SECTION_FRAMES, type SettingsSection } from "../../src/shell/settingsSheet";

export interface SheetHarness {
    /** Every hook call of the registered views, as "<section> <hook>[ <argument>]", in order. */
    readonly calls: string[];
    /** The id (or tag) of the focused element at each `opened` call. */
    readonly focusAtOpened: string[];
    readonly isOpen: () => boolean;
    readonly render: (note?: string) => void;
    readonly captureStateChanged: (state: string) => void;
    readonly setConfigPath: (path: string | null) => void;
}

const calls: string[] = [];
const focusAtOpened: string[] = [];
let kbConfigPath: string | null = null;

const sheet = createSettingsSheet({
    doc: document,
    kb: {
        get kbConfigPath() {
            return kbConfigPath;
        },
        renderKb: () => calls.push("kb renderKb"),
    },
    focusWithoutOpener: () => calls.push("focusWithoutOpener"),
});

function addRadioGroup(): void {
    const group = document.getElementById("stt-settings-options")!;
    for (const [value, checked, disabled] of [
        ["nemotron", false, false],
        ["qwen", true, false],
        ["parakeet", false, true],
    ] as const) {
        const label = document.createElement("label");
        label.className = "stt-option";
        label.tabIndex = -1;
        const radio = document.createElement("input");
        radio.type = "radio";
        radio.name = "stt-model";
        radio.value = value;
        radio.id = `radio-${value}`;
        radio.checked = checked;
        radio.disabled = disabled;
        label.append(radio, ` ${value}`);
        group.append(label);
    }
}

const requested = (new URLSearchParams(location.search).get("sections") ?? "").split(",").filter((name) => name !== "");
for (const name of requested) {
    const section = name as SettingsSection;
    if (section === "transcription") {
        addRadioGroup();
    }
    sheet.register(section, {
        beforeOpen: () => calls.push(`${section} beforeOpen`),
        opened: () => {
            calls.push(`${section} opened`);
            focusAtOpened.push(document.activeElement?.id || document.activeElement?.tagName || "none");
        },
        otherSectionOpened: (other) => calls.push(`${section} otherSectionOpened ${other}`),
        statusLine: (note) => (section === "sources" ? (note ?? "No knowledge base — add a folder") : `${section} note`),
        closed: () => calls.push(`${section} closed`),
        captureStateChanged: (state, position) =>
            calls.push(`${section} captureStateChanged ${state} ${position.open ? "open" : "closed"} ${position.section}`),
    });
}

document.getElementById("kb")!.hidden = false;
for (const frame of SECTION_FRAMES) {
    const chip = document.getElementById(frame.opener)!;
    chip.addEventListener("click", () => sheet.open(frame.section, chip));
}
sheet.wire();

const harness: SheetHarness = {
    calls,
    focusAtOpened,
    isOpen: () => sheet.isOpen,
    render: (note) => sheet.render(note),
    captureStateChanged: (state) => sheet.captureStateChanged(state as never),
    setConfigPath: (path) => {
        kbConfigPath = path;
    },
};
Object.assign(window, { sheetHarness: harness });
