// Corpora for tests: bodies added from memory, and a file read whole the
// way the loaders read it.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "common/read.h"

// Appends a body (already read); an empty one adds nothing, as an empty
// file adds none.
inline void AddBody(Corpus& corpus, std::string_view body) {
  if (body.empty()) return;
  const std::size_t at = corpus.bytes.size();
  corpus.bytes.resize_for_overwrite(at + body.size());
  std::memcpy(corpus.bytes.data() + at, body.data(), body.size());
  corpus.body_ends.push_back(corpus.bytes.size());
}

inline std::size_t BodyCount(const Corpus& corpus) { return corpus.body_ends.size(); }

inline std::string_view BodyOf(const Corpus& corpus, std::size_t i) {
  const std::size_t begin = i == 0 ? 0 : corpus.body_ends[i - 1];
  return std::string_view(corpus.bytes.data() + begin, corpus.body_ends[i] - begin);
}

// The whole body of path, after prefix, as the later stages see it. False
// when the file cannot be opened, gives no byte, or fails to read.
inline bool getbody(const char* path, std::string_view prefix, std::string& body) {
  body.clear();
  Corpus corpus;
  InputFile file;
  if (!OpenBody(file, path, corpus)) return false;
  while (ReadPiece(file, corpus, 1) > 0) {
  }
  CloseBody(file, corpus);
  if (file.error != 0 || BodyCount(corpus) == 0) return false;
  body.assign(prefix);
  body.append(BodyOf(corpus, 0));
  return true;
}
