// First-order generation: a walk from the start token, each word drawn from
// the successors of the one before, until the end word or the capacity.
// The walk is written once, over a view of the model: the heap's, as the
// build left it, or a mapped file's (first_order/model1.h), which checks
// what it reads.
#include <utility>

#include "common/progress.h"
#include "common/succ.h"
#include "common/variant.h"
#include "first_order/model1.h"

const std::size_t kMaxText = 35000;
// Every text starts with SPACE, TAB, SPACE before any line feed.
const std::size_t kMaxLineFeeds = kMaxText - 1 - 3;

namespace {

// The heap model as the walk reads it.
struct HeapView {
  const Model& model;
  WordId Start() const { return model.words.start_word; }
  bool HasText() const { return ListOf(model.succ, model.words.start_word).count != 0; }
  std::string_view Text(WordId w) const {
    const char* stored = model.words.words[w].stored;
    return stored != nullptr ? Arena::StoredText(stored) : kEndText;
  }
  WordId Next(WordId w) const { return GetNextWord(model.succ, w); }
};

// The start token is the text's first word: every text begins " \t".
template <class View>
std::optional<std::string> Compose(const View& view, std::string room) {
  WordId w = view.Start();
  if (!view.HasText()) {
    Say("error\n");
    return std::nullopt;
  }
  std::string text = std::move(room);
  text.clear();
  text.reserve(kMaxText);
  for (std::string_view word; (word = view.Text(w)).data() != nullptr;) {
    if (text.size() + 1 + word.size() > kMaxText - 1) {
      Say("MAXTEXT reached\n");
      return text;
    }
    text += ' ';
    text.append(word);
    w = view.Next(w);
    if (w == kNone) {
      Say("error2\n");
      return text;
    }
  }
  return text;
}

}  // namespace

bool HasText(const Model& model) {
  if (model.mapped) return MappedView1(*model.mapped).HasText();
  return HeapView{model}.HasText();
}

void WarmModel(const Model& model) {
  if (model.mapped) return;  // a small file is read in whole when mapped
  const FirstOrder& succ = model.succ;
  std::uint64_t sum = 0;
  ReadLines(succ.lists.data(), succ.lists.size() * sizeof(ListPlace), sum);
  for (const PodView<Successor>& entries : succ.store) ReadLines(entries.data(), entries.size() * sizeof(Successor), sum);
  ReadWords(model.words, sum);
}

std::optional<std::string> ComposeText(const Model& model, std::string room) {
  if (model.mapped) return Compose(MappedView1(*model.mapped), std::move(room));
  return Compose(HeapView{model}, std::move(room));
}
