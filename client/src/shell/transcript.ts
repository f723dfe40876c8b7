/**
 * The "transcript-segment" listener: every received segment gets the next local id; only an
 * active session shows it and hands it to the pipeline, so nothing unconsented reaches the screen.
 */
import type { NoticeKind } from "../render";
import type { SessionState } from "../session";
import type { Speaker, TranscriptSegment } from "../transcriptSegment";
import { errorMessage } from "./bridge";
import type { Dbg } from "./dbg";

export interface SegmentSession {
    readonly state: SessionState;
    handleSegment(segment: TranscriptSegment): Promise<void>;
}

export interface SegmentHandlerDeps {
    session(): SegmentSession;
    setHeard(speaker: string, text: string): void;
    showNotice(text: string, kind: NoticeKind): void;
    dbg: Dbg;
}

export const SUGGESTION_TIMED_OUT_NOTICE = "Suggestion timed out. The session is still live; try again.";

function isWireSegment(payload: unknown): payload is Omit<TranscriptSegment, "id"> {
    if (typeof payload !== "object" || payload === null) {
        return false;
    }
    const record = payload as Record<string, unknown>;
    return typeof record["speaker"] === "string" && typeof record["text"] === "string";
}

export function createSegmentHandler(deps: SegmentHandlerDeps): (payload: unknown) => void {
    let nextId = 1;
    return (payload) => {
        if (!isWireSegment(payload)) {
            deps.dbg("segment ignored: the payload is not a transcript segment");
            return;
        }
        // The local id is always the shell's own, whatever the payload carries.
        const segment: TranscriptSegment = { ...payload, id: nextId, speaker: payload.speaker as Speaker };
        nextId += 1;
        deps.dbg(`segment received: ${segment.speaker} ${JSON.stringify(segment.text)}`);
        const session = deps.session();
        if (session.state !== "active") {
            deps.dbg(`segment ignored: session is ${session.state}`);
            return;
        }
        deps.setHeard(segment.speaker, segment.text);
        session.handleSegment(segment).catch((error: unknown) => {
            deps.dbg(`handleSegment threw: ${errorMessage(error)}`);
            if (error instanceof Error && error.name === "SuggestionTimeoutError") {
                deps.showNotice(SUGGESTION_TIMED_OUT_NOTICE, "provider");
            }
        });
    };
}
