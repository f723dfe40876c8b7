/**
 * The page's one way to the native side: the object the desktop host injects as
 * `globalThis.__tessaline`. Commands reject with the command's error text (a string).
 */

export interface NativeBridge {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    /** Resolves once the handler is registered, with the function that removes it. */
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
    appVersion(): Promise<string>;
    startDragging(): Promise<unknown>;
}

export type Invoke = NativeBridge["invoke"];

/** The text of a rejected command or a thrown page error. */
export function errorMessage(error: unknown): string {
    if (typeof error === "string") {
        return error;
    }
    if (error instanceof Error) {
        return error.message;
    }
    return String(error);
}

/** The injected bridge, or null outside the desktop window. */
export function findBridge(scope: object): NativeBridge | null {
    const candidate = (scope as { __tessaline?: unknown }).__tessaline;
    return typeof candidate === "object" && candidate !== null ? (candidate as NativeBridge) : null;
}
