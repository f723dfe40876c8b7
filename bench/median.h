#pragma once
// The middle one of a benchmark's figures: for an even count, the upper of the two middle ones.
#include <algorithm>
#include <vector>

namespace tsl::bench {

inline double median(std::vector<double> figures) {
    if (figures.empty()) {
        return 0;
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

}  // namespace tsl::bench
