// Writes the benchmark's corpora, the same bytes for the same arguments on
// every machine, and counts what a corpus holds.
//
//   corpus_gen gentle  BYTES OUTFILE [SEED]
//   corpus_gen diverse BYTES OUTFILE [SEED]
//   corpus_gen prose   BYTES OUTFILE [SEED]
//   corpus_gen poem    BYTES OUTFILE [SEED]
//   corpus_gen zipf    BYTES OUTFILE VOCABULARY EXPONENT LINE_FEED_PERCENT [SEED]
//   corpus_gen count   FILE
//   corpus_gen flood-words|flood-words-control BYTES OUTFILE
//   corpus_gen flood-pairs|flood-pairs-control BYTES OUTFILE
//   corpus_gen flood-bank|flood-bank-control BYTES OUTFILE
//   corpus_gen hub-word|hub-word-twin|hub-context|hub-context-twin BYTES OUTFILE
//
// The skew corpora: BYTES / 12 records each, a crafted one and its spread
// twin with as many tokens:
// - hub-word: "hub w " for n distinct words w: one word followed by
//   millions of distinct words; its twin takes 50,000 first words in turn.
// - hub-context: "ha hb w ": one pair context followed by millions of
//   distinct words; its twin's contexts are 2,000 x 1,999 pairs in turn.
//
// The flood corpora are crafted against the hashes an earlier build used,
// which were fixed and public, each with a control of the same shape:
// - flood-words: 65,536 tokens of 256 bytes, 16 blocks of two 8-byte
//   chunks, each block in one of two forms (the first chunk's top bit
//   flipped, the second's top bit and bit 31 flipped to cancel it): a
//   seeded multiply-xorshift text hash gives them all one value, for every
//   seed. The control: 65,536 random tokens of 256 bytes.
// - flood-pairs: 65,536 words once each (so that, read on one thread, word
//   i has id i + 1 and the start token id 0), then a lone TAB before each of
//   the 4,096 or so words whose pair with the start token the old counting
//   table's fixed mix placed in the first 4,096 of its 65,536 slots, then
//   lone TABs up to BYTES: every pair (start, start) walks the crafted run.
//   The control takes 4,096 words spread over the ids instead.
// - flood-bank: against this build's fast text hash, 1,024 texts of 672
//   bytes, a prefix of 512 bytes they share and 10 such blocks, which the
//   hash gives one value for every seed, each after 64 one-byte tokens (a
//   to z in turn), in turn up to BYTES: a guard that counted probes against
//   lookups let the cheap tokens pay for the colliding run, every slot of
//   which compares the prefix. The control: the same prefix, random blocks.
// BYTES caps the flood-words corpora; the flood-pairs and flood-bank ones
// are BYTES long.
//
// gentle and diverse are zipf with fixed parameters: words drawn with
// frequency proportional to 1 / (rank + 2.7)^EXPONENT from a vocabulary,
// separated by SPACEs, with a share of line feeds in place of SPACEs. Only a
// SPACE ends a token, so a line feed joins two words into one token, as a
// line break does in real text.
// - gentle: a million words, exponent 1, 8% line feeds (the first corpus the
//   benchmark had; its bytes have not changed).
// - diverse: 5 million words, exponent 1.1, 4% line feeds, each word
//   spelled short (rank r in base 26, a..z): at 100 MB about 28 million
//   tokens, 2.8 million distinct tokens, 16 million distinct pairs and 25
//   million distinct triples, as a large mixed collection has (measured
//   with `corpus_gen count`; the README gives the figures).
// Word r of a padded vocabulary (gentle; r = 0 most frequent) spells r in
// the letters a..m and pads it with letters from n..z to a length of 2 to
// 8. Either way every word is distinct and frequent words are short.
// zipf takes the parameters itself and spells short.
//
// prose is made-up text shaped like a book: sentences of Zipf-drawn words
// (exponent 1.2) from a vocabulary of 30,000, the commonest a list of
// English function words, the rest invented from syllables, some of them
// names that are always capitalised; a capital at each sentence start,
// commas and stops attached to words, some quoted speech, lines wrapped at
// 72 columns (so a line feed sits inside a token) and paragraphs parted by
// a blank line. Each word prefers a few companions, so pairs repeat as in
// real prose. 4.5 MB hold about 800,000 words, as a novel does.
// poem is the same with short lines and stanzas, for a corpus of a few kB.
//
// count prints the file's tokens (SPACE-ended runs, as the programs read
// them), distinct tokens, distinct pairs and distinct triples of
// consecutive tokens, counted exactly.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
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

