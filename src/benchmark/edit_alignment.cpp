/*
 * Finds the cheapest way to turn one sequence into another and counts the edits on that path.
 * Words and characters share one template, which fills a cost table row by row, keeping only the
 * last two rows. Each cell carries its edit counts along with its cost, so no walk back through
 * the table is needed.
 */
#include "benchmark/edit_alignment.h"

#include <cstdint>
#include <vector>

namespace tsl::benchmark {
namespace {

struct Cell {
    std::uint64_t cost = 0;
    EditCounts edits;
};

// Row r of the table depends only on row r - 1, so two rows hold everything the final cell
// needs; every cell is still computed in the order the table is defined.
template <class Sequence>
EditCounts align(const Sequence& reference, const Sequence& hypothesis) {
    const std::size_t columns = hypothesis.size() + 1;
    std::vector<Cell> previous(columns);
    std::vector<Cell> current(columns);
    for (std::size_t h = 0; h < columns; ++h) {
        // Against an empty reference, a hypothesis prefix of h items costs h insertions.
        previous[h].cost = h;
        previous[h].edits.insertions = h;
    }
    for (std::size_t r = 1; r <= reference.size(); ++r) {
        current[0].cost = r;
        current[0].edits = EditCounts{0, r, 0};
        for (std::size_t h = 1; h < columns; ++h) {
            // Equal items take the diagonal cell unchanged; with unit costs neither neighbour can
            // lead to a cheaper result.
            if (reference[r - 1] == hypothesis[h - 1]) {
                current[h] = previous[h - 1];
                continue;
            }
            Cell best = previous[h - 1];
            best.cost += 1;
            best.edits.substitutions += 1;
            // The strict comparison keeps the substitution on a tie.
            if (previous[h].cost + 1 < best.cost) {
                best = previous[h];
                best.cost += 1;
                best.edits.deletions += 1;
            }
            // Aligning "a" with "ab", the last cell starts at 2 by substitution; the cell to its
            // left costs 0, so one insertion wins with cost 1.
            if (current[h - 1].cost + 1 < best.cost) {
                best = current[h - 1];
                best.cost += 1;
                best.edits.insertions += 1;
            }
            current[h] = best;
        }
        // The finished row becomes the previous one, which is why the result is read from there,
        // also when the reference is empty and the loop never runs.
        std::swap(previous, current);
    }
    return previous[columns - 1].edits;
}

}  // namespace

EditCounts align_words(std::span<const std::string_view> reference,
                       std::span<const std::string_view> hypothesis) {
    return align(reference, hypothesis);
}

EditCounts align_characters(std::u32string_view reference, std::u32string_view hypothesis) {
    return align(reference, hypothesis);
}

}  // namespace tsl::benchmark
