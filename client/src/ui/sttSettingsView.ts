/**
 * The transcription section of the settings sheet. This build keeps the header chip's wording for
 * the state it starts in; the section itself comes with the transcription settings view. Until
 * then the chip `stt-model-chip` keeps its `hidden` attribute in index.html; the view removes it.
 */

export type SttModelId = "nemotron" | "qwen" | "parakeet";

/** The transcription chip's text before any model has been activated. */
export function sttChipText(active: SttModelId | null): string {
    return active === null ? "STT: Not active" : `STT: ${active}`;
}
