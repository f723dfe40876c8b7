/**
 * The listening cycle: consent, the cloud choice, capture start, broker connection, the live
 * session until it ends. This build offers no cycle yet: `runSession` never completes, so no
 * consent is asked and the window's session stays "awaiting_consent" (every segment is dropped).
 */

export function runSession(_alreadyCapturing: boolean): Promise<void> {
    return new Promise<void>(() => undefined);
}
