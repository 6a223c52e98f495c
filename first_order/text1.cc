// First-order generation: a walk from the start token, each word drawn from
// the successors of the one before, until the end word or the capacity.
#include <utility>

#include "common/progress.h"
#include "common/succ.h"
#include "common/variant.h"

const std::size_t kMaxText = 35000;
// Every text starts with SPACE, TAB, SPACE before any line feed.
const std::size_t kMaxLineFeeds = kMaxText - 1 - 3;

bool HasText(const Model& model) { return ListOf(model.succ, model.words.start_word).count != 0; }

void WarmModel(const Model& model) {
  const FirstOrder& succ = model.succ;
  std::uint64_t sum = 0;
  ReadLines(succ.lists.data(), succ.lists.size() * sizeof(ListPlace), sum);
  for (const PodView<Successor>& entries : succ.store) ReadLines(entries.data(), entries.size() * sizeof(Successor), sum);
  ReadWords(model.words, sum);
}

// The start token is the text's first word: every text begins " \t".
std::optional<std::string> ComposeText(const Model& model, std::string room) {
  const PodArray<Word>& words = model.words.words;
  WordId w = model.words.start_word;
  if (!HasText(model)) {
    Say("error\n");
    return std::nullopt;
  }
  std::string text = std::move(room);
  text.clear();
  text.reserve(kMaxText);
  while (words[w].stored != nullptr) {
    const std::string_view word = Arena::StoredText(words[w].stored);
    if (text.size() + 1 + word.size() > kMaxText - 1) {
      Say("MAXTEXT reached\n");
      return text;
    }
    text += ' ';
    text.append(word);
    w = GetNextWord(model.succ, w);
    if (w == kNone) {
      Say("error2\n");
      return text;
    }
  }
  return text;
}
