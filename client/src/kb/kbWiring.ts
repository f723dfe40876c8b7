/**
 * The window's knowledge sources: adding a folder or re-pointing a source to another, renaming,
 * switching and removing sources (every change stored through one edit queue), restoring the
 * stored list at start-up, re-checking availability when the window gets the focus, rebuilding
 * the retrieval knowledge, and drawing the sources as chips in the header and as rows in the
 * settings sheet's sources section. Runs on the page's script thread; the overlaps are between
 * awaits.
 */
import type { PipelineRetriever } from "../pipeline";
import type { EntityLookup } from "../trigger/triggerEngine";
import { getPlaybook, hudPlaybook, type PlaybookConfig, type PlaybookId, type PlaybookSource } from "../playbooks";
import { errorMessage, type Invoke } from "../shell/bridge";
import type { Dbg } from "../shell/dbg";
import {
    createEditQueue,
    headerRows,
    issuesNote,
    unreadableListNote,
    sourceRows,
    summarize,
    checkLabel,
    withEnabled,
    withLabel,
    without,
    type SourceRow,
} from "../ui/kbSettingsView";
import { loadKbSources, pathKey, releasedPaths, saveKbSources } from "./kbConfig";
import {
    buildKnowledge,
    pickKbFolder,
    readKbSource,
    refreshKbSources,
    specFromPickedFolder,
    specPrint,
    toPlaybookSpecs,
    type KbSourceSpec,
    type KbSourceStatus,
    type LoadedKbSource,
} from "./nativeKbSource";

/** Where the rebuilt knowledge goes: the suggestion pipeline. */
export interface KnowledgeTarget {
    setKnowledge(playbook: PlaybookConfig, retriever: PipelineRetriever, entityMatcher: EntityLookup | null): void;
}

export interface KbWiringDeps {
    readonly doc: Document;
    readonly invoke: Invoke;
    readonly dbg: Dbg;
    /** The playbook in force; known before the first restore. */
    readonly playbookId: () => PlaybookId;
    /** True while the settings sheet shows its sources section. */
    readonly sheetShowsSources: () => boolean;
    /** Repaints the sheet's status and file lines (the status line comes from `statusLine`). */
    readonly renderSheetLines?: (note: string | undefined) => void;
    readonly now?: () => number;
}

export interface KbWiring {
    /** Never fails; its failures are shown in the knowledge region. */
    restoreSources(): Promise<void>;
    renderKb(note?: string): void;
    refreshAvailability(): Promise<void>;
    /** Without an id: a new folder; with one: re-points that source. */
    addFolder(reselectId?: string): Promise<void>;
    renameSource(id: string, text: string): Promise<void>;
    toggleSource(id: string, enabled: boolean): Promise<void>;
    removeSource(id: string): Promise<void>;
    /** Draws the settings sheet's sources section (list, status line, file note). */
    renderKbSettings(note?: string): void;
    /** The sheet's status line while it shows the sources: the note, else the summary. */
    statusLine(note: string | undefined): string;
    /** The sheet closed: disarms a remove and drops a label error (the sheet then redraws). */
    closeKbSettings(): void;
    /** The knowledge goes to `target` from now on; the latest is handed over at once. */
    attach(target: KnowledgeTarget): void;
    readonly kbConfigPath: string | null;
    readonly rows: () => SourceRow[];
}

/** The playbook of `id` for the given sources; "hud" is built with them, the others carry them. */
export function playbookFor(id: PlaybookId, sources: readonly PlaybookSource[]): PlaybookConfig {
    return id === "hud" ? hudPlaybook(sources) : { ...getPlaybook(id), sources };
}

const NOT_SAVED = "The change was not saved — nothing was altered";

