#include "benchmark/word_runs.h"

#include "benchmark/transcript_normalization.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace tsl::benchmark {
namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kNone = UINT32_MAX;

// A trie of the runs over word numbers, with each node's longest proper suffix that is also a
// node (the search for several patterns at once, applied to words).
class RunTrie {
public:
    RunTrie() { nodes_.emplace_back(); }

    std::uint32_t child(std::uint32_t node, std::uint32_t word) const {
        const auto found = edges_.find(key(node, word));
        return found == edges_.end() ? kNone : found->second;
    }

    // The node that ends the run, created as needed.
    std::uint32_t add(std::span<const std::uint32_t> run) {
        std::uint32_t node = kRoot;
        for (const std::uint32_t word : run) {
            const auto [edge, added] =
                edges_.try_emplace(key(node, word), static_cast<std::uint32_t>(nodes_.size()));
            if (added) {
                nodes_[node].children.emplace_back(word, edge->second);
                nodes_.emplace_back();
            }
            node = edge->second;
        }
        return node;
    }

    // Sets every node's suffix link, breadth first; returns the nodes in that order.
    std::vector<std::uint32_t> link_suffixes() {
        std::vector<std::uint32_t> order{kRoot};
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::uint32_t node = order[i];
            for (const auto& [word, next] : nodes_[node].children) {
                nodes_[next].suffix = node == kRoot ? kRoot : step(nodes_[node].suffix, word);
                order.push_back(next);
            }
        }
        return order;
    }

    // The node reached from `node` by one more word, falling back along the suffix links.
    std::uint32_t step(std::uint32_t node, std::uint32_t word) const {
        for (;;) {
            const std::uint32_t next = child(node, word);
            if (next != kNone) {
                return next;
            }
            if (node == kRoot) {
                return kRoot;
            }
            node = nodes_[node].suffix;
        }
    }

    std::uint32_t suffix(std::uint32_t node) const { return nodes_[node].suffix; }
    std::size_t size() const { return nodes_.size(); }

private:
    struct Node {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> children;  // word, node
        std::uint32_t suffix = kRoot;
    };
    static std::uint64_t key(std::uint32_t node, std::uint32_t word) {
        return (std::uint64_t{node} << 32) | word;
    }

    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, std::uint32_t> edges_;
};

}  // namespace

std::vector<bool> runs_present(std::span<const std::string_view> words,
                               std::span<const std::vector<std::string_view>> runs) {
    // Words are numbered as they first occur in the text; a run with any other word is absent.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::vector<std::uint32_t> text;
    text.reserve(words.size());
    for (const std::string_view word : words) {
        text.push_back(
            numbers.try_emplace(word, static_cast<std::uint32_t>(numbers.size())).first->second);
    }
    RunTrie trie;
    std::vector<std::uint32_t> ends(runs.size(), kNone);
    std::vector<std::uint32_t> run_words;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        run_words.clear();
        for (const std::string_view word : runs[r]) {
            const auto found = numbers.find(word);
            if (found == numbers.end()) {
                break;
            }
            run_words.push_back(found->second);
        }
        if (!runs[r].empty() && run_words.size() == runs[r].size()) {
            ends[r] = trie.add(run_words);
        }
    }
    const std::vector<std::uint32_t> order = trie.link_suffixes();

    // A run occurs where the text reaches its node, or a node it is a suffix of.
    std::vector<bool> reached(trie.size(), false);
    std::uint32_t node = kRoot;
    for (const std::uint32_t word : text) {
        node = trie.step(node, word);
        reached[node] = true;
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (reached[*it]) {
            reached[trie.suffix(*it)] = true;
        }
    }
    std::vector<bool> present(runs.size(), false);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        present[r] = ends[r] != kNone && reached[ends[r]];
    }
    return present;
}

TermRuns term_runs(std::span<const std::string> terms) {
    TermRuns out;
    out.normalized.reserve(terms.size());
    for (const auto& term : terms) {
        out.normalized.push_back(normalize_transcript(term));
    }
    // Only now, with every text in its place, are views taken into them.
    out.words.reserve(terms.size());
    for (const auto& normalized : out.normalized) {
        out.words.push_back(split_words(normalized));
    }
    return out;
}

}  // namespace tsl::benchmark
