/**
 * Checked look-ups of the page's elements by id. A missing element is either null, where the
 * caller carries on without it, or a `PageMarkupError` that names the id; an element of another
 * kind than the caller needs is never taken for one by a cast.
 */

export class PageMarkupError extends Error {
    override readonly name = "PageMarkupError";
}

/** What the look-ups need of a document. */
export type ElementLookup = Pick<Document, "getElementById">;

/** An element with a `disabled` state: a button, a select or an input. */
export type ControlElement = HTMLButtonElement | HTMLSelectElement | HTMLInputElement;

/** The element with `id`; a PageMarkupError naming the id when the page has none. */
export function requireElement(doc: ElementLookup, id: string): HTMLElement {
    const element = doc.getElementById(id);
    if (element === null) {
        throw new PageMarkupError(`the page has no element with the id "${id}"`);
    }
    return element;
}

/** Every element of `ids` by its id, or null when any of them is missing. */
export function findElements<const Ids extends readonly string[]>(
    doc: ElementLookup,
    ids: Ids,
): { readonly [Id in Ids[number]]: HTMLElement } | null {
    const found: Record<string, HTMLElement> = {};
    for (const id of ids) {
        const element = doc.getElementById(id);
        if (element === null) {
            return null;
        }
        found[id] = element;
    }
    return found as { readonly [Id in Ids[number]]: HTMLElement };
}

function isControl(element: HTMLElement): element is ControlElement {
    return "disabled" in element && typeof element.disabled === "boolean";
}

/**
 * The control with `id`, or null when the page has none; a PageMarkupError naming the id when the
 * element with that id has no `disabled` state.
 */
export function findControl(doc: ElementLookup, id: string): ControlElement | null {
    const element = doc.getElementById(id);
    if (element === null) {
        return null;
    }
    if (!isControl(element)) {
        throw new PageMarkupError(`the element with the id "${id}" is not a button, select or input`);
    }
    return element;
}
