#pragma once
// A stub `xdg-open` put first on PATH for a test's lifetime: it writes each argument it receives
// followed by a NUL byte to a file, then exits with $STUB_EXIT (0 unless a test sets it).
#include "kb_fixture.h"
#include "support/process.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsl::kb::test {

class StubOpenerOnPath {
public:
    StubOpenerOnPath() {
        write_file(fs::path(bin_.path()) / "xdg-open",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$STUB_ARGS\"\n"
                   "exit \"${STUB_EXIT:-0}\"\n");
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
        ::setenv("STUB_ARGS", args_file().c_str(), 1);
        ::setenv("STUB_EXIT", "0", 1);
    }
    ~StubOpenerOnPath() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("STUB_ARGS");
        ::unsetenv("STUB_EXIT");
    }
    std::string args_file() const { return bin_ / "args"; }
    std::vector<std::string> received() const {
        std::ifstream in(args_file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> args;
        std::string current;
        for (const char c : text.str()) {
            if (c == '\0') {
                args.push_back(current);
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        return args;
    }

private:
    tsl::test::TempDir bin_;
    std::string saved_path_;
};

}  // namespace tsl::kb::test
