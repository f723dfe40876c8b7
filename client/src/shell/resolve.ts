/** Which playbook this window runs and which suggestion broker it talks to, fixed at start-up. */
import { brokerTarget, DEFAULT_BROKER_URL, parseBrokerInfo, type BrokerInfo, type BrokerTarget } from "../brokerTarget";
import { isPlaybookId, type PlaybookId } from "../playbooks";
import { errorMessage, type Invoke } from "./bridge";

export type Warn = (message: string) => void;

/** The query's playbook when it is a known id, else the native choice when known, else "support". */
export async function resolvePlaybookId(params: URLSearchParams, invoke: Invoke, warn: Warn): Promise<PlaybookId> {
    const asked = params.get("playbook");
    if (isPlaybookId(asked)) {
        return asked;
    }
    try {
        const selected = await invoke("selected_playbook");
        if (isPlaybookId(selected)) {
            return selected;
        }
        warn(`selected_playbook answered an unknown playbook ${JSON.stringify(selected)}; using support`);
    } catch (error: unknown) {
        warn(`selected_playbook unavailable: ${errorMessage(error)}; using support`);
    }
    return "support";
}

/** A non-empty `broker` query value wins; otherwise the native answer, else the default address. */
export async function resolveBrokerTarget(params: URLSearchParams, invoke: Invoke, warn: Warn): Promise<BrokerTarget> {
    const asked = params.get("broker");
    if (asked !== null && asked !== "") {
        return { url: asked, liveStatus: "live", blockedStatus: null, foreign: false };
    }
    let info: BrokerInfo | null = null;
    try {
        const answer = await invoke("broker_url");
        info = parseBrokerInfo(answer);
        if (info === null) {
            warn(`broker_url answered an unusable value ${JSON.stringify(answer)}; using ${DEFAULT_BROKER_URL}`);
        }
    } catch (error: unknown) {
        warn(`broker_url unavailable: ${errorMessage(error)}; using ${DEFAULT_BROKER_URL}`);
    }
    return brokerTarget(info, DEFAULT_BROKER_URL);
}
