// The desktop page's entry: started by index.html when the desktop host's bridge is present.
import { findBridge } from "../shell/bridge";
import { startShell } from "../shell/startShell";

const bridge = findBridge(globalThis);
if (bridge === null) {
    throw new Error("the desktop bridge is missing; the browser demo entry serves this case");
}
await startShell({ bridge, document, window, console, search: location.search });
