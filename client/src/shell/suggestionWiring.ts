/**
 * The suggestion output of the window's long-lived objects wired to the renderer, once per window,
 * so that a card is never drawn twice after a new cycle.
 */
import type { Renderer, SuggestionDraftEvent, SuggestionEvent, SuggestionOrigin, SuggestionPreviewEvent } from "../render";
import type { SuggestionStreamEndEvent } from "../pipeline";
import { keyringWaitNotice, type SavedCredentialWait } from "../ui/providerSettingsView";
import { errorMessage, type Invoke } from "./bridge";
import type { Dbg } from "./dbg";
import { createDisposableStore, type Disposer } from "./disposables";

export interface WiredEngine {
    onLost(handler: (reason: string) => void): void;
    onProviderError(handler: (error: { provider: string; code: string; message: string }) => void): void;
}

export interface WiredPipeline {
    onSuggestion(listener: (event: SuggestionEvent) => unknown): Disposer;
    onSuggestionDraft(listener: (event: SuggestionDraftEvent) => unknown): Disposer;
    onSuggestionPreview(listener: (event: SuggestionPreviewEvent) => unknown): Disposer;
    onSuggestionStreamEnd(listener: (event: SuggestionStreamEndEvent) => unknown): Disposer;
    markVisible(traceId: string, atMs?: number): void;
}

export type WiredRenderer = Pick<
    Renderer,
    "render" | "renderDraft" | "renderPreview" | "endStream" | "setConnection" | "showNotice" | "clearNotice" | "setSourceOpener"
>;

/** The broker's code for a request refused because it was started without the provider's credential. */
export const MISSING_CREDENTIAL_CODE = "missing-credential";

/**
 * `afterLost` runs once the loss is shown (the session loop reaches the broker again).
 * `keyringWaitingProvider` reads the provider status again and answers the active provider's
 * name and why its saved credential did not reach the broker (its key waits for the desktop's
 * keyring, the keyring is locked, or the key came just after the refusal), else null: a request
 * refused for want of a credential that is saved then says so, never the broker's "no customer
 * credential is saved".
 */
export function wireBrokerCallbacks(deps: {
    engine: WiredEngine;
    renderer: WiredRenderer;
    dbg: Dbg;
    redrawProviderChip(): void;
    afterLost(): void;
    keyringWaitingProvider(): Promise<{ readonly name: string; readonly wait: SavedCredentialWait } | null>;
}): void {
    deps.engine.onLost((reason) => {
        deps.dbg(`broker lost: ${reason}`);
        deps.redrawProviderChip();
        deps.renderer.setConnection("disconnected");
        deps.renderer.showNotice(`Suggestions unavailable: ${reason}`, "connection");
        deps.afterLost();
    });
    deps.engine.onProviderError((error) => {
        // The message may name what the provider refused; only its identity goes to the log.
        deps.dbg(`provider error: provider=${error.provider} code=${error.code}`);
        if (error.code !== MISSING_CREDENTIAL_CODE) {
            deps.renderer.showNotice(error.message, "provider");
            return;
        }
        void deps.keyringWaitingProvider().then(
            (waiting) => {
                if (waiting === null) {
                    deps.renderer.showNotice(error.message, "provider");
                    return;
                }
                const notice = keyringWaitNotice(waiting.name, waiting.wait);
                // The page's own words, with no text of the broker's: they may go to the log.
                deps.dbg(`provider notice: ${notice}`);
                deps.renderer.showNotice(notice, "provider");
            },
            () => deps.renderer.showNotice(error.message, "provider"),
        );
    });
}

/** Installs the four pipeline listeners and the source opener; the disposer removes the listeners. */
export function wirePipelineOutput(deps: { pipeline: WiredPipeline; renderer: WiredRenderer; dbg: Dbg; invoke: Invoke }): Disposer {
    const { pipeline, renderer, dbg } = deps;
    const subscriptions = createDisposableStore();
    subscriptions.add(
        pipeline.onSuggestion(async (event) => {
            renderer.clearNotice("provider");
            dbg(`suggestion rendered: [${event.suggestion.type}] ${event.suggestion.text}`);
            const paintedAt = await renderer.render(event);
            if (paintedAt !== null && event.traceId !== undefined) {
                pipeline.markVisible(event.traceId, paintedAt);
            }
        }),
    );
    subscriptions.add(
        pipeline.onSuggestionDraft((event) => {
            void renderer.renderDraft(event).then((paintedAt) => {
                if (paintedAt !== null && event.traceId !== undefined) {
                    pipeline.markVisible(event.traceId, paintedAt);
                }
            });
        }),
    );
    subscriptions.add(
        pipeline.onSuggestionPreview((event) => {
            renderer.clearNotice("provider");
            dbg("display-first preview rendered");
            void renderer.renderPreview(event);
        }),
    );
    subscriptions.add(
        pipeline.onSuggestionStreamEnd((event) => {
            renderer.endStream(event.reason);
        }),
    );
    renderer.setSourceOpener((origin: SuggestionOrigin) => {
        if (origin.uri === undefined || origin.uri === "") {
            return;
        }
        deps.invoke("open_kb_document", { path: origin.uri }).then(
            () => {
                renderer.clearNotice("action");
                dbg("source file opened");
            },
            (error: unknown) => {
                const message = errorMessage(error);
                dbg(`open_kb_document refused: ${message}`);
                renderer.showNotice(`Could not open ${origin.fileName}: ${message}`, "action");
            },
        );
    });
    return () => subscriptions.dispose();
}
