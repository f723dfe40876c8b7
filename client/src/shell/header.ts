/** The shell's own writes into the header and footer: playbook label, broker disclosure, version. */
import type { BrokerTarget } from "../brokerTarget";
import { getPlaybook, type PlaybookId } from "../playbooks";
import { errorMessage } from "./bridge";
import type { Dbg } from "./dbg";

export function showPlaybookName(doc: Document, id: PlaybookId): void {
    const label = doc.getElementById("playbook");
    if (label !== null) {
        label.textContent = getPlaybook(id).label;
    }
}

/** A foreign broker keeps the status line visible in the HUD for as long as it is used. */
export function showBrokerDisclosure(body: HTMLElement, target: BrokerTarget): void {
    if (target.foreign) {
        body.setAttribute("data-broker", "foreign");
    } else {
        body.removeAttribute("data-broker");
    }
}

export async function showVersion(doc: Document, appVersion: () => Promise<string>, dbg: Dbg): Promise<void> {
    const version = doc.getElementById("version");
    if (version === null) {
        return;
    }
    try {
        version.textContent = `v${await appVersion()}`;
        version.hidden = false;
    } catch (error: unknown) {
        dbg(`app version unavailable: ${errorMessage(error)}`);
    }
}
