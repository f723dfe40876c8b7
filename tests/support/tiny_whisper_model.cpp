/*
 * Turns a wanted transcript into the weights of a whisper model and writes them as one file.
 * chain_of checks the segments and lays them out as a token sequence; write_tiny_whisper_model
 * pairs each token with its successor, gives every token involved a dimension of its own, and
 * describes the tensors in memory as a fill value plus a few exceptions. Writer then streams the
 * header, filters, vocabulary and tensors in the order the loader reads them. Spec and shape are
 * checked before the file is opened, so a refused spec leaves an existing file at that path
 * untouched.
 */
#include "support/tiny_whisper_model.h"

#include <fmt/format.h>
#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace tsl::test {
namespace {

// Special token ids of a multilingual vocabulary of 51865 tokens (whisper.cpp derives them
// from n_vocab).
constexpr std::int32_t kVocab = 51865;
constexpr std::int32_t kEndOfText = 50257;
// The language tokens follow this one directly, in the order of whisper.cpp's language ids, so
// "en" with id 0 is 50259.
constexpr std::int32_t kStartOfTranscript = 50258;
constexpr std::int32_t kTranscribe = 50359;
constexpr std::int32_t kFirstTimestamp = 50364;  // <|0.00|>; one step is 20 ms
// 30 s / 0.02 s = 1500 steps; the last one is token 51864, the highest id in kVocab.
constexpr std::int32_t kTimestampSteps = 1500;   // up to <|30.00|>

constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kMelBins = 201;
// ggml's own type ids, written into each tensor's header.
constexpr std::int32_t kTypeF32 = 0;
constexpr std::int32_t kTypeF16 = 1;

// Gains of the chain: the MLP unit input weight, and the final layer norm's scale that makes each
// step's logit margin large (a probability of 1 for the next token in every decoder variant).
constexpr float kUnitGain = 4.0f;
constexpr float kLogitScale = 40.0f;

// A tensor of one value everywhere but at a few set elements (which keeps a model of the
// published sizes, almost all zero, small in memory while it is written).
struct Tensor {
    std::string name;
    std::vector<std::int32_t> shape;  // ne0 first (the contiguous dimension)
    std::int32_t type = kTypeF32;
    float fill = 0.0f;
    // Ordered by index, which Writer::tensor relies on to merge these elements into the fill in a
    // single forward pass.
    std::map<std::size_t, float> set;  // element index -> value

    Tensor(std::string tensor_name, std::vector<std::int32_t> extents, std::int32_t element_type)
        : name(std::move(tensor_name)), shape(std::move(extents)), type(element_type) {}

    std::size_t count() const {
        std::size_t elements = 1;
        for (const auto extent : shape) {
            elements *= static_cast<std::size_t>(extent);
        }
        return elements;
    }
};

// Closes the file on every way out of the writing function. unique_ptr does not call its deleter
// on null, so a failed fopen never gets here.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Borrows the file and remembers failure: once a write falls short, ok_ stays false and later
// writes are skipped, so callers can write straight through and ask ok() once at the end.
class Writer {
public:
    explicit Writer(std::FILE* file) : file_(file) {}
    // Writes the value's bytes as they lie in memory, so the argument's type fixes the field's
    // width in the file; callers must pass exactly the integer type the format expects.
    template <class T>
    void value(T v) {
        ok_ = ok_ && std::fwrite(&v, sizeof v, 1, file_) == 1;
    }
    // A size of zero succeeds without a call, so data may then be null.
    void bytes(const void* data, std::size_t size) {
        ok_ = ok_ && (size == 0 || std::fwrite(data, 1, size, file_) == size);
    }
    // One tensor record: number of dimensions, name length, type, the extents with ne0 first, the
    // name without a terminator, then the elements. The lengths come first because the loader
    // needs them to read what follows.
    void tensor(const Tensor& t) {
        value(static_cast<std::int32_t>(t.shape.size()));
        value(static_cast<std::int32_t>(t.name.size()));
        value(t.type);
        for (const auto extent : t.shape) {
            value(extent);
        }
        bytes(t.name.data(), t.name.size());
        // Expands at most 65536 elements at a time, 256 KB as floats. The base shape's embedding
        // alone has 512 * 51865 elements, over 100 MB if expanded whole.
        constexpr std::size_t kChunk = 1 << 16;
        std::vector<float> values;
        std::vector<ggml_fp16_t> half;
        auto next_set = t.set.begin();
        for (std::size_t at = 0; at < t.count(); at += kChunk) {
            const std::size_t n = std::min(kChunk, t.count() - at);
            values.assign(n, t.fill);
            // The iterator carries on from chunk to chunk. Element 70000, for example, is left
            // alone in the first chunk and lands in slot 70000 - 65536 = 4464 of the second.
            for (; next_set != t.set.end() && next_set->first < at + n; ++next_set) {
                values[next_set->first - at] = next_set->second;
            }
            if (t.type == kTypeF32) {
                bytes(values.data(), n * sizeof(float));
                continue;
            }
            // Half floats are converted after the set elements are in place, so both fill and
            // exceptions go through the same rounding.
            half.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                half[i] = ggml_fp32_to_fp16(values[i]);
            }
            bytes(half.data(), n * sizeof(ggml_fp16_t));
        }
    }
    bool ok() const { return ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// Splits on any run of whitespace, so doubled or trailing spaces give no empty words, and blank
// text gives no words at all.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(" " + word);
    }
    return words;
}

