/**
 * The settings sheet as the header chips open it. This build keeps the interface; the sheet, its
 * sections and their commands come with the settings sheet itself.
 */

export type SettingsSection = "provider" | "transcription" | "shortcuts" | "sources";

export interface SettingsSheet {
    readonly isOpen: boolean;
    open(section: SettingsSection, opener: HTMLElement | null): void;
    close(): void;
    /** Wires the sheet's own controls and the four sections. */
    wire(): void;
}

export function createSettingsSheet(): SettingsSheet {
    return {
        isOpen: false,
        open() {},
        close() {},
        wire() {},
    };
}
