import { describe, expect, it } from "vitest";
import { FakeElement } from "../../test/support/fakeDom";
import { createDisposableStore, listenTo } from "./disposables";

describe("disposable store", () => {
    it("runs every disposer once, in order, and rethrows the first failure", () => {
        const store = createDisposableStore();
        const ran: string[] = [];
        store.add(() => ran.push("a"));
        store.add(() => {
            ran.push("b");
            throw new Error("b failed");
        });
        store.add(() => {
            ran.push("c");
            throw new Error("c failed");
        });
        expect(() => store.dispose()).toThrow("b failed");
        expect(ran).toEqual(["a", "b", "c"]);
        store.dispose();
        expect(ran).toEqual(["a", "b", "c"]);
    });

    it("runs a disposer added after the store was disposed at once", () => {
        const store = createDisposableStore();
        store.dispose();
        const ran: string[] = [];
        store.add(() => ran.push("late"));
        expect(ran).toEqual(["late"]);
    });

    it("a listener added with listenTo is gone once its store is disposed", () => {
        const button = new FakeElement("start");
        const store = createDisposableStore();
        let clicks = 0;
        store.add(listenTo(button as unknown as HTMLElement, "click", () => (clicks += 1)));
        button.click();
        store.dispose();
        button.click();
        expect(clicks).toBe(1);
    });
});
