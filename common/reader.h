// The corpus reader: a file's bytes become a body, a body becomes tokens.
//
// A body is read the way DOS text mode delivered a file: carriage returns
// are dropped and a Ctrl-Z byte (0x1A) ends the file, so a CRLF corpus reads
// exactly like its LF twin. NUL bytes are dropped as well (with one warning
// naming the file), so a body never holds a NUL and its end plays the part
// of the terminating NUL.
//
// A token is a maximal run of bytes other than SPACE that a SPACE ends: line
// feeds and TABs are token bytes, and a run that the body's end cuts off is
// no token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A body read piece by piece, so that only the model, not the corpus, stays
// in memory. Each chunk ends just after a SPACE, except the last, which holds
// whatever followed the body's last SPACE; chunks never split a token, and
// put together they are the whole body.
struct BodyStream {
  int fd = -1;
  const char* path = nullptr;
  std::string buffer;       // the bytes not yet handed out, after the last chunk
  std::size_t handed = 0;   // bytes of buffer the last chunk covered
  std::size_t bytes = 0;    // body bytes so far, prefix included
  std::size_t want = 0;     // bytes to ask for per read
  bool at_end = false;
  bool nul_seen = false;
  int error = 0;            // errno of the failure that ended the body, or 0
};

// Opens path for reading as a body that begins with prefix. False when the
// file cannot be opened or is a folder (reported with perror(path); errno in
// stream.error).
bool OpenBody(BodyStream& stream, const char* path, std::string_view prefix);

// The next chunk, or false at the end. A read error is reported with
// perror(path) and ends the body early, with its errno in stream.error.
bool NextChunk(BodyStream& stream, std::string_view& chunk);

// Closes the file; names it once on the error stream if NUL bytes were
// dropped.
void CloseBody(BodyStream& stream);

// The whole body of path, after prefix. False when the file cannot be opened
// or when body would be empty.
bool getbody(const char* path, std::string_view prefix, std::string& body);

// The text-mode filtering of bytes just read: drops CR and NUL bytes in
// [from, body.size()) and cuts the body at the first Ctrl-Z there. Returns
// true when a Ctrl-Z was found; nul_seen is set when a NUL byte was dropped.
bool FilterTextMode(std::string& body, std::size_t from, bool& nul_seen);

// The next token of body from position, or an empty view when there is none;
// position moves past what was read and stays at the end once there.
std::string_view getstr(std::string_view body, std::size_t& position);

// Up to max next tokens of body into out; how many. Fewer than max: the
// body is used up.
inline std::size_t NextTokens(std::string_view body, std::size_t& position, std::string_view* out,
                              std::size_t max) {
  std::size_t n = 0;
  while (n < max && !(out[n] = getstr(body, position)).empty()) ++n;
  return n;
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
