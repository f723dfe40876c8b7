/*
 * Walks a whisper model file from front to back and reports the first thing that does not fit,
 * without keeping any weights in memory. Reader tracks the position against the file size, and
 * check_contents takes the sections in file order: magic, hyper-parameters, mel filters,
 * vocabulary, tensors. Each section is validated before a later one relies on its values. At the
 * end the tensor totals are compared with what the hyper-parameters imply, which exposes a file
 * cut off between two tensors.
 */
#include "stt/whisper_model_file.h"

#include <fmt/format.h>
#include <ggml.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

namespace tsl::stt {
namespace {

// whisper.cpp's limits and fixed shapes.
constexpr std::int32_t kMelBins = 201;  // WHISPER_N_FFT / 2 + 1
// These bounds also keep the size arithmetic in expected_tensors far inside 64 bits: the largest
// state squared is 2^24, and 64 layers of 16 such matrices come to 2^34 elements.
constexpr std::int32_t kMaxAudioCtx = 1500;
constexpr std::int32_t kMaxTextCtx = 448;
constexpr std::int32_t kMaxState = 4096;
constexpr std::int32_t kMaxHeads = 64;
constexpr std::int32_t kMaxLayers = 64;
constexpr std::uint32_t kMaxTokenBytes = 1024;
constexpr std::int32_t kMaxTensorName = 255;
constexpr std::int32_t kQuantVersionFactor = 1000;  // GGML_QNT_VERSION_FACTOR

// ftype values (modulo the quantisation version) that ggml maps to a tensor type.
bool is_supported_ftype(std::int32_t ftype) {
    // The values 4, 5 and 6 are left out on purpose of the table: a file declaring one of them is
    // refused.
    constexpr std::array kSupported = {0,  1,  2,  3,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
    for (const int supported : kSupported) {
        if (ftype == supported) {
            return true;
        }
    }
    return false;
}

// Bounds-checked forward access to a stream it borrows, which must outlive it. The offset never
// passes the size, so remaining() cannot wrap; it moves only after a successful step.
class Reader {
public:
    Reader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

    std::uint64_t remaining() const { return size_ - offset_; }
    std::uint64_t offset() const { return offset_; }

    bool read(void* out, std::uint64_t bytes) {
        // Comparing with what remains, instead of adding to the offset, means a huge request
        // cannot overflow the test.
        if (bytes > remaining()) {
            return false;
        }
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
        if (!in_) {
            return false;
        }
        offset_ += bytes;
        return true;
    }

    bool skip(std::uint64_t bytes) {
        // Seeking past the end of a file does not fail by itself, so this comparison is what
        // detects truncated data.
        if (bytes > remaining()) {
            return false;
        }
        in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
        if (!in_) {
            return false;
        }
        offset_ += bytes;
        return true;
    }

    template <class T>
    bool value(T& out) {
        // Copies the file's bytes straight into the object in the machine's byte order, so T must
        // be a plain type such as a fixed-width integer.
        return read(&out, sizeof(T));
    }

private:
    std::ifstream& in_;
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
};

Status check_range(const char* name, std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high) {
        return fail(fmt::format("hyper-parameter {} = {} is outside the supported range {}..{}",
                                name, value, low, high));
    }
    return {};
}

Status check_hyper_parameters(const WhisperHyperParameters& h) {
    if (h.n_vocab < 51864 || h.n_vocab > 51866) {
        return fail(fmt::format(
            "hyper-parameter n_vocab = {} is none of the vocabulary sizes 51864, 51865, 51866",
            h.n_vocab));
    }
    const struct {
        const char* name;
        std::int32_t value;
        std::int32_t low;
        std::int32_t high;
    } ranges[] = {
        {"n_audio_ctx", h.n_audio_ctx, 1, kMaxAudioCtx},
        {"n_audio_state", h.n_audio_state, 1, kMaxState},
        {"n_audio_head", h.n_audio_head, 1, kMaxHeads},
        {"n_audio_layer", h.n_audio_layer, 1, kMaxLayers},
        {"n_text_ctx", h.n_text_ctx, 1, kMaxTextCtx},
        {"n_text_state", h.n_text_state, 1, kMaxState},
        {"n_text_head", h.n_text_head, 1, kMaxHeads},
        {"n_text_layer", h.n_text_layer, 1, kMaxLayers},
    };
    for (const auto& range : ranges) {
        if (auto checked = check_range(range.name, range.value, range.low, range.high); !checked) {
            return checked;
        }
    }
    if (h.n_text_state != h.n_audio_state) {
        return fail(fmt::format("hyper-parameter n_text_state = {} differs from n_audio_state = {}",
                                h.n_text_state, h.n_audio_state));
    }
    // The range checks above guarantee head counts of at least 1, so neither remainder divides by
    // zero. A state of 512 passes with 8 heads and fails with 6.
    if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0) {
        return fail(
            "hyper-parameters n_audio_state and n_text_state must be multiples of their "
            "head counts");
    }
    if (h.n_mels != 80 && h.n_mels != 128) {
        return fail(fmt::format("hyper-parameter n_mels = {} is neither 80 nor 128", h.n_mels));
    }
    // The sign needs its own test: -1000 % 1000 is 0, which the table would accept. For a value
    // such as 2007 the remainder 7 is looked up. This must precede the conversion below, because
    // ggml aborts on an ftype it cannot map.
    if (h.ftype < 0 || !is_supported_ftype(h.ftype % kQuantVersionFactor)) {
        return fail(
            fmt::format("hyper-parameter ftype = {} names no supported weight type", h.ftype));
    }
    const auto wtype =
        ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(h.ftype % kQuantVersionFactor));
    // Quantised rows consist of whole blocks. With 32 elements to a block, a state of 512 fits and
    // 500 does not; unquantised types have a block size of 1.
    if (h.n_audio_state % ggml_blck_size(wtype) != 0) {
        return fail(
            fmt::format("hyper-parameter n_audio_state = {} is not a multiple of the {} "
                        "block size",
                        h.n_audio_state, ggml_type_name(wtype)));
    }
    return {};
}

