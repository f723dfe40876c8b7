import { describe, expect, it } from "vitest";
import {
    buildVocabulary,
    EntityMatcher,
    extractTerms,
    firstHeading,
    isBoundary,
    parseFrontmatter,
    spokenVariants,
    stripYamlScalar,
    titleFromDocId,
    toEntityHit,
    type VocabularySource,
} from "./vocabulary";

describe("parseFrontmatter", () => {
    it.each([
        [
            "block list of aliases",
            "---\ntitle: Widget Pro\naliases:\n  - WP-9\n  - Widget Professional\n---\nbody",
            { aliases: ["WP-9", "Widget Professional"], title: "Widget Pro" },
        ],
        [
            "inline list with quotes and wiki links",
            "---\naliases: [\"Big One\", 'Small', [[Target|Shown]], ]\n---\n",
            { aliases: ["Big One", "Small", "Target"] },
        ],
        ["single alias value", "---\nAliases: Solo\n---\n", { aliases: ["Solo"] }],
        ["a later title replaces an earlier one", "---\ntitle: First\nTitle: Second\n---\n", { aliases: [], title: "Second" }],
        ["empty title is ignored", '---\ntitle: ""\n---\n', { aliases: [] }],
        ["list items after another key are not aliases", "---\naliases:\n- A1\ntags:\n- notme\n---\n", { aliases: ["A1"] }],
        ["a non-item line ends the alias list", "---\naliases:\n- A1\nplain words\n- A2\n---\n", { aliases: ["A1"] }],
        ["CRLF lines", "---\r\ntitle: Crlf Doc\r\naliases:\r\n  - CD\r\n---\r\n", { aliases: ["CD"], title: "Crlf Doc" }],
        ["unclosed block has no front matter", "---\ntitle: Nope\n", { aliases: [] }],
        ["key must start the line", "---\n  title: Indented\n---\n", { aliases: [] }],
    ] as const)("%s", (_name, text, expected) => {
        expect(parseFrontmatter(text)).toEqual(expected);
    });
});

describe("stripYamlScalar", () => {
    it.each([
        ['  "quoted"  ', "quoted"],
        ["'single'", "single"],
        ['"', '"'],
        ["\"mixed'", "\"mixed'"],
        ["[[Target]]", "Target"],
        ["[[Target|Shown text]]", "Target"],
        ['"[[ Linked ]]"', "Linked"],
        ["[[a]b]]", "[[a]b]]"],
    ])("%j gives %j", (raw, cleaned) => {
        expect(stripYamlScalar(raw)).toBe(cleaned);
    });
});

describe("document terms", () => {
    it.each([
        ["heading with emphasis", "# **Refund policy**\ntext", "Refund policy"],
        ["code marks and trailing blanks", "intro\n#   `Setup` guide   \n", "Setup guide"],
        ["after front matter", "---\na: b\n---\n# Real Heading", "Real Heading"],
        ["a level-two heading is not the first heading", "## Sub\n", undefined],
        ["no blank after the mark", "#hashtag\n", undefined],
        ["a heading that cleans to nothing", "# ***\n", ""],
    ] as const)("firstHeading: %s", (_name, text, heading) => {
        expect(firstHeading(text)).toBe(heading);
    });

    it.each([
        ["team/refund_policy-final.md", "refund policy final"],
        ["a\\b\\Release--Notes__v2.txt", "Release Notes v2"],
        ["archive.tar.gz", "archive.tar"],
        ["noext", "noext"],
    ])("titleFromDocId(%j) is %j", (docId, title) => {
        expect(titleFromDocId(docId)).toBe(title);
    });

    it.each([
        [
            "front-matter title and aliases; file name unused",
            { docId: "x/widget.md", text: "---\ntitle: Widget Pro\naliases:\n  - WP-9\n  - Widget Professional\n---\n# Other" },
            ["Widget Pro", "WP-9", "Widget Professional"],
        ],
        ["heading without front matter", { docId: "refund.md", text: "# **Refund policy**\n" }, ["Refund policy"]],
        ["file name without heading", { docId: "team/refund_policy-final.md", text: "plain" }, ["refund policy final"]],
        ["an empty heading still wins over the file name", { docId: "named.md", text: "# **\n" }, []],
        ["aliases follow the heading", { docId: "n.md", text: "---\naliases: [Alt]\n---\n# Head" }, ["Head", "Alt"]],
    ] as const)("extractTerms: %s", (_name, doc, terms) => {
        expect(extractTerms(doc)).toEqual(terms);
    });

    it.each([
        ["release_notes_final", ["release_notes_final", "release notes final"]],
        ["v1..2  beta", ["v1..2  beta", "v1 2 beta"]],
        ["plain term", ["plain term"]],
        ["__", ["__"]],
    ])("spokenVariants(%j)", (term, variants) => {
        expect(spokenVariants(term)).toEqual(variants);
    });
});