std::vector<double> ZipfWeights(std::uint64_t vocabulary, double exponent) {
  std::vector<double> weights(vocabulary);
  for (std::uint64_t r = 0; r < vocabulary; ++r)
    weights[r] = 1.0 / std::pow(static_cast<double>(r) + 2.7, exponent);
  return weights;
}

// The words of a vocabulary, one after another in one buffer.
struct Words {
  std::string bytes;
  std::vector<std::uint64_t> start;  // word r is bytes[start[r], start[r + 1])
  std::string_view Get(std::uint32_t r) const {
    return std::string_view(bytes).substr(start[r], start[r + 1] - start[r]);
  }
};

// Buffered output that stops at exactly `bytes`.
struct Out {
  std::FILE* file;
  const char* name;
  std::uint64_t left;
  std::string buffer;
  bool Put(std::string_view s) {
    buffer.append(s.substr(0, std::min<std::uint64_t>(s.size(), left - buffer.size())));
    return buffer.size() < (1u << 16) || Flush();
  }
  bool Full() const { return buffer.size() == left; }
  bool Flush() {
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
    left -= buffer.size();
    buffer.clear();
    return true;
  }
};

enum class Spelling { kPadded, kShort };

bool WriteZipf(Out& out, std::uint64_t vocabulary, double exponent, double line_feeds, Spelling spelling,
               std::uint64_t seed) {
  SplitMix mix{seed * 7919 + 1};
  Words words;
  words.start.reserve(vocabulary + 1);
  for (std::uint64_t r = 0; r < vocabulary; ++r) {
    words.start.push_back(words.bytes.size());
    const std::size_t begin = words.bytes.size();
    if (spelling == Spelling::kShort) {
      for (std::uint64_t n = r + 1; n > 0; n = (n - 1) / 26)
        words.bytes += static_cast<char>('a' + (n - 1) % 26);
      continue;
    }
    for (std::uint64_t n = r + 1; n > 0; n = (n - 1) / 13)
      words.bytes += static_cast<char>('a' + (n - 1) % 13);
    const std::size_t want = 2 + mix.Next() % 7;
    while (words.bytes.size() - begin < want) words.bytes += static_cast<char>('n' + mix.Next() % 13);
  }
  words.start.push_back(words.bytes.size());
  const Alias alias(ZipfWeights(vocabulary, exponent));
  SplitMix rng{seed};
  while (!out.Full()) {
    if (!out.Put(words.Get(alias.Draw(rng))) || !out.Put(rng.Unit() < line_feeds ? "\n" : " ")) return false;
  }
  return true;
}

// The commonest words of English prose, most frequent first; the prose
// vocabulary starts with them.
const char* const kFunctionWords[] = {
    "the",   "and",  "of",    "to",    "a",    "in",    "was",   "he",    "that",  "it",   "his",
    "her",   "i",    "with",  "as",    "had",  "for",   "she",   "you",   "not",   "at",   "on",
    "but",   "is",   "be",    "him",   "they", "by",    "said",  "all",   "so",    "my",   "have",
    "from",  "were", "which", "this",  "one",  "me",    "there", "would", "what",  "them", "when",
    "been",  "no",   "we",    "could", "up",   "out",   "an",    "if",    "or",    "do",   "into",
    "then",  "are",  "more",  "who",   "now",  "little", "some", "very",  "before", "down", "upon",
    "over",  "like", "only",  "know",  "man",  "come",  "time",  "old",   "after", "again", "went",
    "long",  "house", "back", "never", "door", "hand",  "eyes",  "night", "good",  "away", "day"};