// ggml_type_size is the size of a whole block, so the product is formed before dividing. With
// 34-byte blocks of 32 elements, 1,024 elements take 1024 * 34 / 32 = 1,088 bytes; dividing first
// would lose the fraction. The block size must not be 0.
std::uint64_t type_bytes(ggml_type type, std::uint64_t elements) {
    return elements * ggml_type_size(type) / static_cast<std::uint64_t>(ggml_blck_size(type));
}

// The tensors whisper.cpp allocates from the hyper-parameters: their number and their bytes.
struct ExpectedTensors {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};

// Expects parameters that passed check_hyper_parameters. With 6 audio and 6 text layers the count
// is 11 + 90 + 144 = 245.
ExpectedTensors expected_tensors(const WhisperHyperParameters& h) {
    const std::uint64_t s = static_cast<std::uint64_t>(h.n_audio_state);
    const std::uint64_t la = static_cast<std::uint64_t>(h.n_audio_layer);
    const std::uint64_t lt = static_cast<std::uint64_t>(h.n_text_layer);
    const auto wtype =
        ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(h.ftype % kQuantVersionFactor));
    // The convolution weights are never quantised: they are 32-bit when the other weights are, and
    // 16-bit otherwise.
    const auto vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    // Position tables, normalisation values and biases stay 32-bit whatever the file's weight
    // type.
    const std::uint64_t f32 = s * static_cast<std::uint64_t>(h.n_audio_ctx) + 4 * s + la * 12 * s +
                              s * static_cast<std::uint64_t>(h.n_text_ctx) + 2 * s + lt * 17 * s;
    const std::uint64_t conv = 3 * static_cast<std::uint64_t>(h.n_mels) * s + 3 * s * s;
    // An audio layer has four s x s attention matrices and two feed-forward ones of s x 4s,
    // together 12 s². A text layer adds four for cross-attention, making 16 s².
    const std::uint64_t weights =
        la * 12 * s * s + s * static_cast<std::uint64_t>(h.n_vocab) + lt * 16 * s * s;
    return {11 + 15 * la + 24 * lt,
            type_bytes(GGML_TYPE_F32, f32) + type_bytes(vtype, conv) + type_bytes(wtype, weights)};
}

