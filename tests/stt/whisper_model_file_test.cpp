// A missing, truncated, foreign or absurd model file must give the load error with its cause,
// never an abort inside whisper.cpp or ggml. Each row is a copy of a valid tiny model with one
// defect; without the check several rows abort the test program.
#include "stt/whisper_engine.h"

#include "common/atomic_file.h"
#include "support/process.h"
#include "support/tiny_whisper_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tsl::stt {
namespace {

// Copies the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    // Opening the stream empties an existing file, and the temporary is destroyed at the end of
    // the statement. The bytes are therefore flushed and closed before a loader opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Overwrites four bytes in place, in the machine's byte order. The string does not grow, so offset
// + 4 must lie within it. memcpy allows offsets that are not aligned, as those after the
// vocabulary can be.
void put_i32(std::string& bytes, std::size_t offset, std::int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

std::int32_t get_i32(const std::string& bytes, std::size_t offset) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Offsets in the legacy format: magic, 11 hyper-parameters, the 80x201 mel filters, vocabulary.
constexpr std::size_t kVocabCount = 4 + 11 * 4 + 8 + 80 * 201 * 4;

// Finds the first tensor by walking the vocabulary, where each token is a four-byte length
// followed by that many bytes. The count and the lengths must be intact, so call this before
// damaging them.
std::size_t first_tensor_offset(const std::string& bytes) {
    // kVocabCount is 64376, so the first token's length stands at 64380. A token of five bytes
    // moves the position on by nine.
    std::size_t at = kVocabCount + 4;
    for (std::int32_t i = 0; i < get_i32(bytes, kVocabCount); ++i) {
        at += 4 + static_cast<std::size_t>(get_i32(bytes, at));
    }
    return at;
}

// Byte offset of a hyper-parameter counted from 0, behind the four-byte magic: index 0 is at byte
// 4 and the last one, index 10, at byte 44.
std::size_t hyper_parameter(int index) {
    return 4 + 4 * static_cast<std::size_t>(index);
}

class WhisperModelFile : public testing::Test {
protected:
    void SetUp() override {
        model_ = dir_ / "tiny.bin";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on a
        // missing model.
        ASSERT_TRUE(test::write_tiny_whisper_model(model_, test::tiny_model_saying("hello world")));
        valid_ = read_bytes(model_);
    }

    // The rendered load error of a model with these bytes.
    std::string load_error(const std::string& bytes) {
        // The one name is reused, and each call replaces the bytes of the call before.
        const auto path = dir_ / "damaged.bin";
        write_bytes(path, bytes);
        return load_error_at(path);
    }

    // Loads through a new engine, so no earlier result can answer for this path. Success gives the
    // word "loaded", which makes a damaged file that is accepted show up as a plain mismatch.
    static std::string load_error_at(const std::string& path) {
        WhisperStt engine(path, "en", nullptr);
        const auto loaded = engine.preload();
        return loaded ? std::string("loaded") : render_joined(loaded.error());
    }

    test::TempDir dir_;
    std::string model_;
    // The untouched bytes of the model. Tests damage copies and leave this string as it is.
    std::string valid_;
};

TEST_F(WhisperModelFile, DamagedFilesGiveTheLoadErrorWithTheirCause) {
    struct Case {
        const char* name;
        // Changes the copy in place, and may also shorten or replace it.
        std::function<void(std::string&)> damage;
        // Only a part of the message, so a row can leave out details such as the expected number
        // of tensors.
        const char* cause;
    };
    // The cuts are placed by the file layout: 20 bytes end within the 48 bytes of magic and
    // hyper-parameters, 1000 within the mel filters that reach to 64376, and kVocabCount + 10
    // shortly after the token count. A tensor header begins with its dimension count and has its
    // element type eight bytes in. The foreign magic is "RIFF" read as a little-endian number,
    // which gives 0x46464952.
    const Case kCases[] = {
        {"empty", [](std::string& b) { b.clear(); }, "the file is too short to be a whisper model"},
        {"foreign", [](std::string& b) { b = "RIFF$\x00\x00\x00WAVEfmt plus some more bytes"; },
         "not a whisper model file (magic 0x46464952, expected 0x67676d6c)"},
        {"cut in the hyper-parameters", [](std::string& b) { b.resize(20); },
         "the file ends inside the hyper-parameters"},
        {"cut in the mel filters", [](std::string& b) { b.resize(1000); },
         "the file ends inside the mel filters"},
        {"cut in the vocabulary", [](std::string& b) { b.resize(kVocabCount + 10); },
         "the file ends inside the vocabulary"},
        {"cut in a tensor header", [](std::string& b) { b.resize(first_tensor_offset(b) + 6); },
         "the file ends inside the header of tensor 1"},
        {"last byte missing", [](std::string& b) { b.pop_back(); }, "(truncated)"},
        {"vocabulary size", [](std::string& b) { put_i32(b, hyper_parameter(0), 1000); },
         "hyper-parameter n_vocab = 1000 is none of the vocabulary sizes 51864, 51865, 51866"},
        {"state too large", [](std::string& b) { put_i32(b, hyper_parameter(2), 1 << 20); },
         "hyper-parameter n_audio_state = 1048576 is outside the supported range 1..4096"},
        {"no text layer", [](std::string& b) { put_i32(b, hyper_parameter(8), 0); },
         "hyper-parameter n_text_layer = 0 is outside the supported range 1..64"},
        {"negative context", [](std::string& b) { put_i32(b, hyper_parameter(5), -448); },
         "hyper-parameter n_text_ctx = -448 is outside the supported range 1..448"},
        {"states differ", [](std::string& b) { put_i32(b, hyper_parameter(6), 64); },
         "hyper-parameter n_text_state = 64 differs from n_audio_state = 32"},
        {"mel bands", [](std::string& b) { put_i32(b, hyper_parameter(9), 81); },
         "hyper-parameter n_mels = 81 is neither 80 nor 128"},
        // ftype 5 makes ggml assert (and abort) while it maps the weight type.
        {"weight type 5", [](std::string& b) { put_i32(b, hyper_parameter(10), 5); },
         "hyper-parameter ftype = 5 names no supported weight type"},
        {"weight type -1", [](std::string& b) { put_i32(b, hyper_parameter(10), -1); },
         "hyper-parameter ftype = -1 names no supported weight type"},
        {"more layers than tensors", [](std::string& b) { put_i32(b, hyper_parameter(4), 64); },
         "the file holds 50 tensors of"},
        {"vocabulary larger than n_vocab", [](std::string& b) { put_i32(b, kVocabCount, 60000); },
         "the vocabulary declares 60000 tokens for n_vocab = 51865"},
        // whisper.cpp reads the extents into a four-element array: nine would overrun it.
        {"nine dimensions", [](std::string& b) { put_i32(b, first_tensor_offset(b), 9); },
         "tensor 1 declares 9 dimensions"},
        {"unknown element type", [](std::string& b) { put_i32(b, first_tensor_offset(b) + 8, 99); },
         "tensor 1 has the unknown element type 99"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new copy for each row keeps every file down to its single defect.
        std::string bytes = valid_;
        c.damage(bytes);
        const auto error = load_error(bytes);
        // Searching backwards from position 0 can only match at the very start, so the message
        // must begin with this prefix and name the path.
        EXPECT_EQ(error.rfind(fmt::format("loading whisper model '{}': ", dir_ / "damaged.bin"), 0),
                  0u)
            << error;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    }
}

// A path that does not exist carries the system's reason. A folder has a message of its own, since
// Linux lets a folder be opened for reading and reports the problem only on the read.
TEST_F(WhisperModelFile, MissingFileAndFolderNameTheirCause) {
    EXPECT_EQ(load_error_at(dir_ / "absent.bin"),
              fmt::format("loading whisper model '{}': cannot read the file: No such file or "
                          "directory",
                          dir_ / "absent.bin"));
    std::filesystem::create_directory(dir_ / "models");
    EXPECT_EQ(load_error_at(dir_ / "models"),
              fmt::format("loading whisper model '{}': it is a folder, not a model file",
                          dir_ / "models"));
}

// The engine must not remember a failed load. The same object is asked again after the file at its
// path was replaced, and this time it loads.
TEST_F(WhisperModelFile, FailedLoadLeavesTheSlotEmptyForALaterTry) {
    const auto path = dir_ / "later.bin";
    write_bytes(path, "not yet");
    WhisperStt engine(path, "en", nullptr);
    ASSERT_FALSE(engine.preload());
    write_bytes(path, valid_);
    EXPECT_TRUE(engine.preload());
}

// whisper.cpp opens a path's bytes as they are on Linux: a folder name with a character above
// U+FFFF or with bytes that are not UTF-8 is as good as any other; only messages show it lossily.
TEST_F(WhisperModelFile, PathsThatAreNotPlainUtf8TextLoad) {
    // The second name holds the single byte E9, which cannot stand alone in UTF-8.
    const std::string kFolders[] = {"\xF0\x9F\x98\x80 models", "caf\xE9 models"};
    for (const auto& folder : kFolders) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directory(dir_ / folder);
        // The division binds tighter than the plus, so the folder is joined to the directory first
        // and the file name is appended to the result.
        const std::string path = dir_ / folder + "/tiny.bin";
        write_bytes(path, valid_);
        EXPECT_EQ(load_error_at(path), "loaded");
    }
    // The message shows the stray byte as EF BF BD, the UTF-8 form of the replacement character
    // U+FFFD.
    EXPECT_EQ(load_error_at(dir_ / "caf\xE9 models/absent.bin"),
              fmt::format("loading whisper model '{}': cannot read the file: No such file or "
                          "directory",
                          dir_ / "caf\xEF\xBF\xBD models/absent.bin"));
}

}  // namespace
}  // namespace tsl::stt
