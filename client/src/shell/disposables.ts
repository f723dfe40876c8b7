/**
 * Subscriptions as values: every listener the shell installs comes back as a disposer, and a module
 * keeps its disposers in one store, which removes them all at once.
 */

/** Removes one subscription; calling it again does nothing. */
export type Disposer = () => void;

export interface DisposableStore {
    /** Keeps `disposer`; a store that is already disposed runs it at once. */
    add(disposer: Disposer): void;
    /** Runs every disposer kept, in the order they were added, and rethrows the first failure. */
    dispose(): void;
}

export function createDisposableStore(): DisposableStore {
    let kept: Disposer[] = [];
    let disposed = false;
    return {
        add(disposer) {
            if (disposed) {
                disposer();
                return;
            }
            kept.push(disposer);
        },
        dispose() {
            disposed = true;
            const running = kept;
            kept = [];
            let failure: { error: unknown } | null = null;
            for (const disposer of running) {
                try {
                    disposer();
                } catch (error: unknown) {
                    failure ??= { error };
                }
            }
            if (failure !== null) {
                throw failure.error;
            }
        },
    };
}

/** What `listenTo` needs of an element, a document or the window. */
export interface ListenTarget<E> {
    addEventListener(type: string, listener: (event: E) => void, options?: AddEventListenerOptions): void;
    removeEventListener(type: string, listener: (event: E) => void): void;
}

/** Adds `listener` for `type` and answers the disposer that removes it. */
export function listenTo<E = Event>(
    target: ListenTarget<E>,
    type: string,
    listener: (event: E) => void,
    options?: AddEventListenerOptions,
): Disposer {
    target.addEventListener(type, listener, options);
    return () => target.removeEventListener(type, listener);
}
