// Build tool: turns the page's files into the compiled-in page table. Each file is stored
// brotli-compressed under its served path; the CSP hashes of the host's injected scripts and of
// each page's inline module script are computed here, so the served policy always matches the
// bytes that run.
//
// Usage: embed_assets_generator <manifest> <output.cpp> [namespace]
// The output defines `EmbeddedPage compiled_embedded_page()` in the namespace (tsl::app::web
// unless given; tests make fixture pages in their own).
// Manifest lines (tab-separated):
//   file     <served path> <source file>   a page file (must exist)
//   optional <served path> <source file>   a page file that is left out while it does not exist
//   inline   <served path>                 hash the inline module script of this page
//   script   <name> <source file>          a script the host injects into every page
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kDefaultNamespace = "tsl::app::web";

struct PageFile {
    std::string served;
    std::string source;
};

struct Script {
    std::string name;
    std::string source;
};

[[noreturn]] void die(const std::string& message) {
    std::cerr << "embed_assets_generator: " << message << "\n";
    std::exit(1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        die("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

std::string csp_hash(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

std::string compress(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        die("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The browser hashes the script's text after the parser turned CR LF and lone CR into LF.
std::string normalise_newlines(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Inline module scripts of a page: <script ...type="module"...> without a src attribute. Other
// inline scripts are left unhashed on purpose: the policy lets only the one start script run.
std::vector<std::string> inline_module_scripts(const std::string& html, const std::string& where) {
    std::vector<std::string> scripts;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) {
            die(where + ": unterminated <script> tag");
        }
        const std::string tag = folded.substr(at, tag_end - at);
        const std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) {
            die(where + ": <script> without </script>");
        }
        const bool module = tag.find("type=\"module\"") != std::string::npos ||
                            tag.find("type='module'") != std::string::npos ||
                            tag.find("type=module") != std::string::npos;
        const bool external = tag.find(" src=") != std::string::npos;
        if (module && !external) {
            scripts.push_back(normalise_newlines(html.substr(tag_end + 1, close - tag_end - 1)));
        }
        at = close;
    }
    return scripts;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 24 == 23) {
            out << '\n';
        }
    }
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        die("usage: embed_assets_generator <manifest> <output.cpp> [namespace]");
    }
    const std::string name_space = argc == 4 ? argv[3] : kDefaultNamespace;
    std::vector<PageFile> files;
    std::vector<std::string> inline_pages;
    std::vector<Script> scripts;
    std::istringstream manifest(read_file(argv[1]));
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> f = split_tabs(line);
        if (f[0] == "file" && f.size() == 3) {
            files.push_back({f[1], f[2]});
        } else if (f[0] == "optional" && f.size() == 3) {
            if (std::filesystem::exists(f[2])) {
                files.push_back({f[1], f[2]});
            }
        } else if (f[0] == "inline" && f.size() == 2) {
            inline_pages.push_back(f[1]);
        } else if (f[0] == "script" && f.size() == 3) {
            scripts.push_back({f[1], f[2]});
        } else {
            die("bad manifest line: " + line);
        }
    }
    std::sort(files.begin(), files.end(),
              [](const PageFile& a, const PageFile& b) { return a.served < b.served; });
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].served == files[i - 1].served) {
            die("two files are served as " + files[i].served);
        }
    }

    std::ostringstream out;
    out << "// Generated by embed_assets_generator from the page files; do not edit.\n"
        << "#include \"app/web/embedded_page.h\"\n\n"
        << "namespace " << name_space << " {\n";
    if (name_space != kDefaultNamespace) {
        out << "using tsl::app::web::EmbeddedPage;\n"
            << "EmbeddedPage compiled_embedded_page();\n";
    }
    out << "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "constexpr std::uint8_t kFile" << i << "[] = {\n";
        write_bytes(out, compress(read_file(files[i].source)));
        out << "0};\n";
    }
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        out << "constexpr std::uint8_t kScript" << i << "[] = {\n";
        write_bytes(out, read_file(scripts[i].source));
        out << "0};\n";
    }
    out << "\n}  // namespace\n\n";

    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const std::string& served : inline_pages) {
        const auto page = std::find_if(files.begin(), files.end(),
                                       [&](const PageFile& f) { return f.served == served; });
        if (page == files.end()) {
            die("inline scripts of " + served + " asked for, but the page is not embedded");
        }
        const std::vector<std::string> found =
            inline_module_scripts(read_file(page->source), served);
        if (found.size() > 1) {
            die(served + " has " + std::to_string(found.size()) +
                " inline module scripts; the page may have only its one start script");
        }
        for (const std::string& script : found) {
            page_hashes[served].push_back(csp_hash(script));
        }
    }

    out << "EmbeddedPage compiled_embedded_page() {\n    EmbeddedPage page;\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t size = std::filesystem::file_size(files[i].source);
        out << "    page.files.push_back({" << quoted(files[i].served) << ", {kFile" << i
            << ", sizeof(kFile" << i << ") - 1}, " << size << "});\n";
    }
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        out << "    page.global_script_hashes.push_back("
            << quoted(csp_hash(read_file(scripts[i].source))) << ");\n";
        out << "    page.injected_scripts.push_back({" << quoted(scripts[i].name)
            << ", std::string_view(reinterpret_cast<const char*>(kScript" << i
            << "), sizeof(kScript" << i << ") - 1)});\n";
    }
    for (const auto& [served, hashes] : page_hashes) {
        out << "    page.page_script_hashes[" << quoted(served) << "] = {";
        for (const std::string& hash : hashes) {
            out << quoted(hash) << ", ";
        }
        out << "};\n";
    }
    out << "    return page;\n}\n\n";

    out << "}  // namespace " << name_space << "\n";

    // Rewrite only on change, so an unchanged page does not recompile its users.
    const std::string text = out.str();
    if (std::filesystem::exists(argv[2]) && read_file(argv[2]) == text) {
        return 0;
    }
    std::ofstream target(argv[2], std::ios::binary | std::ios::trunc);
    target << text;
    return target ? 0 : 1;
}
