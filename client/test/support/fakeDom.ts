/**
 * Just enough of a document for the shell's node tests: elements found by id, attributes, text,
 * `hidden`, `disabled`, classes, click listeners and focus (the document's `activeElement`, the
 * body until an element is focused; a hidden element counts as not rendered), and `querySelector`
 * for a chain of classes (".consent.visible"). Everything else a real page has is left out on
 * purpose.
 */

export class FakeElement {
    readonly id: string;
    readonly attributes = new Map<string, string>();
    readonly classes = new Set<string>();
    textContent = "";
    disabled = false;
    focused = false;
    /** Told when the element takes the focus (the document's `activeElement`). */
    onFocus: ((element: FakeElement) => void) | null = null;
    private readonly listeners = new Map<string, Array<() => void>>();

    constructor(id: string, classes: readonly string[] = []) {
        this.id = id;
        for (const name of classes) {
            this.classes.add(name);
        }
    }

    get hidden(): boolean {
        return this.attributes.has("hidden");
    }

    set hidden(value: boolean) {
        if (value) {
            this.attributes.set("hidden", "");
        } else {
            this.attributes.delete("hidden");
        }
    }

    readonly classList = {
        add: (name: string) => void this.classes.add(name),
        remove: (name: string) => void this.classes.delete(name),
        contains: (name: string) => this.classes.has(name),
    };

    setAttribute(name: string, value: string): void {
        this.attributes.set(name, value);
    }

    getAttribute(name: string): string | null {
        return this.attributes.get(name) ?? null;
    }

    removeAttribute(name: string): void {
        this.attributes.delete(name);
    }

    addEventListener(type: string, listener: () => void): void {
        this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
    }

    removeEventListener(type: string, listener: () => void): void {
        this.listeners.set(
            type,
            (this.listeners.get(type) ?? []).filter((l) => l !== listener),
        );
    }

    focus(): void {
        this.focused = true;
        this.onFocus?.(this);
    }

    /** Only "[hidden]", for the element itself (the fake has no tree). */
    closest(selector: string): FakeElement | null {
        if (selector !== "[hidden]") {
            throw new Error(`the fake element only finds [hidden], not ${selector}`);
        }
        return this.hidden ? this : null;
    }

    /** One box while shown, none while hidden. */
    getClientRects(): readonly object[] {
        return this.hidden ? [] : [{}];
    }

    /** A click as the browser delivers it: nothing happens on a disabled button. */
    click(): void {
        if (this.disabled) {
            return;
        }
        for (const listener of this.listeners.get("click") ?? []) {
            listener();
        }
    }
}

export class FakeDocument {
    readonly body = new FakeElement("body");
    activeElement: FakeElement = this.body;
    private readonly elements = new Map<string, FakeElement>();

    constructor(ids: readonly string[] = []) {
        for (const id of ids) {
            this.add(id);
        }
    }

    add(id: string, classes: readonly string[] = []): FakeElement {
        const element = new FakeElement(id, classes);
        element.onFocus = (focused) => {
            this.activeElement = focused;
        };
        this.elements.set(id, element);
        return element;
    }

    remove(id: string): void {
        this.elements.delete(id);
    }

    getElementById(id: string): FakeElement | null {
        return this.elements.get(id) ?? null;
    }

    /** The element with the given id; a test error when there is none. */
    el(id: string): FakeElement {
        const element = this.elements.get(id);
        if (element === undefined) {
            throw new Error(`no element ${id}`);
        }
        return element;
    }

    querySelector(selector: string): FakeElement | null {
        const wanted = selector.split(".").filter((part) => part !== "");
        if (!selector.startsWith(".") || wanted.length === 0) {
            throw new Error(`the fake document only finds class chains, not ${selector}`);
        }
        return [...this.elements.values()].find((element) => wanted.every((name) => element.classes.has(name))) ?? null;
    }

    /** The fake where the code under test wants a Document. */
    get asDocument(): Document {
        return this as unknown as Document;
    }
}

/** A promise with its settle functions, for commands that answer when the test says so. */
export function deferred<T = unknown>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}
