// The renderer over the real markup and styles in Debian's chromium, with a manual clock.
import type { Page } from "playwright-core";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CUT_OFF_TEXT, EXPIRY_FADE_FALLBACK_MS } from "../src/render";
import type { Harness } from "./support/rendererHarness";
import { screenshot } from "./support/browser";
import { useBrowserTestBed } from "./support/browserTestBed";
import { fixturePage } from "./support/pageServer";

declare const harness: Harness;

let page: Page;

const testBed = useBrowserTestBed({ "/renderer.html": fixturePage("/harness.js") });

// One page for the file: every test loads the harness afresh into it, so each starts from a new
// document with a renderer of its own, while chromium starts the page's process once.
beforeAll(async () => {
    page = await testBed.browser.newPage({ viewport: { width: 1280, height: 800 } });
}, 60_000);

beforeEach(async () => {
    await page.goto(`${testBed.server.origin}/renderer.html`);
    await page.waitForFunction(() => "harness" in window);
}, 30_000);

const text = (selector: string): Promise<string | null> => page.locator(selector).textContent();
const attr = (selector: string, name: string): Promise<string | null> => page.locator(selector).getAttribute(name);

const suggestionEvent = (overrides: Record<string, unknown> = {}) => ({
    trigger: { type: "question" },
    suggestion: { type: "answer", text: "Reset it from the account page.", ttlMs: 20_000 },
    atMs: 61_050,
    ...overrides,
});

describe("status line and notices", () => {
    it.each([
        ["connected", "", "connected", "Connected"],
        ["connecting", "", "connecting", "Connecting…"],
        ["disconnected", "call ended", "disconnected", "Disconnected · call ended"],
        ["live", "ws://127.0.0.1:5099/ws", "disconnected", "Disconnected · ws://127.0.0.1:5099/ws"],
    ] as const)("setConnection(%s, %j)", async (state, detail, dataState, shown) => {
        await page.evaluate(([s, d]) => harness.r.setConnection(s, d), [state, detail] as const);
        expect(await attr("#status", "data-state")).toBe(dataState);
        expect(await text("#status")).toBe(shown);
        expect(await attr("#status", "title")).toBe(shown);
    });

    it("one notice in two places; a clear removes only the kinds it names; provider notices alert", async () => {
        await page.evaluate(() => harness.r.showNotice("Suggestions unavailable: gone", "connection"));
        expect(await text("#notice-text")).toBe("Suggestions unavailable: gone");
        expect(await text("#consent-notice-text")).toBe("Suggestions unavailable: gone");
        expect(await attr("#notice", "role")).toBeNull();
        await page.evaluate(() => harness.r.clearNotice("provider", "action"));
        expect(await page.locator("#notice").isVisible()).toBe(true);
        await page.evaluate(() => harness.r.showNotice("<b>quota</b> exceeded", "provider"));
        expect(await attr("#notice", "role")).toBe("alert");
        expect(await attr("#consent-notice", "aria-atomic")).toBe("true");
        expect(await text("#notice-text")).toBe("<b>quota</b> exceeded");
        await page.evaluate(() => harness.r.clearNotice("provider"));
        expect(await page.locator("#notice").isHidden()).toBe(true);
        await page.evaluate(() => harness.r.showNotice("x", "general"));
        await page.evaluate(() => harness.r.showNotice("", "general"));
        expect(await page.locator("#notice").isHidden()).toBe(true);
        expect(await page.locator("#consent-notice").isHidden()).toBe(true);
    });
});

describe("running transcript", () => {
    it("keeps 300 lines, skips blank text, labels speakers and writes text as text", async () => {
        const lines = await page.evaluate(() => {
            harness.r.setHeard("user", "   ");
            for (let i = 1; i <= 301; i += 1) {
                harness.r.setHeard(i % 2 === 0 ? "user" : "other", `line ${i}`);
            }
            harness.r.setHeard("moderator", "  <img src=x id=evil>  ");
            return [...document.querySelectorAll("#heard .heard-line")].map((line) => [
                line.querySelector(".hl-t")?.textContent,
                line.querySelector(".hl-who")?.className,
                line.querySelector(".hl-who")?.textContent,
                line.querySelector(".hl-text")?.textContent,
            ]);
        });
        expect(lines).toHaveLength(300);
        expect(lines[0]).toEqual(["12:34:56", "hl-who hl-other", "Them", "line 3"]);
        expect(lines[1]).toEqual(["12:34:56", "hl-who hl-user", "You", "line 4"]);
        expect(lines[299]).toEqual(["12:34:56", "hl-who hl-moderator", "moderator", "<img src=x id=evil>"]);
        expect(await page.locator("#evil").count()).toBe(0);
        expect(await page.locator("#heard").evaluate((element) => element.classList.contains("visible"))).toBe(true);
    });
});