Result<std::int32_t> timestamp_token(double seconds) {
    const double steps = seconds / 0.02;
    const long rounded = std::lround(steps);
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!(seconds >= 0.0) || std::fabs(steps - static_cast<double>(rounded)) > 1e-6 ||
        rounded > kTimestampSteps) {
        return fail(
            fmt::format("timestamp {} s is not a multiple of 0.02 s within 0..30 s", seconds));
    }
    return kFirstTimestamp + static_cast<std::int32_t>(rounded);
}

// The decoded chain after <|transcribe|>, and the text of each word token (word token ids are
// 1, 2, ... in chain order; id 0 is the " " token whisper.cpp requires).
struct Chain {
    std::vector<std::int32_t> tokens;
    std::vector<std::string> words;
};

// Lays out each segment as start timestamp, words, end timestamp: "hi there" from 0 to 1 s becomes
// 50364, 1, 2, 50414. A repeated word gets a new id each time ("a b a" is 1, 2, 3), because a
// token can have just one successor in the chain.
Result<Chain> chain_of(const TinyWhisperModelSpec& spec) {
    Chain chain;
    std::int32_t last_timestamp = -1;
    // Tokens must rise strictly, which also keeps each timestamp unique and so with one successor.
    // A segment therefore cannot start at the very time the previous one ended. The starting value
    // of -1 lets 0.00 through.
    const auto add_timestamp = [&](double seconds) -> Status {
        auto token = timestamp_token(seconds);
        if (!token) {
            return fail(token.error());
        }
        if (*token <= last_timestamp) {
            return fail(
                fmt::format("timestamp {} s does not come after the previous one", seconds));
        }
        last_timestamp = *token;
        chain.tokens.push_back(*token);
        return {};
    };
    if (spec.segments.empty()) {
        chain.tokens.push_back(kFirstTimestamp);  // then end of text: no segment at all
        return chain;
    }
    // By default whisper.cpp rules out a first timestamp later than one second, so such a chain
    // could not be followed.
    if (spec.segments.front().start_s > 1.0) {
        return fail("the first segment must start within the first second");
    }
    for (const auto& segment : spec.segments) {
        if (auto added = add_timestamp(segment.start_s); !added) {
            return fail(added.error());
        }
        for (auto& word : words_of(segment.text)) {
            // The word is stored first, so the size taken on the next line is its id, beginning at
            // 1.
            chain.words.push_back(std::move(word));
            chain.tokens.push_back(static_cast<std::int32_t>(chain.words.size()));
        }
        if (auto added = add_timestamp(segment.end_s); !added) {
            return fail(added.error());
        }
    }
    return chain;
}

}  // namespace

WhisperModelShape base_whisper_shape() {
    return {512, 8, 6, 6};
}

WhisperModelShape small_whisper_shape() {
    return {768, 12, 12, 12};
}

// Names must match exactly, case included. "tiny" gives the default shape, whose state of 0 leaves
// the width to write_tiny_whisper_model.
Result<WhisperModelShape> whisper_shape_named(const std::string& name) {
    if (name == "tiny") {
        return WhisperModelShape{};
    }
    if (name == "base") {
        return base_whisper_shape();
    }
    if (name == "small") {
        return small_whisper_shape();
    }
    return fail(fmt::format("unknown model shape '{}'; expected tiny, base or small", name));
}

// Nothing is checked here: an end of 0, or one off the 0.02 s grid, is refused when the model is
// written.
TinyWhisperModelSpec tiny_model_saying(std::string text, double end_s) {
    TinyWhisperModelSpec spec;
    spec.segments.push_back({0.0, end_s, std::move(text)});
    return spec;
}

