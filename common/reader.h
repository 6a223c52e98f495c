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

// Reads the file at path into body, after prefix. False when the file cannot
// be opened (reported with perror(path)) or when body would be empty. A read
// error is reported with perror("read"); what was read before it is kept.
bool getbody(const char* path, std::string_view prefix, std::string& body);

// The same filtering on bytes already in memory: drops CR and NUL bytes in
// [from, body.size()), cuts the body at the first Ctrl-Z there. Returns true
// when a Ctrl-Z was found; nul_seen is set when a NUL byte was dropped.
bool FilterTextMode(std::string& body, std::size_t from, bool& nul_seen);

// The next token of body from position, or an empty view when there is none;
// position moves past what was read and stays at the end once there.
std::string_view getstr(std::string_view body, std::size_t& position);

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
