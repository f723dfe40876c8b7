import { describe, expect, it } from "vitest";
import { checkKnobs } from "./sourceKnobs";

describe("checkKnobs", () => {
    it.each([
        [{}, null],
        [{ weight: null, cap: undefined }, null],
        [{ weight: "", cap: "  " }, null],
        [{ weight: "2" }, null],
        [{ weight: 0.5, cap: 1 }, null],
        [{ cap: "3" }, null],
        [{ weight: -1 }, "weight must be a finite positive number, not -1"],
        [{ weight: 0 }, "weight must be a finite positive number, not 0"],
        [{ weight: "abc" }, 'weight must be a finite positive number, not "abc"'],
        [{ weight: Number.POSITIVE_INFINITY }, "weight must be a finite positive number, not null"],
        [{ cap: 2.5 }, "cap must be a whole number of at least 1, not 2.5"],
        [{ cap: 0 }, "cap must be a whole number of at least 1, not 0"],
        [{ cap: "x" }, 'cap must be a whole number of at least 1, not "x"'],
        [{ weight: -1, cap: 0 }, "weight must be a finite positive number, not -1"],
    ])("%j gives %j", (raw, problem) => {
        expect(checkKnobs(raw)).toBe(problem);
    });
});
