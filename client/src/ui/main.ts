// The page's one script, which index.html loads: it labels the header with the address's playbook,
// then runs the desktop shell when the desktop host's bridge is present, and otherwise loads the
// browser demo entry from beside it.
import { findBridge } from "../shell/bridge";
import { requireElement } from "../shell/elements";
import { startShell } from "../shell/startShell";

const playbook = new URLSearchParams(location.search).get("playbook") ?? "support";
requireElement(document, "playbook").textContent = playbook.charAt(0).toUpperCase() + playbook.slice(1);

const bridge = findBridge(globalThis);
if (bridge === null) {
    // Served as its own file, so the desktop window never loads it.
    await import(new URL("./tessaline.js", import.meta.url).href);
} else {
    await startShell({ bridge, document, window, console, search: location.search });
}
