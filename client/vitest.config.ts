import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Page tests run in node: the modules take their dependencies as arguments, so no DOM is needed.
// The unit files share one module graph per worker thread (they keep no state between files).
// Browser tests drive Debian's chromium through playwright-core from inside ordinary test files;
// their project's global set-up builds the page and starts the one chromium they all connect to.
// A browser file mostly waits on chromium's processes, so as many files run at a time as there are
// cores (vitest's default leaves one core free), and a poll and a case get the time a loaded
// machine needs (a case is many steps, each a poll that may wait).
// vitest reads its configuration from the default export; this is the one default export we keep.
export default defineConfig({
    test: {
        environment: "node",
        maxWorkers: availableParallelism(),
        projects: [
            {
                extends: true,
                test: {
                    name: "unit",
                    include: ["src/**/*.test.ts", "test/**/*.test.ts"],
                    exclude: ["test/**/*.browser.test.ts"],
                    pool: "threads",
                    isolate: false,
                },
            },
            {
                extends: true,
                test: {
                    name: "browser",
                    include: ["test/**/*.browser.test.ts"],
                    globalSetup: ["test/support/globalSetup.ts"],
                    testTimeout: 60_000,
                    expect: { poll: { timeout: 15_000 } },
                },
            },
        ],
    },
});