describe("buildVocabulary", () => {
    const sources: VocabularySource[] = [
        {
            id: "crm",
            label: "CRM notes",
            docs: [
                { docId: "readme.md", text: "no heading here" },
                { docId: "ab.md", text: "# AB" },
                { docId: "widget.md", text: "# Widget" },
                { docId: "release_notes.md", text: "body" },
            ],
        },
        {
            id: "wiki",
            label: "Wiki",
            docs: [
                { docId: "w1.md", text: "# widget" },
                { docId: "w2.md", text: "---\ntitle: Widget Pro\naliases: [Widget]\n---\n" },
            ],
        },
    ];

    it("skips stop-list titles, short terms and forms seen before; the first document owns a term", () => {
        expect(buildVocabulary(sources)).toEqual([
            { term: "Widget", lower: "widget", docId: "widget.md", sourceId: "crm", sourceLabel: "CRM notes" },
            { term: "release notes", lower: "release notes", docId: "release_notes.md", sourceId: "crm", sourceLabel: "CRM notes" },
            { term: "Widget Pro", lower: "widget pro", docId: "w2.md", sourceId: "wiki", sourceLabel: "Wiki" },
        ]);
    });

    it("takes its own minimum length and stop list", () => {
        const terms = buildVocabulary(sources, { minLength: 2, stopList: ["WIDGET"] }).map((entry) => entry.term);
        expect(terms).toEqual(["readme", "AB", "release notes", "Widget Pro"]);
    });
});

describe("EntityMatcher", () => {
    const entries = buildVocabulary([
        {
            id: "s",
            label: "Sales",
            docs: [
                { docId: "w.md", text: "# Widget" },
                { docId: "wp.md", text: "# Widget Pro" },
                { docId: "acme.md", text: "# ACME" },
                { docId: "ümlaut.md", text: "# Öl" + "fass" },
            ],
        },
    ]);
    const matcher = new EntityMatcher(entries);

    it.each([
        ["we sold the widget pro yesterday", "Widget Pro"],
        ["WIDGET is here", "Widget"],
        ["widgets are late", null],
        ["the widget", "Widget"],
        ["widgets and one widget.", "Widget"],
        ["acme2 and xacme", null],
        ["(acme)", "ACME"],
        ["das ölfass", "Ölfass"],
        ["dasölfass", null],
        ["ölfassé", null],
        ["widget😀", "Widget"],
        ["", null],
    ] as const)("%j matches %j", (text, term) => {
        expect(matcher.match(text)?.term ?? null).toBe(term);
    });

    it("keeps build order among equally long terms and counts its entries", () => {
        const same = new EntityMatcher([
            { term: "Beta", lower: "beta", docId: "1", sourceId: "s", sourceLabel: "S" },
            { term: "Alfa", lower: "alfa", docId: "2", sourceId: "s", sourceLabel: "S" },
        ]);
        expect(same.size).toBe(2);
        expect(same.match("alfa beta")?.term).toBe("Beta");
    });

    it("turns an entry into a hit", () => {
        expect(toEntityHit(entries[0]!)).toEqual({ term: "Widget", docId: "w.md", sourceId: "s", sourceLabel: "Sales" });
    });

    it.each([
        ["a", -1, true],
        ["a", 1, true],
        ["a b", 1, true],
        ["ab", 1, false],
        ["x٣", 1, false],
        ["x😀", 2, true],
        ["x𝐀", 1, false],
        ["x𝐀", 2, false],
    ] as const)("isBoundary(%j, %i) is %s", (text, index, boundary) => {
        expect(isBoundary(text, index)).toBe(boundary);
    });
});
