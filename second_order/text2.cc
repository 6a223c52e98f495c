// Second-order generation: the first word drawn from the bodies' openings,
// each later word from the pair of the two before it, until the end word or
// the capacity. The start token and the end word are never written. The
// walk is written once, over a view of the model: the heap's, as the build
// left it, or a mapped file's (second_order/model2.h), which checks what it
// reads.
#include <utility>

#include "common/progress.h"
#include "common/variant.h"
#include "second_order/model2.h"
#include "second_order/pairs.h"

const std::size_t kMaxText = 50000;
// Every text starts with a SPACE before any line feed.
const std::size_t kMaxLineFeeds = kMaxText - 1 - 1;

namespace {

// The heap model as the walk reads it.
struct HeapView {
  const Model& model;
  WordId Start() const { return model.words.start_word; }
  WordId End() const { return model.words.end_word; }
  // A body's first word is drawn from the context (end word, start token).
  bool HasText() const { return FindNWord(*model.pairs, End(), Start()) != nullptr; }
  std::string_view Text(WordId w) const {
    const char* stored = model.words.words[w].stored;
    return stored != nullptr ? Arena::StoredText(stored) : kEndText;
  }
  WordId Third(WordId w1, WordId w2) const { return GetThirdWord(*model.pairs, w1, w2); }
};

// A text of k words uses k + 1 draws: one for the first word, one after each
// appended word, whether it ends at the end word or at the capacity.
template <class View>
std::optional<std::string> Compose(const View& view, std::string room) {
  WordId w1 = view.Start();
  const WordId end = view.End();
  if (!view.HasText()) {  // no body held a token
    Say("error\n");
    return std::nullopt;
  }
  std::string text = std::move(room);
  text.clear();
  text.reserve(kMaxText);
  WordId w2 = view.Third(end, w1);  // the first word, from the openings
  for (;;) {
    if (view.Text(w1).data() == nullptr || w2 == kNone) return text;
    const std::string_view word = view.Text(w2);
    if (word.data() == nullptr) return text;
    if (text.size() + 1 + word.size() > kMaxText - 1) return text;
    text += ' ';
    text.append(word);
    const WordId w3 = view.Third(w1, w2);
    w1 = w2;
    w2 = w3;
    if (w2 == kNone) {
      Say("error2\n");
      return text;
    }
  }
}

}  // namespace

bool HasText(const Model& model) {
  if (model.mapped) return MappedView2(*model.mapped).HasText();
  return HeapView{model}.HasText();
}

void WarmModel(const Model& model) {
  if (model.mapped) return;  // a small file is read in whole when mapped
  const SecondOrder& pairs = *model.pairs;
  std::uint64_t sum = 0;
  ReadLines(pairs.runs.data(), pairs.runs.size() * sizeof(ContextRun), sum);
  ReadLines(pairs.buckets.data(), pairs.buckets.size() * sizeof(ContextBucket), sum);
  for (const ContextBucket& bucket : pairs.buckets)
    ReadLines(bucket.store.data(), bucket.store.size() * sizeof(Successor), sum);
  ReadWords(model.words, sum);
}

std::optional<std::string> ComposeText(const Model& model, std::string room) {
  if (model.mapped) return Compose(MappedView2(*model.mapped), std::move(room));
  return Compose(HeapView{model}, std::move(room));
}
