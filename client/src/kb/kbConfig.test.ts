import { describe, expect, it, vi } from "vitest";
import { normalizeConfig, pathKey, releasedPaths, saveKbSources, type KbConfigPayload } from "./kbConfig";
import type { KbSourceSpec } from "./nativeKbSource";

function spec(id: string, path: string): KbSourceSpec {
    return { id, label: id, type: "folder", path, weight: 1, enabled: true };
}

describe("normalizeConfig", () => {
    it("turns rejected knobs into issues, drops their statuses and fills the default weight", () => {
        const payload: KbConfigPayload = {
            sources: [
                { id: "a", label: "A", type: "folder", path: "/a", enabled: true },
                { id: "b", label: "B", type: "folder", path: "/b", weight: 2, cap: 2.5, enabled: false },
                { id: "c", label: "C", type: "folder", path: "/c", weight: 0.5, cap: 3, ignore: [], enabled: true },
                { id: "d", label: "D", type: "folder", path: "/d", ignore: ["x"], enabled: true },
            ],
            statuses: ["a", "b", "c", "d"].map((id) => ({ id, label: id, path: `/${id}`, available: true })),
            issues: [{ entry: "sources.json", problem: "no schema version — read as version 1" }],
            path: "/home/u/.config/app.tessaline.desktop/sources.json",
        };
        const config = normalizeConfig(payload);
        expect(config.sources).toEqual([
            { id: "a", label: "A", type: "folder", path: "/a", weight: 1, enabled: true },
            { id: "c", label: "C", type: "folder", path: "/c", weight: 0.5, cap: 3, enabled: true },
            { id: "d", label: "D", type: "folder", path: "/d", weight: 1, ignore: ["x"], enabled: true },
        ]);
        expect(config.statuses.map((status) => status.id)).toEqual(["a", "c", "d"]);
        expect(config.issues).toEqual([
            { entry: "sources.json", problem: "no schema version — read as version 1" },
            { entry: "b", problem: "cap must be a whole number of at least 1, not 2.5" },
        ]);
        expect(config.path).toBe(payload.path);
    });
});

describe("path keys", () => {
    it.each([
        ["  /home/u/notes//  ", "/home/u/notes"],
        ["/", "/"],
        ["/home/u/Notes", "/home/u/Notes"],
        ["C:\\notes\\", "C:\\notes\\"],
    ])("%j keys as %j", (path, key) => {
        expect(pathKey(path)).toBe(key);
    });

    it("releases the folders the edit gives up, one path per key, case kept", () => {
        const before = [spec("a", "/n/a/"), spec("b", "/n/b"), spec("b2", " /n/b "), spec("c", "/n/Notes"), spec("d", "/n/notes")];
        expect(releasedPaths(before, [spec("a", "/n/a"), spec("d", "/n/notes")])).toEqual(["/n/b", "/n/Notes"]);
        expect(releasedPaths(before, before)).toEqual([]);
    });
});

describe("saveKbSources", () => {
    it("sends released paths only when there are some", async () => {
        const invoke = vi.fn(async () => null);
        await saveKbSources(invoke, [spec("a", "/a")]);
        await saveKbSources(invoke, [], ["/a"]);
        expect(invoke.mock.calls).toEqual([
            ["save_kb_sources", { sources: [spec("a", "/a")] }],
            ["save_kb_sources", { sources: [], released: ["/a"] }],
        ]);
    });
});