Status check_tensor_records(Reader& reader, const WhisperHyperParameters& h) {
    const auto expected = expected_tensors(h);
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    // Records run to the end of the file without a terminator. Each holds three integers, the
    // extents, the name and the data; messages number tensors from 1.
    while (reader.remaining() > 0) {
        std::int32_t n_dims = 0;
        std::int32_t name_length = 0;
        std::int32_t type = 0;
        if (!reader.value(n_dims) || !reader.value(name_length) || !reader.value(type)) {
            return fail(fmt::format("the file ends inside the header of tensor {}", count + 1));
        }
        if (n_dims < 1 || n_dims > 4) {
            return fail(fmt::format("tensor {} declares {} dimensions", count + 1, n_dims));
        }
        if (name_length < 1 || name_length > kMaxTensorName) {
            return fail(fmt::format("tensor {} has a name of {} bytes", count + 1, name_length));
        }
        // The range test comes first because ggml uses the type as a table index. Retired type
        // numbers have zero sizes there, which would make type_bytes divide by zero.
        if (type < 0 || type >= GGML_TYPE_COUNT ||
            ggml_blck_size(static_cast<ggml_type>(type)) <= 0 ||
            ggml_type_size(static_cast<ggml_type>(type)) == 0) {
            return fail(fmt::format("tensor {} has the unknown element type {}", count + 1, type));
        }
        std::int64_t elements = 1;
        for (std::int32_t i = 0; i < n_dims; ++i) {
            std::int32_t extent = 0;
            if (!reader.value(extent)) {
                return fail(fmt::format("the file ends inside the header of tensor {}", count + 1));
            }
            if (extent < 1) {
                return fail(fmt::format("tensor {} has an extent of {}", count + 1, extent));
            }
            elements *= extent;
            // Testing after each factor keeps the product within 64 bits, as both operands are
            // below 2^31. Extents of 65,536 and 32,768 give 2^31 and are refused, one above the
            // limit.
            if (elements > std::numeric_limits<std::int32_t>::max()) {
                return fail(fmt::format("tensor {} has too many elements", count + 1));
            }
        }
        // The name's bytes follow the extents, not its length field, so they can be skipped only
        // now.
        if (!reader.skip(static_cast<std::uint64_t>(name_length))) {
            return fail(fmt::format("the file ends inside the header of tensor {}", count + 1));
        }
        const auto data =
            type_bytes(static_cast<ggml_type>(type), static_cast<std::uint64_t>(elements));
        if (!reader.skip(data)) {
            return fail(
                fmt::format("the file ends inside the data of tensor {} (truncated)", count + 1));
        }
        ++count;
        bytes += data;
    }
    // The totals are lower bounds, so extra tensors are accepted. A file with no tensor records at
    // all fails here too.
    if (count < expected.count || bytes < expected.bytes) {
        return fail(fmt::format(
            "the file holds {} tensors of {} bytes; the hyper-parameters declare {} tensors of {} "
            "bytes",
            count, bytes, expected.count, expected.bytes));
    }
    return {};
}

Status check_contents(Reader& reader) {
    std::uint32_t magic = 0;
    if (!reader.value(magic)) {
        return fail("the file is too short to be a whisper model");
    }
    if (magic != kWhisperModelMagic) {
        return fail(fmt::format("not a whisper model file (magic 0x{:08x}, expected 0x{:08x})",
                                magic, kWhisperModelMagic));
    }
    WhisperHyperParameters h;
    // The list follows the order of the fields in the file; reordering it would assign values to
    // the wrong parameters without a read error.
    for (std::int32_t* field :
         {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
          &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
        if (!reader.value(*field)) {
            return fail("the file ends inside the hyper-parameters");
        }
    }
    if (auto checked = check_hyper_parameters(h); !checked) {
        return checked;
    }
    std::int32_t filter_mels = 0;
    std::int32_t filter_bins = 0;
    if (!reader.value(filter_mels) || !reader.value(filter_bins)) {
        return fail("the file ends inside the mel filters");
    }
    if (filter_mels != h.n_mels || filter_bins != kMelBins) {
        return fail(fmt::format("the mel filters are {}x{}, expected {}x{}", filter_mels,
                                filter_bins, h.n_mels, kMelBins));
    }
    // The first factor is widened so the product is 64-bit. For 80 mels it is 80 * 201 * 4 =
    // 64,320 bytes.
    if (!reader.skip(static_cast<std::uint64_t>(filter_mels) * filter_bins * sizeof(float))) {
        return fail("the file ends inside the mel filters");
    }
    std::int32_t tokens = 0;
    if (!reader.value(tokens)) {
        return fail("the file ends before the vocabulary");
    }
    if (tokens < 0 || tokens > h.n_vocab) {
        return fail(
            fmt::format("the vocabulary declares {} tokens for n_vocab = {}", tokens, h.n_vocab));
    }
    bool has_space_token = false;
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length = 0;
        if (!reader.value(length)) {
            return fail("the file ends inside the vocabulary");
        }
        if (length > kMaxTokenBytes) {
            return fail(fmt::format("vocabulary token {} is {} bytes long", i, length));
        }
        char text[2] = {};
        // Only one-byte tokens are read, as only they can equal " "; the rest are skipped,
        // including empty ones. A vocabulary of zero tokens therefore fails the test after the
        // loop.
        if (length == 1) {
            if (!reader.read(text, 1)) {
                return fail("the file ends inside the vocabulary");
            }
            has_space_token = has_space_token || text[0] == ' ';
        } else if (!reader.skip(length)) {
            return fail("the file ends inside the vocabulary");
        }
    }
    if (!has_space_token) {
        return fail("the vocabulary has no \" \" token");
    }
    return check_tensor_records(reader, h);
}

}  // namespace

Status check_whisper_model_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        return fail(fmt::format("cannot read the file: {}", ec.message()));
    }
    // Some platforms let a folder be opened as a stream, so it is recognised here and gets a clear
    // message.
    if (std::filesystem::is_directory(status)) {
        return fail("it is a folder, not a model file");
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return fail(fmt::format("cannot read the file: {}", ec.message()));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(fmt::format("cannot open the file: {}", std::strerror(errno)));
    }
    // The size measured above is the limit for every later read and skip.
    Reader reader(in, size);
    return check_contents(reader);
}

}  // namespace tsl::stt