// An invented word of one to four syllables; short ones are likelier.
std::string Syllables(SplitMix& mix) {
  static const char* const kOnsets[] = {"b", "br", "c", "ch", "cl", "d", "dr", "f", "fl", "g", "gr", "h",
                                        "j", "k", "l", "m", "n", "p", "pl", "r", "s", "sh", "st", "t",
                                        "th", "tr", "v", "w", "wh", "y", "",  ""};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "oa", "y", "ie"};
  static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "d", "l", "ng", "ck", "st", "m", "th"};
  const int count = 1 + static_cast<int>(mix.Next() % 3 == 0) + static_cast<int>(mix.Next() % 8 == 0);
  std::string w;
  for (int i = 0; i < count; ++i) {
    w += kOnsets[mix.Next() % std::size(kOnsets)];
    w += kVowels[mix.Next() % std::size(kVowels)];
    w += kCodas[mix.Next() % std::size(kCodas)];
  }
  static const char* const kEndings[] = {"", "", "", "", "", "", "", "", "s", "s", "ed", "ing", "ly"};
  w += kEndings[mix.Next() % std::size(kEndings)];
  return w;
}

struct ProseShape {
  int width;                // lines wrap before this column
  double paragraph;         // chance that a sentence ends its paragraph
};

bool WriteProse(Out& out, const ProseShape& shape, std::uint64_t seed) {
  constexpr std::uint32_t kVocabulary = 30000;
  constexpr int kCompanions = 6;
  SplitMix mix{seed * 7919 + 3};
  std::vector<std::string> words(std::begin(kFunctionWords), std::end(kFunctionWords));
  std::unordered_map<std::string, bool> seen;
  for (const std::string& w : words) seen[w] = true;
  while (words.size() < kVocabulary) {
    std::string w = Syllables(mix);
    if (w.empty() || !seen.emplace(w, true).second) continue;
    if (words.size() > 200 && mix.Next() % 40 == 0) w[0] = static_cast<char>(std::toupper(w[0]));  // a name
    words.push_back(std::move(w));
  }
  const Alias alias(ZipfWeights(kVocabulary, 1.2));
  SplitMix rng{seed};
  int column = 0;
  std::string token;
  std::string_view gap;  // what goes before the next word: "", " ", a line feed or a blank line
  auto put_word = [&](const std::string& w) {
    if (gap == " " && column + 1 + static_cast<int>(w.size()) > shape.width) gap = "\n";
    if (!out.Put(gap) || !out.Put(w)) return false;
    column = gap == " " ? column + 1 + static_cast<int>(w.size()) : static_cast<int>(w.size());
    return true;
  };
  std::uint32_t previous = 0;
  while (!out.Full()) {
    const bool quoted = rng.Next() % 12 == 0;
    const int length = 3 + static_cast<int>(rng.Next() % 10) + static_cast<int>(rng.Next() % 12);
    for (int i = 0; i < length; ++i) {
      // Each word has a few favourite followers, drawn from the same Zipf
      // law; a third of the time the next word is one of them.
      std::uint32_t r;
      if (i > 0 && rng.Next() % 3 == 0) {
        SplitMix companion{(static_cast<std::uint64_t>(previous) << 8 | rng.Next() % kCompanions) ^ seed};
        r = alias.Draw(companion);
      } else {
        r = alias.Draw(rng);
      }
      previous = r;
      token.clear();
      if (i == 0 && quoted) token += '"';
      token += words[r];
      if (i == 0) token[quoted] = static_cast<char>(std::toupper(token[quoted]));
      if (i + 1 < length && rng.Next() % 11 == 0) token += rng.Next() % 6 ? "," : ";";
      if (i + 1 == length) {
        const std::uint64_t stop = rng.Next() % 20;
        token += stop < 16 ? "." : stop < 18 ? "?" : "!";
        if (quoted) token += "\"";
      }
      if (!put_word(token)) return false;
      gap = " ";
    }
    if (rng.Unit() < shape.paragraph) gap = "\n\n";
  }
  return true;
}

