#pragma once
// What every benchmark prints: for one figure, the median of ours and of the
// reference over the rounds, and the median of the per-round ratios with
// their spread (lowest and highest). Ours and the reference are measured in
// turn within each round, so a change in the machine's load hits both alike,
// and the ratio of one round is the figure that carries over between runs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace twk::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figure {
  std::string name;    // "start to the first screen"
  std::string unit;    // "ms", "MiB/s", "MB"
  std::string goal;    // "<= 1.1"; empty for a figure only reported
  std::vector<double> ours, reference;

  void add(double our_value, double reference_value) {
    ours.push_back(our_value);
    reference.push_back(reference_value);
  }

  std::vector<double> ratios() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i)
      if (reference[i] > 0) r.push_back(ours[i] / reference[i]);
    return r;
  }

  // "name: ratio 1.04 (0.98-1.12, 7 rounds; goal <= 1.1); ours 472 ms, reference 452 ms"
  void print(const char* reference_name) const {
    auto r = ratios();
    if (r.empty()) {
      std::printf("%s: no measurement\n", name.c_str());
      return;
    }
    auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    // A figure that is only reported has no goal to print.
    const std::string goal_part = goal.empty() ? "" : "; goal " + goal;
    std::printf("%s: ratio %.2f (%.2f-%.2f, %zu rounds%s); ours %.1f %s, %s %.1f %s\n", name.c_str(), median(r), *lo,
                *hi, r.size(), goal_part.c_str(), median(ours), unit.c_str(), reference_name, median(reference),
                unit.c_str());
    std::fflush(stdout);
  }
};

}  // namespace twk::bench
