/**
 * The start-up reads of the shortcut settings and the provider status. This build keeps what the
 * shell itself uses (the bindings in force); drawing them comes with their settings views.
 */
import { defaultHotkeySettings, readHotkeySettings, type HotkeySettingsPayload } from "../ui/hotkeySettingsView";
import { errorMessage, type Invoke } from "./bridge";
import type { Warn } from "./resolve";

/** The stored bindings, or `fallback` when they cannot be read. */
export async function loadHotkeySettings(
    invoke: Invoke,
    warn: Warn,
    fallback: HotkeySettingsPayload = defaultHotkeySettings(),
): Promise<HotkeySettingsPayload> {
    try {
        const answer = await invoke("load_hotkey_settings");
        return readHotkeySettings(answer) ?? fallback;
    } catch (error: unknown) {
        warn(`load_hotkey_settings unavailable: ${errorMessage(error)}`);
        return fallback;
    }
}

/** The provider status payload, or null when it cannot be read. */
export async function loadProviderStatus(invoke: Invoke, warn: Warn): Promise<unknown> {
    try {
        return await invoke("provider_status");
    } catch (error: unknown) {
        warn(`provider_status unavailable: ${errorMessage(error)}`);
        return null;
    }
}
