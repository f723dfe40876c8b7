// The page table compiled into the program against the page folder and the page build's
// outputs: the served paths, the bytes behind them, and the CSP hashes of the scripts that run.
#include "app/web/content_security_policy.h"
#include "app/web/embedded_page.h"
#include "app/web/generated_context.h"
#include "common/bounded_file_read.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <set>
#include <string>

namespace tsl::app::web {
namespace {

namespace fs = std::filesystem;

const fs::path kPageDir = fs::path(TSL_SOURCE_DIR) / "client/src/ui";
const fs::path kBuiltDir = fs::path(TSL_BUILD_DIR) / "page";
const char* const kBuiltFiles[] = {"main.js", "render.js", "render.d.ts", "tessaline.js"};

// The 20 files the page serves once every page module exists.
const std::set<std::string> kServedPaths = {
    "/index.html",
    "/styles.css",
    "/tokens.css",
    "/favicon.svg",
    "/main.js",
    "/main.ts",
    "/render.js",
    "/render.d.ts",
    "/tessaline.js",
    "/captureControlView.ts",
    "/windowModeView.ts",
    "/audioDeviceView.ts",
    "/sttSettingsView.ts",
    "/providerSettingsView.ts",
    "/hotkeyBinding.ts",
    "/hotkeySettingsView.ts",
    "/kbSettingsView.ts",
    "/nativeClockBridge.ts",
    "/pushRequest.ts",
    "/licenses/phosphor-icons-2.1.1-MIT.txt",
};

std::string read(const fs::path& path) {
    auto content = read_whole_file(path.string());
    EXPECT_TRUE(content) << path;
    return content ? *content : std::string();
}

std::string csp_hash(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<char*>(encoded),
                                                       static_cast<std::size_t>(length)));
}

// The source files the table must hold: the page folder as written (without page tests) plus
// what the build made.
std::map<std::string, fs::path> expected_sources() {
    std::map<std::string, fs::path> sources;
    for (const auto& entry : fs::recursive_directory_iterator(kPageDir)) {
        const std::string name = entry.path().filename().string();
        const bool page_test = name.size() > 8 && name.ends_with(".test.ts");
        if (entry.is_regular_file() && !page_test) {
            sources[fmt::format("/{}", fs::relative(entry.path(), kPageDir).generic_string())] =
                entry.path();
        }
    }
    for (const char* name : kBuiltFiles) {
        if (fs::exists(kBuiltDir / name)) {
            sources[fmt::format("/{}", name)] = kBuiltDir / name;
        }
    }
    return sources;
}

TEST(EmbeddedPage, HoldsThePageFolderAndTheBuiltEntriesByteForByte) {
    const EmbeddedPage page = compiled_embedded_page();
    const auto sources = expected_sources();
    std::set<std::string> embedded;
    for (const EmbeddedFile& file : page.files) {
        SCOPED_TRACE(std::string(file.path));
        embedded.emplace(file.path);
        const auto source = sources.find(std::string(file.path));
        ASSERT_NE(source, sources.end()) << "embedded but not in the page folder or build";
        auto content = decompress_embedded_file(file);
        ASSERT_TRUE(content) << content.error().message();
        EXPECT_EQ(*content, read(source->second));
        EXPECT_EQ(find_embedded_file(page, file.path), &file);
    }
    for (const auto& [path, source] : sources) {
        EXPECT_TRUE(embedded.count(path)) << path << " is missing from the table";
    }
    EXPECT_EQ(find_embedded_file(page, "/nowhere.html"), nullptr);
}

TEST(EmbeddedPage, ServesOnlyTheFilesOfThePage) {
    const EmbeddedPage page = compiled_embedded_page();
    ASSERT_NE(find_embedded_file(page, "/index.html"), nullptr);
    if (fs::exists(kPageDir / "main.ts")) {
        EXPECT_NE(find_embedded_file(page, "/main.js"), nullptr) << "main.ts was not built";
    }
    for (const EmbeddedFile& file : page.files) {
        EXPECT_TRUE(kServedPaths.count(std::string(file.path)))
            << file.path << " is not one of the page's 20 files";
    }
    EXPECT_LE(page.files.size(), kServedPaths.size());
}

TEST(EmbeddedPage, HashesAreThoseOfTheScriptsThatRun) {
    const EmbeddedPage page = compiled_embedded_page();
    ASSERT_EQ(page.global_script_hashes.size(), page.injected_scripts.size());
    ASSERT_EQ(page.injected_scripts.size(), 2u);
    for (std::size_t i = 0; i < page.injected_scripts.size(); ++i) {
        SCOPED_TRACE(std::string(page.injected_scripts[i].name));
        EXPECT_EQ(page.global_script_hashes[i],
                  csp_hash(std::string(page.injected_scripts[i].source)));
    }

    // index.html loads its one script from the table and runs none inline, so its policy
    // carries the injected scripts' hashes alone.
    const std::string html = read(kPageDir / "index.html");
    EXPECT_NE(html.find("<script type=\"module\" src=\"/main.js\"></script>"), std::string::npos);
    EXPECT_TRUE(page.page_script_hashes.empty());

    const AppContext context = build_generated_context(compiled_embedded_page());
    EXPECT_EQ(served_content_security_policy(context.config.content_security_policy,
                                             script_hashes_for(*context.page, "/index.html")),
              fmt::format("{}; script-src 'self' {} {}", kContentSecurityPolicy,
                          page.global_script_hashes[0], page.global_script_hashes[1]));
}

TEST(EmbeddedPage, DamagedStreamIsAnError) {
    const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
    const EmbeddedFile damaged{"/index.html", garbage, 10};
    const auto content = decompress_embedded_file(damaged);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(), "the embedded page file /index.html is damaged");

    // A stream that decodes to more bytes than recorded is damaged too.
    const EmbeddedPage page = compiled_embedded_page();
    EmbeddedFile shortened = *find_embedded_file(page, "/index.html");
    shortened.size -= 1;
    EXPECT_FALSE(decompress_embedded_file(shortened));
}

}  // namespace
}  // namespace tsl::app::web
