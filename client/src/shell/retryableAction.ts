/**
 * Wraps an asynchronous action so that it runs at most once to completion: a call while it runs
 * answers "busy", a call after it completed answers "already-completed", and a failure is passed
 * to the caller and leaves it ready to run again.
 */

export type RetryableAnswer = "completed" | "busy" | "already-completed";

export function createRetryableAction(action: () => Promise<unknown>): () => Promise<RetryableAnswer> {
    let inFlight = false;
    let completed = false;
    return async () => {
        if (completed) {
            return "already-completed";
        }
        if (inFlight) {
            return "busy";
        }
        inFlight = true;
        try {
            await action();
            completed = true;
            return "completed";
        } finally {
            inFlight = false;
        }
    };
}
