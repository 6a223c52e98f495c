// Writes a synthetic corpus, the same bytes for the same arguments on every
// machine: words drawn with Zipf-like frequencies from a fixed vocabulary,
// separated by SPACEs, with a share of line feeds in place of SPACEs (so
// tokens carry line breaks, as in real text).
//
//   corpus_gen BYTES OUTFILE [VOCABULARY [SEED [LINE_FEED_PERCENT]]]
//
// Word r of the vocabulary (r = 0 most frequent) spells r in the letters
// a..m and pads it with letters from n..z to a length of 2 to 8: every word
// is distinct, frequent words are short.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct SplitMix {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

std::string WordOf(std::uint64_t rank, SplitMix& mix) {
  std::string w;
  for (std::uint64_t n = rank + 1; n > 0; n = (n - 1) / 13) w += static_cast<char>('a' + (n - 1) % 13);
  const std::size_t want = 2 + mix.Next() % 7;
  while (w.size() < want) w += static_cast<char>('n' + mix.Next() % 13);
  return w;
}

// Vose's alias method: one uniform draw picks a rank in O(1).
struct Alias {
  std::vector<double> prob;
  std::vector<std::uint32_t> alias;
  explicit Alias(const std::vector<double>& weights) : prob(weights.size()), alias(weights.size()) {
    const std::size_t n = weights.size();
    double total = 0;
    for (double w : weights) total += w;
    std::vector<double> scaled(n);
    std::vector<std::uint32_t> small, large;
    for (std::size_t i = 0; i < n; ++i) {
      scaled[i] = weights[i] * static_cast<double>(n) / total;
      (scaled[i] < 1 ? small : large).push_back(static_cast<std::uint32_t>(i));
    }
    while (!small.empty() && !large.empty()) {
      const std::uint32_t s = small.back(), l = large.back();
      small.pop_back();
      prob[s] = scaled[s];
      alias[s] = l;
      scaled[l] -= 1 - scaled[s];
      if (scaled[l] < 1) {
        large.pop_back();
        small.push_back(l);
      }
    }
    for (std::uint32_t i : large) prob[i] = 1;
    for (std::uint32_t i : small) prob[i] = 1;
  }
  std::uint32_t Draw(SplitMix& rng) const {
    const std::size_t i = rng.Next() % prob.size();
    return rng.Unit() < prob[i] ? static_cast<std::uint32_t>(i) : alias[i];
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_gen BYTES OUTFILE [VOCABULARY [SEED [LINE_FEED_PERCENT]]]\n");
    return 2;
  }
  const std::uint64_t bytes = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t vocabulary = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  const double line_feeds = (argc > 5 ? std::atof(argv[5]) : 8.0) / 100.0;
  if (vocabulary == 0) return 2;

  SplitMix mix{seed * 7919 + 1};
  std::vector<std::string> words(vocabulary);
  std::vector<double> weights(vocabulary);
  for (std::uint64_t r = 0; r < vocabulary; ++r) {
    words[r] = WordOf(r, mix);
    weights[r] = 1.0 / std::pow(static_cast<double>(r) + 2.7, 1.0);
  }
  const Alias alias(weights);

  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  SplitMix rng{seed};
  std::string buffer;
  std::uint64_t written = 0;
  while (written < bytes) {
    buffer.clear();
    while (buffer.size() < (1 << 16) && written + buffer.size() < bytes) {
      buffer += words[alias.Draw(rng)];
      buffer += rng.Unit() < line_feeds ? '\n' : ' ';
    }
    if (written + buffer.size() > bytes) buffer.resize(bytes - written);
    if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
      std::perror(argv[2]);
      return 1;
    }
    written += buffer.size();
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
