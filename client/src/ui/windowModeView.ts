/**
 * The window mode as the page reads it. The mode toggle's button and its painting come with the
 * window-mode view itself; the shell already paints the mode into the body's data-window-mode.
 */

export type WindowMode = "full" | "hud";

/** The mode of a {mode} payload, or null. */
export function readWindowMode(payload: unknown): WindowMode | null {
    if (typeof payload !== "object" || payload === null) {
        return null;
    }
    const mode = (payload as Record<string, unknown>)["mode"];
    return mode === "full" || mode === "hud" ? mode : null;
}

export function otherWindowMode(mode: WindowMode): WindowMode {
    return mode === "full" ? "hud" : "full";
}
