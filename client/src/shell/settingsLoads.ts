/**
 * The start-up read of the provider status.
 */
import { errorMessage, type Invoke } from "./bridge";
import type { Warn } from "./resolve";

/** The provider status payload, or null when it cannot be read. */
export async function loadProviderStatus(invoke: Invoke, warn: Warn): Promise<unknown> {
    try {
        return await invoke("provider_status");
    } catch (error: unknown) {
        warn(`provider_status unavailable: ${errorMessage(error)}`);
        return null;
    }
}