export function createKbWiring(deps: KbWiringDeps): KbWiring {
    const { doc, invoke, dbg } = deps;
    const now = deps.now ?? (() => performance.now());
    let kbSpecs: KbSourceSpec[] = [];
    let kbLoaded: LoadedKbSource[] = [];
    let kbUnavailable: KbSourceStatus[] = [];
    const kbIndexing = new Set<string>();
    let kbRemoveArmed: string | null = null;
    let kbLabelError: { id: string; message: string } | null = null;
    let kbConfigPath: string | null = null;
    let kbBusy = false;
    let kbRefreshing = false;
    const queueEdit = createEditQueue();
    let target: KnowledgeTarget | null = null;
    let knowledge: { playbook: PlaybookConfig; retriever: PipelineRetriever; entityMatcher: EntityLookup } | null = null;

    const currentRows = (): SourceRow[] =>
        sourceRows(
            kbSpecs.map((spec) => {
                const loaded = kbLoaded.find((source) => source.id === spec.id);
                const unavailable = kbUnavailable.find((status) => status.id === spec.id);
                return {
                    spec,
                    ...(loaded !== undefined ? { loaded } : {}),
                    ...(unavailable !== undefined ? { unavailable } : {}),
                    indexing: kbIndexing.has(spec.id),
                };
            }),
        );

    const setBusy = (busy: boolean): void => {
        kbBusy = busy;
        for (const id of ["kb-open", "kb-settings-add"]) {
            const button = doc.getElementById(id);
            if (button instanceof HTMLButtonElement) {
                button.disabled = busy;
            }
        }
        for (const control of doc.querySelectorAll<HTMLButtonElement>("[data-kb-reselect]")) {
            control.disabled = busy;
        }
    };

    const applyKnowledge = (): void => {
        const started = now();
        const built = buildKnowledge(kbLoaded);
        const id = deps.playbookId();
        const playbook = playbookFor(id, toPlaybookSpecs(kbLoaded, kbSpecs));
        knowledge = { playbook, retriever: built.retriever, entityMatcher: built.entityMatcher };
        target?.setKnowledge(playbook, built.retriever, built.entityMatcher);
        const active = kbLoaded.filter((source) => source.enabled);
        const off = kbLoaded.length - active.length;
        const parts =
            active.length === 0
                ? "none"
                : active.map((source) => `${source.label} (${source.docs.length} docs, weight ${source.weight})`).join(" + ");
        const switchedOff = off > 0 ? ` (${off} source(s) switched off, read but not retrieving)` : "";
        const elapsed = Math.round(now() - started);
        dbg(
            `knowledge rebuilt: ${parts} — ${built.vocabulary.length} entity term(s)${switchedOff} — indexed ${built.indexed} source(s), reused ${built.reused}, ${elapsed} ms`,
        );
    };

    const renderHeader = (rows: readonly SourceRow[], note: string | undefined): void => {
        const region = doc.getElementById("kb-sources");
        if (region === null) {
            return;
        }
        const children: Node[] = [];
        if (note !== undefined) {
            children.push(doc.createTextNode(note));
        }
        let chips = 0;
        for (const row of headerRows(rows)) {
            chips += 1;
            if (row.reselect) {
                const chip = doc.createElement("button");
                chip.type = "button";
                chip.className = "kb-chip warn";
                chip.textContent = `${row.sentence} · re-select`;
                chip.title = row.path;
                chip.dataset["kbReselect"] = row.id;
                chip.dataset["dragRegion"] = "false";
                chip.disabled = kbBusy;
                chip.addEventListener("click", () => void wiring.addFolder(row.id));
                children.push(chip);
            } else {
                const chip = doc.createElement("span");
                chip.className = "kb-chip";
                chip.dataset["tone"] = row.tone;
                chip.textContent = row.sentence;
                if (row.skippedDetail !== undefined) {
                    chip.title = row.skippedDetail;
                }
                children.push(chip);
            }
        }
        if (chips > 0) {
            const summary = doc.createElement("span");
            summary.className = "kb-chip kb-summary";
            summary.textContent = summarize(rows);
            if (rows.some((row) => row.tone === "warn")) {
                summary.dataset["tone"] = "warn";
            }
            children.push(summary);
        } else if (note === undefined) {
            children.push(doc.createTextNode(summarize(rows)));
        }
        region.replaceChildren(...children);
        region.hidden = false;
    };

    const settingsRow = (row: SourceRow): HTMLLIElement => {
        const item = doc.createElement("li");
        item.className = "kb-row";
        item.dataset["id"] = row.id;
        item.dataset["tone"] = row.tone;

        const errorId = `kb-row-error-${row.id}`;
        const name = doc.createElement("input");
        name.type = "text";
        name.className = "kb-row-name";
        name.value = row.label;
        name.title = row.path;
        name.setAttribute("aria-label", `Name of the knowledge source at ${row.path}`);
        name.setAttribute("aria-describedby", errorId);
        name.addEventListener("blur", () => void wiring.renameSource(row.id, name.value));
        name.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
                event.preventDefault();
                name.blur();
            }
        });
        item.append(name);

        const detail = doc.createElement("span");
        detail.className = "kb-row-detail";
        detail.textContent = row.detail;
        if (row.skippedDetail !== undefined) {
            detail.title = row.skippedDetail;
        }
        item.append(detail);

        const toggle = doc.createElement("button");
        toggle.type = "button";
        toggle.className = "kb-row-btn";
        toggle.dataset["kbToggle"] = row.id;
        toggle.textContent = row.toggleLabel;
        toggle.setAttribute("aria-pressed", String(row.enabled));
        toggle.setAttribute("aria-label", `Use ${row.label} for suggestions`);
        toggle.addEventListener("click", () => void wiring.toggleSource(row.id, !row.enabled));
        item.append(toggle);

        if (row.reselect) {
            const reselect = doc.createElement("button");
            reselect.type = "button";
            reselect.className = "kb-row-btn";
            reselect.textContent = "Re-select";
            reselect.dataset["kbReselect"] = row.id;
            reselect.setAttribute("aria-label", `Choose the folder for ${row.label} again`);
            reselect.disabled = kbBusy;
            reselect.addEventListener("click", () => void wiring.addFolder(row.id));
            item.append(reselect);
        }

        const armed = kbRemoveArmed === row.id;
        const remove = doc.createElement("button");
        remove.type = "button";
        remove.className = armed ? "kb-row-btn warn" : "kb-row-btn";
        remove.dataset["kbRemove"] = row.id;
        remove.textContent = armed ? "Confirm remove" : "Remove";
        remove.setAttribute("aria-label", armed ? `Confirm removing ${row.label}` : `Remove ${row.label}`);
        remove.addEventListener("click", () => {
            if (kbRemoveArmed === row.id) {
                void wiring.removeSource(row.id);
                return;
            }
            kbRemoveArmed = row.id;
            wiring.renderKb();
            doc.querySelector<HTMLButtonElement>(`[data-kb-remove="${CSS.escape(row.id)}"]`)?.focus();
        });
        item.append(remove);

        const error = doc.createElement("p");
        error.id = errorId;
        error.className = "kb-row-error";
        if (kbLabelError !== null && kbLabelError.id === row.id) {
            error.textContent = kbLabelError.message;
        } else {
            error.hidden = true;
        }
        item.append(error);
        return item;
    };

    const renderSettings = (rows: readonly SourceRow[], note: string | undefined): void => {
        doc.getElementById("kb-settings-list")?.replaceChildren(...rows.map(settingsRow));
        if (deps.renderSheetLines !== undefined) {
            deps.renderSheetLines(note);
            return;
        }
        const status = doc.getElementById("kb-settings-status");
        if (status !== null) {
            status.textContent = note ?? summarize(rows);
        }
        const file = doc.getElementById("kb-settings-file");
        if (file !== null) {
            file.textContent =
                kbConfigPath !== null
                    ? `Stored in ${kbConfigPath} — paths and names only, never your documents. Delete the file to start over.`
                    : "This run has no configuration file, so sources last until the window closes.";
        }
    };

    const focusName = (id: string): void => {
        doc.querySelector<HTMLInputElement>(`.kb-row[data-id="${CSS.escape(id)}"] .kb-row-name`)?.focus();
    };

    /** Stored, with the note a stored list kept aside calls for; or not stored. */
    const persistSources = async (
        specs: readonly KbSourceSpec[],
        released: readonly string[] = [],
    ): Promise<{ readonly stored: false } | { readonly stored: true; readonly note?: string }> => {
        if (kbConfigPath === null) {
            return { stored: false };
        }
        try {
            const kept = await saveKbSources(invoke, specs, released);
            if (kept === null) {
                return { stored: true };
            }
            dbg(`the stored source list could not be read; the save kept it as ${kept}`);
            return { stored: true, note: unreadableListNote(kept, true) };
        } catch (error: unknown) {
            dbg(`source list not saved: ${errorMessage(error)}`);
            return { stored: false };
        }
    };

    const syncLoadedWithSpecs = (): void => {
        const ids = new Set(kbSpecs.map((spec) => spec.id));
        kbUnavailable = kbUnavailable.filter((status) => ids.has(status.id));
        kbLoaded = kbLoaded
            .filter((source) => ids.has(source.id))
            .map((source) => {
                const spec = kbSpecs.find((candidate) => candidate.id === source.id)!;
                return { ...source, label: spec.label, enabled: spec.enabled };
            });
    };

    const applyEdit = (compute: (specs: readonly KbSourceSpec[]) => KbSourceSpec[]): Promise<void> =>
        queueEdit(async () => {
            const next = compute(kbSpecs);
            const saved = await persistSources(next, releasedPaths(kbSpecs, next));
            if (!saved.stored) {
                wiring.renderKb(NOT_SAVED);
                return;
            }
            kbSpecs = next;
            syncLoadedWithSpecs();
            applyKnowledge();
            wiring.renderKb(saved.note);
        });

    const wiring: KbWiring = {
        get kbConfigPath() {
            return kbConfigPath;
        },
        rows: currentRows,

        attach(next) {
            target = next;
            if (knowledge !== null) {
                next.setKnowledge(knowledge.playbook, knowledge.retriever, knowledge.entityMatcher);
            }
        },

        renderKb(note) {
            const rows = currentRows();
            renderHeader(rows, note);
            if (deps.sheetShowsSources()) {
                renderSettings(rows, note);
            }
        },

        renderKbSettings(note) {
            renderSettings(currentRows(), note);
        },

        statusLine(note) {
            return note ?? summarize(currentRows());
        },

        closeKbSettings() {
            kbRemoveArmed = null;
            kbLabelError = null;
        },

        async addFolder(reselectId) {
            if (kbBusy) {
                return;
            }
            // The control that asked keeps the keyboard focus: disabled while the picker runs, it
            // would otherwise leave the focus on the page's body, outside the settings sheet.
            const asker = doc.activeElement;
            setBusy(true);
            let pending: KbSourceSpec | null = null;
            try {
                const picked = await pickKbFolder(invoke);
                if (picked === null) {
                    wiring.renderKb();
                    return;
                }
                const others = kbSpecs.filter((spec) => spec.id !== reselectId);
                if (others.some((spec) => pathKey(spec.path) === pathKey(picked.path))) {
                    wiring.renderKb(`${picked.suggestedLabel} is already a source`);
                    return;
                }
                const old = reselectId !== undefined ? kbSpecs.find((spec) => spec.id === reselectId) : undefined;
                const spec: KbSourceSpec =
                    old !== undefined
                        ? { ...old, path: picked.path }
                        : specFromPickedFolder(
                              picked,
                              kbSpecs.map((existing) => existing.id),
                          );
                pending = spec;
                kbIndexing.add(spec.id);
                wiring.renderKb(`Indexing ${spec.label}…`);
                let read: LoadedKbSource;
                try {
                    read = await readKbSource(invoke, spec);
                } finally {
                    kbIndexing.delete(spec.id);
                }
                const at = kbSpecs.findIndex((existing) => existing.id === spec.id);
                if (at >= 0) {
                    kbSpecs = kbSpecs.map((existing, index) => (index === at ? spec : existing));
                } else {
                    kbSpecs = [...kbSpecs, spec];
                }
                const loadedAt = kbLoaded.findIndex((existing) => existing.id === spec.id);
                kbLoaded = loadedAt >= 0 ? kbLoaded.map((existing, index) => (index === loadedAt ? read : existing)) : [...kbLoaded, read];
                kbUnavailable = kbUnavailable.filter((status) => status.id !== spec.id);
                applyKnowledge();
                const saved = await queueEdit(() => persistSources(kbSpecs, old !== undefined ? releasedPaths([old], kbSpecs) : []));
                wiring.renderKb(saved.stored ? saved.note : "Added for this session — the source list could not be saved");
            } catch (error: unknown) {
                const text = errorMessage(error);
                dbg(`knowledge source failed: ${text}`);
                if (pending !== null && !kbSpecs.some((spec) => spec.id === pending!.id)) {
                    const failed = pending;
                    kbSpecs = [...kbSpecs, failed];
                    kbUnavailable = [
                        ...kbUnavailable.filter((status) => status.id !== failed.id),
                        { id: failed.id, label: failed.label, path: failed.path, available: false, reason: "unreadable" },
                    ];
                }
                wiring.renderKb(`Could not read the folder — ${text}`);
            } finally {
                setBusy(false);
                const focusLost = doc.activeElement === null || doc.activeElement === doc.body;
                if (focusLost && asker instanceof HTMLElement && asker.isConnected) {
                    asker.focus();
                }
            }
        },

        async renameSource(id, text) {
            const spec = kbSpecs.find((candidate) => candidate.id === id);
            if (spec === undefined) {
                return;
            }
            if (text.trim() === spec.label) {
                if (kbLabelError !== null && kbLabelError.id === id) {
                    kbLabelError = null;
                    wiring.renderKb();
                }
                return;
            }
            const message = checkLabel(
                text,
                kbSpecs.filter((other) => other.id !== id).map((other) => other.label),
            );
            if (message !== null) {
                kbLabelError = { id, message };
                wiring.renderKb();
                focusName(id);
                return;
            }
            kbLabelError = null;
            await applyEdit((specs) => withLabel(specs, id, text));
            focusName(id);
        },

        async toggleSource(id, enabled) {
            await applyEdit((specs) => withEnabled(specs, id, enabled));
        },

        async removeSource(id) {
            kbRemoveArmed = null;
            await applyEdit((specs) => without(specs, id));
        },

        async restoreSources() {
            setBusy(true);
            try {
                const config = await loadKbSources(invoke);
                kbConfigPath = config.path;
                for (const issue of config.issues) {
                    dbg(`sources.json — ${issue.entry}: ${issue.problem}`);
                }
                const note =
                    config.unreadable !== undefined
                        ? unreadableListNote(config.unreadable.copy, config.unreadable.kept)
                        : issuesNote(config.issues.length);
                if (config.sources.length === 0) {
                    wiring.renderKb(note);
                    return;
                }
                kbSpecs = config.sources;
                kbUnavailable = config.statuses.filter((status) => !status.available);
                for (const spec of kbSpecs) {
                    kbIndexing.add(spec.id);
                }
                wiring.renderKb();
                const result = await refreshKbSources(invoke, kbSpecs, { loaded: [], unavailable: kbUnavailable }, { onNote: dbg });
                kbIndexing.clear();
                kbLoaded = [...result.loaded];
                kbUnavailable = [...result.unavailable];
                applyKnowledge();
                wiring.renderKb(note);
            } catch (error: unknown) {
                const text = errorMessage(error);
                kbIndexing.clear();
                dbg(`stored sources could not be restored: ${text}`);
                wiring.renderKb(`Stored sources could not be restored — ${text}`);
            } finally {
                setBusy(false);
            }
        },

        async refreshAvailability() {
            if (kbSpecs.length === 0 || kbBusy || kbRefreshing) {
                return;
            }
            kbRefreshing = true;
            const started = new Set<string>();
            const clearMarks = (): boolean => {
                let removed = false;
                for (const id of started) {
                    removed = kbIndexing.delete(id) || removed;
                }
                return removed;
            };
            try {
                const before = specPrint(kbSpecs);
                const result = await refreshKbSources(
                    invoke,
                    kbSpecs,
                    { loaded: kbLoaded, unavailable: kbUnavailable },
                    {
                        onIndexing: (spec) => {
                            started.add(spec.id);
                            kbIndexing.add(spec.id);
                            wiring.renderKb();
                        },
                        onNote: dbg,
                    },
                );
                const removed = clearMarks();
                if (specPrint(kbSpecs) !== before) {
                    dbg("source re-validation discarded — the list changed while it ran");
                    if (removed) {
                        wiring.renderKb();
                    }
                    return;
                }
                kbLoaded = [...result.loaded];
                kbUnavailable = [...result.unavailable];
                if (result.changed) {
                    applyKnowledge();
                }
                if (result.changed || removed) {
                    wiring.renderKb();
                }
            } catch (error: unknown) {
                clearMarks();
                dbg(`source re-validation failed: ${errorMessage(error)}`);
                wiring.renderKb();
            } finally {
                kbRefreshing = false;
            }
        },
    };

    doc.getElementById("kb-settings-add")?.addEventListener("click", () => void wiring.addFolder());
    return wiring;
}
