/**
 * The window's knowledge-source wiring, as the shell's start-up calls it. This build keeps the
 * interface with an empty set of sources: nothing is restored, the header region stays empty and
 * the pipeline keeps its empty knowledge. The wiring itself comes with the knowledge-source issue.
 */
import { getPlaybook, hudPlaybook, type PlaybookConfig, type PlaybookId, type PlaybookSource } from "../playbooks";
import type { SourceRow } from "../ui/kbSettingsView";
import { summarize } from "../ui/kbSettingsView";

export interface KbWiring {
    /** Never fails; its failures are shown in the knowledge region. */
    restoreSources(): Promise<void>;
    renderKb(note?: string): void;
    refreshAvailability(): Promise<void>;
    currentRows(): SourceRow[];
    summarize(rows: readonly SourceRow[]): string;
    addFolder(): Promise<void>;
    readonly kbConfigPath: string | null;
}

export function createKbWiring(): KbWiring {
    return {
        restoreSources: async () => undefined,
        renderKb: () => undefined,
        refreshAvailability: async () => undefined,
        currentRows: () => [],
        summarize,
        addFolder: async () => undefined,
        kbConfigPath: null,
    };
}

/** The playbook of `id` for the given sources; "hud" is built with them, the others carry them. */
export function playbookFor(id: PlaybookId, sources: readonly PlaybookSource[]): PlaybookConfig {
    return id === "hud" ? hudPlaybook(sources) : { ...getPlaybook(id), sources };
}
