/**
 * The provider section of the settings sheet. This build keeps the fixed error text and the header
 * chip's wording while the status is unknown; the section comes with the provider settings view.
 * Until then the chip `provider-chip` and the HUD's `provider-indicator` keep their `hidden`
 * attribute in index.html; the view removes it when it takes them over.
 */

export const PROVIDER_OPERATION_FAILED = "the native provider operation failed";

/** The provider chip's text; "checking…" until a status has been read. */
export function providerChipText(activeDisplayName: string | null): string {
    return activeDisplayName === null ? "Provider: checking…" : `Provider: ${activeDisplayName}`;
}