describe("final suggestions", () => {
    it.each([
        ["answer", "answer", "#type-answer", 1],
        ["banana", null, "", 0],
    ] as const)("type %s: data-type %s, icon %j, history icons %i", async (type, dataType, href, icons) => {
        await page.evaluate(
            (t) =>
                harness.r.render({
                    trigger: { type: "keyword" },
                    suggestion: { type: t, text: "Check the invoice number first.", ttlMs: 20_000 },
                    atMs: 61_200,
                }),
            type,
        );
        expect(await attr("#stage", "data-type")).toBe(dataType);
        expect(await attr("#stage", "data-suggestion")).toBe("showing");
        expect(await attr("#meta-icon", "href")).toBe(href);
        expect(await text("#meta-type")).toBe(type);
        expect(await text("#meta-trigger")).toBe("· keyword");
        expect(await text("#history li .t")).toBe(`61.2s · ${type}`);
        expect(await page.locator("#history li .type-icon").count()).toBe(icons);
        expect(await attr("#history li", "class")).toBe(`type-${type}`);
    });

    it.each([
        ["[Help] Open the portal.", "Help", "Open the portal."],
        ["[Help] Open the portal.", "Other", "[Help] Open the portal."],
        ["[Help] Open the portal.", undefined, "[Help] Open the portal."],
        ["[Help]Open the portal.", "Help", "[Help]Open the portal."],
    ] as const)("text %j with label %j shows %j on the line", async (said, label, line) => {
        await page.evaluate(
            ([t, l]) =>
                harness.r.render({
                    trigger: { type: "question" },
                    suggestion: { type: "fact", text: t, ttlMs: 20_000 },
                    atMs: 0,
                    origin: { ...(l === undefined ? {} : { label: l }), fileName: "portal.md", path: "/kb/portal.md" },
                }),
            [said, label] as const,
        );
        expect(await text("#current")).toBe(line);
        expect(await text("#history .x")).toBe(said);
        expect(await text("#suggestion-announcer")).toBe(said);
    });

    it.each([
        [
            "openable origin with an opener",
            true,
            { label: "Help", fileName: "a.md", path: "/kb/a.md", uri: "file:///kb/a.md" },
            undefined,
            "Help · a.md",
            "Help · /kb/a.md",
            false,
        ],
        ["origin without a uri", true, { fileName: "a.md", path: "/kb/a.md" }, undefined, "a.md", "/kb/a.md", true],
        [
            "no opener installed",
            false,
            { label: "Help", fileName: "a.md", path: "/kb/a.md", uri: "file:///kb/a.md" },
            undefined,
            "Help · a.md",
            "Help · /kb/a.md",
            true,
        ],
        ["only a source text", true, undefined, "Handbook", "Handbook", "Handbook", true],
        ["neither origin nor source", true, undefined, undefined, "", null, true],
    ] as const)("badge with %s", async (_name, opener, origin, source, shown, title, disabled) => {
        await page.evaluate(
            ([withOpener, o, s]) => {
                if (withOpener) {
                    harness.installOpener();
                }
                return harness.r.render({
                    trigger: { type: "question" },
                    suggestion: { type: "fact", text: "x", ttlMs: 20_000, ...(s === undefined ? {} : { source: s }) },
                    atMs: 0,
                    ...(o === undefined ? {} : { origin: o }),
                });
            },
            [opener, origin ?? undefined, source ?? undefined] as const,
        );
        expect(await text("#source-name")).toBe(shown);
        expect(await page.locator("#source-badge").isHidden()).toBe(shown === "");
        expect(await attr("#source-badge", "title")).toBe(title);
        expect(await page.locator("#source-badge").isDisabled()).toBe(disabled);
        expect(await attr("#source-badge", "aria-label")).toBe(disabled ? null : `Open ${shown}`);
        if (!disabled) {
            await page.locator("#source-badge").click();
            expect(await page.evaluate(() => harness.opened.map((o) => o.uri))).toEqual(["file:///kb/a.md"]);
        }
    });
});

