import { defineConfig } from "vitest/config";

// Page tests run in node: the modules take their dependencies as arguments, so no DOM is needed.
// Browser tests drive Debian's chromium through playwright-core from inside ordinary test files.
// vitest reads its configuration from the default export; this is the one default export we keep.
export default defineConfig({
    test: {
        include: ["src/**/*.test.ts", "test/**/*.test.ts"],
        environment: "node",
    },
});
