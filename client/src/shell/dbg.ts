/** The page's log line: written to the page console and sent to the native log without waiting. */
import type { Invoke } from "./bridge";

export type Dbg = (message: string) => void;

export function createDbg(invoke: Invoke, console: Pick<Console, "log">): Dbg {
    return (message) => {
        console.log(message);
        invoke("log_from_webview", { msg: message }).catch(() => undefined);
    };
}
