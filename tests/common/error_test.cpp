/*
 * Checks how an Error and its causes are turned into text. One table feeds the same errors to the
 * multi-line report, the joined one-line form and both fmt specs, where {:#} has to equal the
 * joined form and {} gives the outermost message alone.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace tsl {
namespace {

struct ReportCase {
    const char* name;
    Error error;
    const char* report;
    const char* joined;
};

TEST(ErrorReport, LayoutByCauseCount) {
    const ReportCase cases[] = {
        {"no cause", Error("boom"), "Error: boom", "boom"},
        {"one cause indented four", Error("outer").caused_by("inner"),
         "Error: outer\n\nCaused by:\n    inner", "outer: inner"},
        {"several causes numbered in five columns",
         Error("a").caused_by("b").caused_by("c").caused_by("d"),
         "Error: a\n\nCaused by:\n    0: b\n    1: c\n    2: d", "a: b: c: d"},
        {"context prepends the outer line", Error("inner").context("outer"),
         "Error: outer\n\nCaused by:\n    inner", "outer: inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_report(c.error), c.report);
        EXPECT_EQ(render_joined(c.error), c.joined);
        EXPECT_EQ(fmt::format("{:#}", c.error), c.joined);
        EXPECT_EQ(fmt::format("{}", c.error), c.error.message());
    }
}

TEST(ErrorReport, TenCausesRightAligned) {
    Error e("top");
    for (int i = 0; i < 11; ++i) {
        // Each call adds at the inner end of the chain, so c0 sits directly under "top" and the
        // printed index equals i.
        e = std::move(e).caused_by(fmt::format("c{}", i));
    }
    const auto report = render_report(e);
    // Numbers are right-aligned in five columns: 9 gets four blanks, 10 gets three, and the colons
    // stay in line.
    EXPECT_NE(report.find("\n    9: c9\n   10: c10"), std::string::npos) << report;
}

}  // namespace
}  // namespace tsl
