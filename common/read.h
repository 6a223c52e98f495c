// The read stage: input files become the corpus, one body per file, and a
// body becomes tokens.
//
// A body is read the way DOS text mode delivered a file: carriage returns
// are dropped and a Ctrl-Z byte (0x1A) ends the file, so a CRLF corpus reads
// exactly like its LF twin. NUL bytes are dropped as well (with one warning
// naming the file), so a body never holds a NUL.
//
// A token is a maximal run of bytes other than SPACE that a SPACE ends: line
// feeds and TABs are token bytes, and a run that the body's end cuts off is
// no token.
#pragma once

#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/arena.h"
#include "common/hash.h"

// Every body read, in input order, one after the other. A body holds at
// least one byte: a file that gives none adds no body (it records nothing
// in either chain order).
struct Corpus {
  PodArray<char> bytes;
  PodArray<std::size_t> body_ends;  // where each body ends in bytes
};

// A regular file is read in rounds: up to kReadShares workers at once, each
// reading kReadShare bytes by offset and filtering them where they lie, so
// the bytes the filter drops (a sparse file's zeros, say) take no more
// memory than one round.
inline constexpr std::size_t kReadShare = std::size_t{4} << 20;
inline constexpr unsigned kReadShares = 16;
// Zero bytes the tokenizer may find after the corpus's last byte (it reads
// a token's first eight bytes in one load): a read keeps room for them, so
// that adding them moves no byte.
inline constexpr std::size_t kCorpusPad = 8;

// One input file being read onto the end of the corpus.
struct InputFile {
  int fd = -1;
  const char* path = nullptr;
  std::size_t begin = 0;  // where its body starts in the corpus
  bool by_offset = false;  // a regular file with a size: read in rounds
  std::size_t size = 0;    // its size when opened
  off_t offset = 0;        // where its next round starts
  std::size_t share = kReadShare;  // bytes a worker reads at a time
  unsigned shares = kReadShares;   // workers that read at once, at most
  dev_t dev = 0;  // which file it is, once open
  ino_t ino = 0;
  bool standard_input = false;  // "-": descriptor 0, never closed
  bool at_end = false;
  bool nul_seen = false;
  int error = 0;  // errno of the failure that ended the file early, or 0
};

// Opens path for reading, or takes the standard input (its name in
// reports is path). False when the file cannot be opened or is a folder
// (reported with perror(path); its errno in file.error).
bool OpenBody(InputFile& file, const char* path, const Corpus& corpus, bool standard_input = false);

// Reads the next piece of the file onto the corpus's bytes, filtered;
// returns how many bytes the file gave (0 at its end). A read error is
// reported with perror(path) and ends the file early, its errno in
// file.error. A file takes reads until one sees its end (a regular file's
// round that comes short has seen it); a piece of a regular file is a round
// shared among up to `threads` workers.
std::size_t ReadPiece(InputFile& file, Corpus& corpus, unsigned threads);

// Closes the file and ends its body (none when it gave no byte); names the
// file once on the error stream if NUL bytes were dropped.
void CloseBody(InputFile& file, Corpus& corpus);

// The text-mode filtering of bytes just read, in place: drops CR and NUL
// bytes of [from, end) and cuts at the first Ctrl-Z there. Returns the new
// end; `stop` is set at a Ctrl-Z and `nul_seen` when a NUL byte was dropped.
std::size_t FilterTextMode(char* bytes, std::size_t from, std::size_t end, bool& stop, bool& nul_seen);

// The next token of body from position, or an empty view when there is none;
// position moves past what was read and stays at the end once there.
// Inline, and the bytes looked at eight at a time: it runs once a token,
// and most tokens are a few bytes long, where a call into the C library's
// search costs more than the search.
inline std::string_view getstr(std::string_view body, std::size_t& position) {
  const char* s = body.data();
  const std::size_t n = body.size();
  std::size_t i = position;
  while (i < n && s[i] == ' ') ++i;
  std::size_t end = i;
  for (; end + 8 <= n; end += 8) {
    const std::uint64_t chunk = LoadLittle(s + end, 8);
    // The high bit of each SPACE byte (the first one exactly: a borrow only
    // marks bytes after a true one).
    const std::uint64_t x = chunk ^ 0x2020202020202020ull;
    const std::uint64_t spaces = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
    if (spaces != 0) {
      end += static_cast<std::size_t>(std::countr_zero(spaces)) / 8;
      position = end;
      return body.substr(i, end - i);
    }
  }
  while (end < n && s[end] != ' ') ++end;
  position = end;
  if (end == n) return {};
  return body.substr(i, end - i);
}

// The names in a list file's bytes: runs of bytes other than white space,
// of any length.
template <class Fn>
void ForEachListName(std::string_view list, Fn fn) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_space(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !is_space(list[i])) ++i;
    if (i > start) fn(std::string(list.substr(start, i - start)));
  }
}
