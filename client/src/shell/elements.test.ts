import { describe, expect, it } from "vitest";
import { FakeDocument } from "../../test/support/fakeDom";
import { findControl, findElements, requireElement, type ElementLookup } from "./elements";

/** A page whose "title" is a plain element without a disabled state. */
function page(): ElementLookup {
    const doc = new FakeDocument(["start", "label"]);
    const title = { id: "title", textContent: "Tessaline" };
    return {
        getElementById: (id: string) => (id === "title" ? title : doc.getElementById(id)) as HTMLElement | null,
    };
}

describe("element look-ups", () => {
    it("requireElement answers the element and names the id it cannot find", () => {
        expect(requireElement(page(), "label").id).toBe("label");
        expect(() => requireElement(page(), "consent-start")).toThrow(
            expect.objectContaining({ name: "PageMarkupError", message: 'the page has no element with the id "consent-start"' }),
        );
    });

    it.each([
        ["a button", "start", "start"],
        ["a missing element", "gone", null],
    ] as const)("findControl answers %s as %s", (_what, id, found) => {
        expect(findControl(page(), id)?.id ?? null).toBe(found);
    });

    it("findControl refuses an element that cannot be disabled, by its id", () => {
        expect(() => findControl(page(), "title")).toThrow('the element with the id "title" is not a button, select or input');
    });

    it("findElements answers all of them by id, or null when one is missing", () => {
        const found = findElements(page(), ["start", "label"] as const);
        expect([found?.start.id, found?.label.id]).toEqual(["start", "label"]);
        expect(findElements(page(), ["start", "gone", "label"] as const)).toBeNull();
    });
});