// The exact counts of a corpus; see the top of this file.
int Count(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) {
    std::perror(path);
    return 1;
  }
  std::string body;
  char chunk[1 << 16];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) body.append(chunk, n);
  std::fclose(in);
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::uint32_t> stream;
  std::size_t start = 0;
  for (std::size_t space; (space = body.find(' ', start)) != std::string::npos; start = space + 1) {
    if (space == start) continue;  // SPACEs in a row make no empty token
    const auto [it, added] =
        ids.emplace(std::string_view(body).substr(start, space - start), static_cast<std::uint32_t>(ids.size()));
    stream.push_back(it->second);
  }
  std::vector<std::uint64_t> pairs;
  struct Triple {
    std::uint64_t ab;
    std::uint32_t c;
    bool operator<(const Triple& o) const { return ab != o.ab ? ab < o.ab : c < o.c; }
    bool operator==(const Triple& o) const { return ab == o.ab && c == o.c; }
  };
  std::vector<Triple> triples;
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    const std::uint64_t ab = static_cast<std::uint64_t>(stream[i]) << 32 | stream[i + 1];
    pairs.push_back(ab);
    if (i + 2 < stream.size()) triples.push_back({ab, stream[i + 2]});
  }
  std::sort(pairs.begin(), pairs.end());
  std::sort(triples.begin(), triples.end());
  const std::size_t distinct_pairs = std::unique(pairs.begin(), pairs.end()) - pairs.begin();
  const std::size_t distinct_triples = std::unique(triples.begin(), triples.end()) - triples.begin();
  std::printf("bytes %zu tokens %zu distinct_tokens %zu distinct_pairs %zu distinct_triples %zu\n", body.size(),
              stream.size(), ids.size(), distinct_pairs, distinct_triples);
  return 0;
}

// The flood corpora; see the top of this file.
bool WriteFloodWords(Out& out, bool crafted) {
  SplitMix mix{77};
  for (std::uint32_t pick = 0; pick < 65536; ++pick) {
    std::string t;
    for (unsigned b = 0; b < 16; ++b) {
      std::uint64_t c1 = 0x6867666564636261ull + b, c2 = 0x706F6E6D6C6B6A69ull;
      if (crafted && (pick >> b & 1)) {
        c1 ^= std::uint64_t{1} << 63;
        c2 ^= (std::uint64_t{1} << 63) | (std::uint64_t{1} << 31);
      }
      if (!crafted) {
        c1 = c2 = 0;
        for (int k = 0; k < 8; ++k) {
          c1 |= std::uint64_t{'!' + mix.Next() % 90} << (8 * k);
          c2 |= std::uint64_t{'!' + mix.Next() % 90} << (8 * k);
        }
      }
      char bytes[16];
      std::memcpy(bytes, &c1, 8);
      std::memcpy(bytes + 8, &c2, 8);
      t.append(bytes, 16);
    }
    t += ' ';
    if (!out.Put(t)) return false;
  }
  return true;
}

bool WriteFloodBank(Out& out, bool crafted) {
  constexpr unsigned kBlocks = 10;
  SplitMix mix{78};
  std::vector<std::string> dear;
  for (std::uint32_t pick = 0; pick < (1u << kBlocks); ++pick) {
    std::string t(512, 'p');
    for (unsigned b = 0; b < kBlocks; ++b) {
      std::uint64_t c1 = 0x6867666564636261ull + b, c2 = 0x706F6E6D6C6B6A69ull;
      if (crafted && (pick >> b & 1)) {
        c1 ^= std::uint64_t{1} << 63;
        c2 ^= (std::uint64_t{1} << 63) | (std::uint64_t{1} << 31);
      }
      if (!crafted) {
        c1 = c2 = 0;
        for (int k = 0; k < 8; ++k) {
          c1 |= std::uint64_t{'!' + mix.Next() % 90} << (8 * k);
          c2 |= std::uint64_t{'!' + mix.Next() % 90} << (8 * k);
        }
      }
      char bytes[16];
      std::memcpy(bytes, &c1, 8);
      std::memcpy(bytes + 8, &c2, 8);
      t.append(bytes, 16);
    }
    dear.push_back(t + ' ');
  }
  std::string cheap;
  for (int c = 0; c < 64; ++c) cheap.append(1, static_cast<char>('a' + c % 26)).append(" ");
  for (std::size_t i = 0; !out.Full(); ++i)
    if (!out.Put(cheap) || !out.Put(dear[i % dear.size()])) return false;
  return true;
}

