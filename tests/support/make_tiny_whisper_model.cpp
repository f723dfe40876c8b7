// make_tiny_whisper_model <path> <text> [end seconds] [detected language] [tiny|base|small]:
// writes a whisper model that transcribes any audio as <text>, for trying the transcription modes
// by hand; the base and small shapes cost what the published models of those sizes cost to run.
#include "support/tiny_whisper_model.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: %s <path> <text> [end seconds] [detected language] [tiny|base|small]\n",
            argv[0]);
        return 2;
    }
    auto spec = tsl::test::tiny_model_saying(argv[2], argc > 3 ? std::atof(argv[3]) : 1.0);
    if (argc > 4) {
        spec.detected_language = argv[4];
    }
    if (argc > 5) {
        auto shape = tsl::test::whisper_shape_named(argv[5]);
        if (!shape) {
            std::fprintf(stderr, "%s\n", tsl::render_report(shape.error()).c_str());
            return 2;
        }
        spec.shape = *shape;
    }
    if (auto written = tsl::test::write_tiny_whisper_model(argv[1], spec); !written) {
        std::fprintf(stderr, "%s\n", tsl::render_report(written.error()).c_str());
        return 1;
    }
    return 0;
}
