// Second-order generation: the first word drawn from the bodies' openings,
// each later word from the pair of the two before it, until the end word or
// the capacity. The start token and the end word are never written.
#include <utility>

#include "common/progress.h"
#include "common/variant.h"
#include "second_order/pairs.h"

const std::size_t kMaxText = 50000;
// Every text starts with a SPACE before any line feed.
const std::size_t kMaxLineFeeds = kMaxText - 1 - 1;

// A text of k words uses k + 1 draws: one for the first word, one after each
// appended word, whether it ends at the end word or at the capacity.
// A body's first word is drawn from the context (end word, start token).
bool HasText(const Model& model) {
  return FindNWord(*model.pairs, model.words.end_word, model.words.start_word) != nullptr;
}

void WarmModel(const Model& model) {
  const SecondOrder& pairs = *model.pairs;
  std::uint64_t sum = 0;
  ReadLines(pairs.runs.data(), pairs.runs.size() * sizeof(ContextRun), sum);
  ReadLines(pairs.buckets.data(), pairs.buckets.size() * sizeof(ContextBucket), sum);
  for (const ContextBucket& bucket : pairs.buckets)
    ReadLines(bucket.store.data(), bucket.store.size() * sizeof(Successor), sum);
  ReadWords(model.words, sum);
}

std::optional<std::string> ComposeText(const Model& model, std::string room) {
  const SecondOrder& pairs = *model.pairs;
  const PodArray<Word>& words = model.words.words;
  WordId w1 = model.words.start_word;
  const WordId end = model.words.end_word;
  if (!HasText(model)) {  // no body held a token
    Say("error\n");
    return std::nullopt;
  }
  std::string text = std::move(room);
  text.clear();
  text.reserve(kMaxText);
  WordId w2 = GetThirdWord(pairs, end, w1);  // the first word, from the openings
  for (;;) {
    if (words[w1].stored == nullptr || w2 == kNone || words[w2].stored == nullptr) return text;
    const std::string_view word = Arena::StoredText(words[w2].stored);
    if (text.size() + 1 + word.size() > kMaxText - 1) return text;
    text += ' ';
    text.append(word);
    const WordId w3 = GetThirdWord(pairs, w1, w2);
    w1 = w2;
    w2 = w3;
    if (w2 == kNone) {
      Say("error2\n");
      return text;
    }
  }
}