bool WriteFloodPairs(Out& out, bool crafted) {
  constexpr std::uint32_t kWords = 65536;
  auto word = [](const char* before, std::uint32_t i) {
    std::string w = before;
    w += 'v';
    w += std::to_string(i);
    w += ' ';
    return w;
  };
  for (std::uint32_t i = 0; i < kWords; ++i)
    if (!out.Put(word("", i))) return false;
  // The old counting table: a fixed mix of the pair's key, its top 16 bits
  // the slot; the pair (start, word) has the word's id as its key.
  auto home = [](std::uint64_t key) {
    std::uint64_t h = key * 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h >> 48;
  };
  std::uint32_t chosen = 0;
  for (std::uint32_t i = 0; i < kWords; ++i) {
    const bool take = crafted ? home(i + 1) < 4096 : i % 16 == 0;
    if (take && !out.Put(word("\t ", i))) return false;
    chosen += take;
  }
  while (!out.Full())
    if (!out.Put("\t ")) return false;
  return chosen > 0;
}

// Word i spelt in base 26, a..z.
std::string Letters(std::uint64_t i) {
  std::string w;
  do {
    w += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i != 0);
  return w;
}

// The skew corpora; see the top of this file.
bool WriteHub(Out& out, std::uint64_t bytes, bool context, bool twin) {
  const std::uint64_t n = bytes / 12;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string record;
    if (!twin) {
      record = context ? "ha hb " : "hub ";
    } else if (!context) {
      record.append("h").append(Letters(i % 50000)).append(" ");
    } else {
      record.append("a").append(Letters(i % 2000)).append(" b").append(Letters(i % 1999)).append(" ");
    }
    record.append(Letters(i)).append(" ");
    if (!out.Put(record)) return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: corpus_gen gentle|diverse|prose|poem BYTES OUTFILE [SEED]\n"
               "       corpus_gen zipf BYTES OUTFILE VOCABULARY EXPONENT LINE_FEED_PERCENT [SEED]\n"
               "       corpus_gen count FILE\n"
               "       corpus_gen flood-words|flood-words-control|flood-pairs|flood-pairs-control BYTES OUTFILE\n"
               "       corpus_gen flood-bank|flood-bank-control BYTES OUTFILE\n"
               "       corpus_gen hub-word|hub-word-twin|hub-context|hub-context-twin BYTES OUTFILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  if (kind == "count") return Count(argv[2]);
  if (argc < 4) return Usage();
  const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
  const bool custom = kind == "zipf";
  if (custom && argc < 7) return Usage();
  const int seed_arg = custom ? 7 : 4;
  const std::uint64_t seed = argc > seed_arg ? std::strtoull(argv[seed_arg], nullptr, 10) : 1;

  std::FILE* file = std::fopen(argv[3], "wb");
  if (!file) {
    std::perror(argv[3]);
    return 1;
  }
  const bool hub = kind.rfind("hub-", 0) == 0;
  // A twin is longer than its crafted corpus, for as many tokens.
  Out out{file, argv[3], hub ? 4 * bytes : bytes, {}};
  bool ok;
  if (kind == "gentle") {
    ok = WriteZipf(out, 1000000, 1.0, 0.08, Spelling::kPadded, seed);
  } else if (kind == "diverse") {
    ok = WriteZipf(out, 5000000, 1.1, 0.04, Spelling::kShort, seed);
  } else if (custom) {
    const std::uint64_t vocabulary = std::strtoull(argv[4], nullptr, 10);
    if (vocabulary == 0 || vocabulary > 0xFFFFFFFFull) return Usage();
    ok = WriteZipf(out, vocabulary, std::atof(argv[5]), std::atof(argv[6]) / 100.0, Spelling::kShort, seed);
  } else if (kind == "prose") {
    ok = WriteProse(out, {72, 0.12}, seed);
  } else if (kind == "poem") {
    ok = WriteProse(out, {34, 0.25}, seed);
  } else if (kind == "flood-words" || kind == "flood-words-control") {
    ok = WriteFloodWords(out, kind == "flood-words");
  } else if (kind == "flood-bank" || kind == "flood-bank-control") {
    ok = WriteFloodBank(out, kind == "flood-bank");
  } else if (kind == "flood-pairs" || kind == "flood-pairs-control") {
    ok = WriteFloodPairs(out, kind == "flood-pairs");
  } else if (kind == "hub-word" || kind == "hub-word-twin" || kind == "hub-context" || kind == "hub-context-twin") {
    ok = WriteHub(out, bytes, kind.find("context") != std::string::npos, kind.find("twin") != std::string::npos);
  } else {
    std::fclose(file);
    return Usage();
  }
  ok = ok && out.Flush();
  if (std::fclose(file) != 0 || !ok) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