Status write_tiny_whisper_model(const std::string& path, const TinyWhisperModelSpec& spec) {
    auto chain = chain_of(spec);
    if (!chain) {
        return fail(chain.error());
    }
    const int language_id = whisper_lang_id(spec.detected_language.c_str());
    if (language_id < 0) {
        return fail(fmt::format("'{}' is not a whisper language", spec.detected_language));
    }
    const std::int32_t language_token = kStartOfTranscript + 1 + language_id;

    // Transitions: token -> successor.
    std::vector<std::pair<std::int32_t, std::int32_t>> transitions;
    // The language token gets no successor: detection reads just the logits after start of
    // transcript, and for transcription the caller's prompt supplies the language and
    // <|transcribe|> tokens. The chain therefore resumes at kTranscribe.
    transitions.emplace_back(kStartOfTranscript, language_token);
    std::int32_t previous = kTranscribe;
    for (const auto token : chain->tokens) {
        transitions.emplace_back(previous, token);
        previous = token;
    }
    transitions.emplace_back(previous, kEndOfText);

    // One embedding dimension per token that takes part.
    std::map<std::int32_t, std::int32_t> dimension;
    // emplace leaves a token that is already present with its first dimension, so the numbers stay
    // dense. The single word "hi" takes part in seven: start, language, transcribe, two
    // timestamps, the word and end of text.
    for (const auto& [from, to] : transitions) {
        dimension.emplace(from, static_cast<std::int32_t>(dimension.size()));
        dimension.emplace(to, static_cast<std::int32_t>(dimension.size()));
    }
    // Rounded up to a multiple of 32, so 7 dimensions give a width of 32 and 33 give 64.
    const std::int32_t needed =
        std::max<std::int32_t>(32, (static_cast<std::int32_t>(dimension.size()) + 31) / 32 * 32);
    const WhisperModelShape& sizes = spec.shape;
    const std::int32_t state = sizes.state > 0 ? sizes.state : needed;
    // heads < 1 is tested before the remainder, so zero heads cannot divide by zero.
    if (state < needed || sizes.heads < 1 || state % sizes.heads != 0 || sizes.encoder_layers < 1 ||
        sizes.decoder_layers < 1) {
        return fail(fmt::format(
            "a model {} wide with {} heads and {} + {} layers cannot hold a "
            "transcript of {} tokens",
            state, sizes.heads, sizes.encoder_layers, sizes.decoder_layers, dimension.size()));
    }
    // Enough for one unit per transition: a chain of n tokens has n + 2 transitions but n + 4
    // dimensions, and the width is at least the latter.
    const std::int32_t units = 4 * state;

    std::vector<Tensor> tensors;
    const auto add = [&](std::string name, std::vector<std::int32_t> shape,
                         std::int32_t type) -> Tensor& {
        return tensors.emplace_back(std::move(name), std::move(shape), type);
    };
    const auto fill = [](Tensor& t, float v) { t.fill = v; };

    // whisper.cpp looks tensors up by name and checks their extents, so both must match its own
    // exactly. A tensor left at its default is all zero.
    add("encoder.positional_embedding", {state, kAudioCtx}, kTypeF32);
    add("encoder.conv1.weight", {3, kMels, state}, kTypeF16);
    add("encoder.conv1.bias", {1, state}, kTypeF32);
    add("encoder.conv2.weight", {3, state, state}, kTypeF16);
    add("encoder.conv2.bias", {1, state}, kTypeF32);
    fill(add("encoder.ln_post.weight", {state}, kTypeF32), 1.0f);
    add("encoder.ln_post.bias", {state}, kTypeF32);
    std::vector<std::string> blocks;
    for (std::int32_t layer = 0; layer < sizes.encoder_layers; ++layer) {
        blocks.push_back(fmt::format("encoder.blocks.{}.", layer));
    }
    for (std::int32_t layer = 0; layer < sizes.decoder_layers; ++layer) {
        blocks.push_back(fmt::format("decoder.blocks.{}.", layer));
    }
    // Every block but the first decoder block's MLP adds nothing to the residual stream.
    for (const std::string& b : blocks) {
        // A weight of 1 passes the normalised vector on unscaled; the unit gains and biases set
        // further down count on that.
        fill(add(b + "mlp_ln.weight", {state}, kTypeF32), 1.0f);
        add(b + "mlp_ln.bias", {state}, kTypeF32);
        add(b + "mlp.0.weight", {state, units}, kTypeF16);
        add(b + "mlp.0.bias", {units}, kTypeF32);
        // This output projection, left at zero, is what silences a block's MLP, whatever its units
        // compute.
        add(b + "mlp.2.weight", {units, state}, kTypeF16);
        add(b + "mlp.2.bias", {state}, kTypeF32);
        const bool decoder = b.rfind("decoder", 0) == 0;
        for (const std::string& attention : decoder ? std::vector<std::string>{"attn", "cross_attn"}
                                                    : std::vector<std::string>{"attn"}) {
            fill(add(b + attention + "_ln.weight", {state}, kTypeF32), 1.0f);
            add(b + attention + "_ln.bias", {state}, kTypeF32);
            add(b + attention + ".query.weight", {state, state}, kTypeF16);
            add(b + attention + ".query.bias", {state}, kTypeF32);
            // Whisper's keys have no bias, so there is no key.bias tensor.
            add(b + attention + ".key.weight", {state, state}, kTypeF16);
            add(b + attention + ".value.weight", {state, state}, kTypeF16);
            add(b + attention + ".value.bias", {state}, kTypeF32);
            // With a zero output projection attention adds nothing, which in cross_attn is what
            // keeps the audio from reaching the logits.
            add(b + attention + ".out.weight", {state, state}, kTypeF16);
            add(b + attention + ".out.bias", {state}, kTypeF32);
        }
    }
    add("decoder.positional_embedding", {state, kTextCtx}, kTypeF32);
    Tensor& embedding = add("decoder.token_embedding.weight", {state, kVocab}, kTypeF16);
    fill(add("decoder.ln.weight", {state}, kTypeF32), kLogitScale);
    add("decoder.ln.bias", {state}, kTypeF32);

    const auto find = [&](const std::string& name) -> Tensor& {
        for (auto& t : tensors) {
            if (t.name == name) {
                return t;
            }
        }
        std::abort();  // a name above is misspelled
    };
    for (const auto& [token, dim] : dimension) {
        embedding.set[static_cast<std::size_t>(token) * state + dim] = 1.0f;
    }
    // A one-hot input normalises to sqrt(n-1) in its own dimension and -1/sqrt(n-1) elsewhere;
    // the unit's bias halves the first, so it fires for its token only.
    const float on = std::sqrt(static_cast<float>(state - 1));
    Tensor& up = find("decoder.blocks.0.mlp.0.weight");
    Tensor& up_bias = find("decoder.blocks.0.mlp.0.bias");
    Tensor& down = find("decoder.blocks.0.mlp.2.weight");
    // Unit k carries transition k. The contiguous dimension comes first, so up holds one row of
    // state weights per unit and down one row of units weights per dimension. At width 32, unit 1
    // (dimension 2 to 3) sets up[1 * 32 + 2 = 34] and down[3 * 128 + 1 = 385].
    for (std::size_t unit = 0; unit < transitions.size(); ++unit) {
        const auto [from, to] = transitions[unit];
        up.set[unit * state + dimension.at(from)] = kUnitGain;
        // At width 32, on is about 5.57: the unit's own token gives 22.3 - 11.1 = 11.1, which GELU
        // passes almost unchanged, while another token gives about -0.7 - 11.1 = -11.9, which it
        // flattens to nearly zero.
        up_bias.set[unit] = -kUnitGain * on / 2.0f;
        down.set[static_cast<std::size_t>(dimension.at(to)) * units + unit] = 1.0f;
    }
    up_bias.fill = -kUnitGain * on;  // unused units stay silent

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return fail(fmt::format("cannot create '{}': {}", path, std::strerror(errno)));
    }
    Writer out(file.get());
    out.value(std::uint32_t{0x67676d6c});
    // Read by position: vocabulary, the encoder's sizes, then the decoder's. Both halves share one
    // width and head count.
    for (const std::int32_t h : {kVocab, kAudioCtx, state, sizes.heads, sizes.encoder_layers,
                                 kTextCtx, state, sizes.heads, sizes.decoder_layers, kMels, 1}) {
        out.value(h);
    }
    out.value(kMels);
    out.value(kMelBins);
    // Zero filters make the spectrogram the same for any audio; the table must still be there at
    // the size just announced.
    const std::vector<float> filters(static_cast<std::size_t>(kMels) * kMelBins, 0.0f);
    out.bytes(filters.data(), filters.size() * sizeof(float));
    // Must equal the number of entries written below: the words plus the " " token. An entry's
    // place in the list is its token id, so the words have to follow in chain order.
    out.value(static_cast<std::int32_t>(chain->words.size() + 1));
    std::vector<std::string> vocabulary{" "};
    vocabulary.insert(vocabulary.end(), chain->words.begin(), chain->words.end());
    for (const auto& token : vocabulary) {
        out.value(static_cast<std::uint32_t>(token.size()));
        out.bytes(token.data(), token.size());
    }
    for (const auto& t : tensors) {
        out.tensor(t);
    }
    if (!out.ok()) {
        return fail(fmt::format("writing '{}' failed: {}", path, std::strerror(errno)));
    }
    return {};
}

}  // namespace tsl::test