describe("previews, drafts and stream ends", () => {
    const preview = { trigger: { type: "entity" }, text: "Refund policy passage", atMs: 1_000, ttlMs: 25_000 };

    it("waiting words advance every 5 s (no spread at random 0) and stop at the last", async () => {
        await page.evaluate((p) => harness.r.renderPreview({ ...p, ttlMs: 120_000 }), preview);
        expect(await text("#meta-pending")).toBe("Thinking…");
        expect(await attr("#suggestion", "aria-busy")).toBe("true");
        await page.evaluate(() => harness.advance(5_000));
        expect(await text("#meta-pending")).toBe("Reading your notes…");
        await page.evaluate(() => harness.advance(60_000 - 5_000 - 1));
        expect(await text("#meta-pending")).toBe("Finishing up…");
    });

    it.each([
        ["error", "Failed to generate answer", "failed"],
        ["superseded", "", null],
    ] as const)("preview, draft, stream end %s: the preview comes back with %j", async (reason, pending, state) => {
        await page.evaluate((p) => harness.r.renderPreview(p), preview);
        await page.evaluate(() => harness.r.renderDraft({ trigger: { type: "entity" }, text: "Refunds are", atMs: 1_000 }));
        expect(await text("#current")).toBe("Refunds are");
        expect(await attr("#current", "data-streaming")).toBe("true");
        expect(await page.locator("#meta-pending").isHidden()).toBe(true);
        expect(await attr("#stage", "data-type")).toBeNull();
        await page.evaluate((r) => harness.r.endStream(r), reason);
        expect(await text("#current")).toBe("Refund policy passage");
        expect(await attr("#current", "data-streaming")).toBeNull();
        expect(await attr("#stage", "data-type")).toBe("fact");
        expect(await text("#meta-pending")).toBe(pending);
        expect(await attr("#meta-pending", "data-state")).toBe(state);
    });

    it("a stream error after a plain suggestion shows no failure text", async () => {
        await page.evaluate((e) => harness.r.render(e), suggestionEvent());
        await page.evaluate(() => harness.r.renderDraft({ trigger: { type: "question" }, text: "dra", atMs: 0 }));
        await page.evaluate(() => harness.r.endStream("error"));
        expect(await text("#current")).toBe("Reset it from the account page.");
        expect(await page.locator("#meta-pending").isHidden()).toBe(true);
    });

    it.each([
        ["a draft", true, CUT_OFF_TEXT],
        ["no draft yet", false, "Reset it from the account page."],
    ] as const)("a stream lost with its broker under %s", async (_name, drafted, shown) => {
        await page.evaluate((e) => harness.r.render(e), suggestionEvent());
        if (drafted) {
            await page.evaluate(() => harness.r.renderDraft({ trigger: { type: "question" }, text: "To reset it, op", atMs: 0 }));
        }
        await page.evaluate(() => harness.r.endStream("lost"));
        expect(await text("#current")).toBe(shown);
        expect(await attr("#current", "data-streaming")).toBeNull();
        if (drafted) {
            await screenshot(page, "render_suggestion_cut_off");
        }
    });

    it("a draft withdrawn half-way through the time to live brings the bar back at half its fill", async () => {
        await page.evaluate((e) => harness.r.render(e), suggestionEvent());
        expect(await page.locator("#suggestion-ttl").evaluate((e) => e.classList.contains("is-running"))).toBe(true);
        await page.evaluate(() => harness.advance(10_000));
        await page.evaluate(() => harness.r.renderDraft({ trigger: { type: "question" }, text: "dra", atMs: 0 }));
        expect(await page.locator("#suggestion-ttl").evaluate((e) => e.classList.contains("is-running"))).toBe(false);
        await page.evaluate(() => harness.r.cancelDraft());
        const style = await page
            .locator("#suggestion-ttl")
            .evaluate((e) => [
                e.classList.contains("is-running"),
                (e as HTMLElement).style.getPropertyValue("--suggestion-ttl-duration"),
                (e as HTMLElement).style.getPropertyValue("--suggestion-ttl-delay"),
            ]);
        expect(style).toEqual([true, "20000ms", "-10000ms"]);
    });

    it("a time to live that runs out under a draft leaves an empty line when the draft is withdrawn", async () => {
        await page.evaluate((e) => harness.r.render(e), suggestionEvent());
        await page.evaluate(() => harness.r.renderDraft({ trigger: { type: "question" }, text: "dra", atMs: 0 }));
        await page.evaluate(() => harness.advance(20_000));
        expect(await text("#current")).toBe("dra");
        await page.evaluate(() => harness.r.cancelDraft());
        expect(await text("#current")).toBe("");
        expect(await attr("#stage", "data-suggestion")).toBe("idle");
        expect(await page.evaluate(() => harness.pendingTimers())).toBe(0);
    });

    // Real transitions are off: only the manual clock and the events a row sends end the fade, and
    // each step reads the phase in the same turn in which it moved the clock.
    it.each([
        ["reduced motion clears at once", true, null, ["idle", "idle", "idle"]],
        ["the fade's own end clears before the fallback", false, ["suggestion", "opacity"], ["expiring", "idle", "idle"]],
        ["the end of another property waits for the fallback", false, ["suggestion", "transform"], ["expiring", "expiring", "idle"]],
        ["a fade ending inside the line waits for the fallback", false, ["current", "opacity"], ["expiring", "expiring", "idle"]],
        ["without an end the fallback clears", false, null, ["expiring", "expiring", "idle"]],
    ] as const)("expiry: %s", async (_name, reduced, end, phases) => {
        const seen = await page.evaluate(
            ([reducedMotion, transitionEnd, fallbackMs]) => {
                harness.stopRealTransitions();
                harness.setReducedMotion(reducedMotion);
                void harness.r.render({
                    trigger: { type: "question" },
                    suggestion: { type: "answer", text: "Reset it from the account page.", ttlMs: 20_000 },
                    atMs: 0,
                });
                harness.advance(20_000);
                const afterTtl = harness.phase();
                if (transitionEnd !== null) {
                    harness.endTransition(transitionEnd[0], transitionEnd[1]);
                }
                harness.advance(fallbackMs - 1);
                const beforeFallback = harness.phase();
                harness.advance(1);
                return [
                    [afterTtl, beforeFallback, harness.phase()],
                    document.getElementById("current")!.textContent,
                    harness.pendingTimers(),
                ];
            },
            [reduced, end, EXPIRY_FADE_FALLBACK_MS] as const,
        );
        expect(seen).toEqual([phases, "", 0]);
    });

    it("push messages replace the line; reset brings the idle line back and empties the lists", async () => {
        await page.evaluate((e) => harness.r.render(e), suggestionEvent());
        await page.evaluate(() => harness.r.setPending("Thinking…"));
        expect(await attr("#current", "data-line-state")).toBe("pending");
        await page.evaluate(() => harness.r.renderDraft({ trigger: { type: "push" }, text: "dra", atMs: 0 }));
        await page.evaluate(() => harness.r.cancelDraft());
        expect(await text("#current")).toBe("Thinking…");
        await page.evaluate(() => harness.r.setNotice("Nothing heard yet."));
        expect(await attr("#current", "data-line-state")).toBe("notice");
        await page.evaluate(() => {
            harness.r.setHeard("user", "hello");
            harness.r.reset();
        });
        expect(await text("#current")).toBe("Waiting for the conversation…");
        expect(await page.locator("#heard .heard-line, #history li").count()).toBe(0);
        expect(await text("#suggestion-announcer")).toBe("");
    });
});

describe("paint confirmation", () => {
    it("answers the page time for painted text, null for text replaced within two frames", async () => {
        const [painted, replaced] = await page.evaluate(async () => {
            const first = await harness.r.render({
                trigger: { type: "question" },
                suggestion: { type: "answer", text: "First", ttlMs: 20_000 },
                atMs: 0,
            });
            const second = harness.r.renderDraft({ trigger: { type: "question" }, text: "Draft", atMs: 0 });
            harness.r.setPending("Thinking…");
            return [first, await second];
        });
        expect(painted).toBe(1_000);
        expect(replaced).toBeNull();
        await screenshot(page, "renderer_push_message");
    });

    it("answers null at once while the document is hidden", async () => {
        const answer = await page.evaluate(async () => {
            harness.hideDocument();
            return harness.r.render({ trigger: { type: "question" }, suggestion: { type: "answer", text: "x", ttlMs: 1 }, atMs: 0 });
        });
        expect(answer).toBeNull();
    });
});
