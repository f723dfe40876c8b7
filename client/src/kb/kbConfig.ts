/**
 * The page's calls that load and save the configured knowledge sources, the normalisation of the
 * loaded list, and the folders an edit gives up. Pure apart from the command calls.
 */
import type { Invoke } from "../shell/bridge";
import type { KbSourceSpec, KbSourceStatus } from "./nativeKbSource";
import { checkKnobs, DEFAULT_SOURCE_WEIGHT } from "./sourceKnobs";

export interface ConfigIssue {
    readonly entry: string;
    readonly problem: string;
}

/** A spec as `load_kb_sources` sends it: the optional knobs may be missing. */
export interface StoredKbSourceSpec {
    readonly id: string;
    readonly label: string;
    readonly type: string;
    readonly path: string;
    readonly ignore?: readonly string[];
    readonly weight?: unknown;
    readonly cap?: unknown;
    readonly enabled: boolean;
}

/** A stored list that could not be read as a whole: where a save keeps it, and whether one has. */
export interface UnreadableList {
    readonly copy: string;
    readonly kept: boolean;
}

export interface KbConfigPayload {
    readonly sources: readonly StoredKbSourceSpec[];
    readonly statuses: readonly KbSourceStatus[];
    readonly issues: readonly ConfigIssue[];
    readonly path: string | null;
    readonly unreadable?: UnreadableList;
}

export interface KbConfig {
    readonly sources: KbSourceSpec[];
    readonly statuses: KbSourceStatus[];
    readonly issues: ConfigIssue[];
    readonly path: string | null;
    readonly unreadable?: UnreadableList;
}

/** The loaded list with the page's knob check applied: a rejected entry becomes an issue. */
export function normalizeConfig(payload: KbConfigPayload): KbConfig {
    const issues: ConfigIssue[] = [...payload.issues];
    const sources: KbSourceSpec[] = [];
    for (const source of payload.sources) {
        const problem = checkKnobs({ weight: source.weight, cap: source.cap });
        if (problem !== null) {
            issues.push({ entry: source.id, problem });
            continue;
        }
        const hasCap = source.cap !== undefined && source.cap !== null;
        const hasWeight = source.weight !== undefined && source.weight !== null;
        sources.push({
            id: source.id,
            label: source.label,
            type: source.type,
            path: source.path,
            weight: hasWeight ? Number(source.weight) : DEFAULT_SOURCE_WEIGHT,
            ...(hasCap ? { cap: Number(source.cap) } : {}),
            ...(source.ignore !== undefined && source.ignore.length > 0 ? { ignore: [...source.ignore] } : {}),
            enabled: source.enabled,
        });
    }
    const kept = new Set(sources.map((source) => source.id));
    return {
        sources,
        statuses: payload.statuses.filter((status) => kept.has(status.id)),
        issues,
        path: payload.path ?? null,
        ...(payload.unreadable !== undefined ? { unreadable: payload.unreadable } : {}),
    };
}

export async function loadKbSources(invoke: Invoke): Promise<KbConfig> {
    return normalizeConfig((await invoke("load_kb_sources")) as KbConfigPayload);
}

/**
 * Stores the whole list; `released` is sent only when it names something. Gives where the save
 * kept a stored list it could not read as a whole, or null.
 */
export async function saveKbSources(
    invoke: Invoke,
    sources: readonly KbSourceSpec[],
    released: readonly string[] = [],
): Promise<string | null> {
    const reply = (await invoke("save_kb_sources", released.length > 0 ? { sources, released } : { sources })) as {
        keptUnreadable?: unknown;
    } | null;
    const kept = reply?.keptUnreadable;
    return typeof kept === "string" ? kept : null;
}

/**
 * The comparison key of a path as written: trimmed, trailing "/" removed. Folder names are
 * case-sensitive here, so letter case is kept, and "\" is an ordinary character.
 */
export function pathKey(path: string): string {
    let key = path.trim();
    while (key.length > 1 && key.endsWith("/")) {
        key = key.slice(0, -1);
    }
    return key;
}

/** The paths of `before` whose folders no spec of `after` names any more, one per key. */
export function releasedPaths(before: readonly KbSourceSpec[], after: readonly KbSourceSpec[]): string[] {
    const kept = new Set(after.map((spec) => pathKey(spec.path)));
    const met = new Set<string>();
    const released: string[] = [];
    for (const spec of before) {
        const key = pathKey(spec.path);
        if (kept.has(key) || met.has(key)) {
            continue;
        }
        met.add(key);
        released.push(spec.path);
    }
    return released;
}
