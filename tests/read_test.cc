#include "common/read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/load.h"
#include "tests/test_corpus.h"

namespace {

std::vector<std::string> Tokens(std::string_view body) {
  std::vector<std::string> out;
  std::size_t position = 0;
  for (std::string_view t; !(t = getstr(body, position)).empty();) out.emplace_back(t);
  return out;
}

std::string TempPath(const char* stem) {
  return testing::TempDir() + "/read_" + stem + "_" + std::to_string(getpid());
}

std::string WriteFile(const char* stem, std::string_view bytes) {
  const std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace

TEST(Getstr, TokensAreSpaceEndedRuns) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view body;
    V want;
  } cases[] = {
      {"a b c\n", {"a", "b"}},  // the run the end cuts off is no token
      {"a  b ", {"a", "b"}},
      {"x\ny z ", {"x\ny", "z"}},
      {"   lead ", {"lead"}},
      {"     ", {}},
      {"", {}},
      {"hello", {}},
      {"\t a\tb \r ", {"\t", "a\tb", "\r"}},  // only SPACE separates
      {"\t ", {"\t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Tokens(c.body)) << "body: " << c.body;
}

TEST(Getstr, StaysAtTheEnd) {
  std::size_t position = 0;
  const std::string_view body = "a b";
  EXPECT_EQ("a", getstr(body, position));
  EXPECT_TRUE(getstr(body, position).empty());
  EXPECT_TRUE(getstr(body, position).empty());
  EXPECT_EQ(body.size(), position);
}

// getstr looks at eight bytes at a time: bodies of every length up to a
// few words, cut at every offset, with bytes near SPACE's value (which a
// wrong bit trick would take for it) and with the high bit set, give the
// tokens a byte-by-byte cut gives.
TEST(Getstr, EqualsAByteByByteCut) {
  auto plain = [](std::string_view body) {
    std::vector<std::string> out;
    std::string token;
    for (const char c : body) {
      if (c != ' ') {
        token += c;
      } else if (!token.empty()) {
        out.push_back(token);
        token.clear();
      }
    }
    return out;
  };
  const char alphabet[] = {' ', ' ', ' ', 'a', '\x1f', '\x21', '\xa0', '\x00', '\x01', '\xff', '\n', '\t'};
  std::uint64_t state = 12345;
  for (int round = 0; round < 4000; ++round) {
    std::string body(static_cast<std::size_t>(round % 41), ' ');
    for (char& c : body) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = alphabet[(state >> 33) % sizeof alphabet];
    }
    EXPECT_EQ(plain(body), Tokens(body)) << "round " << round;
  }
}

TEST(FilterTextMode, DropsCrAndNulStopsAtCtrlZ) {
  const struct {
    std::string in;
    std::string want;
    bool stop, nul;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n", false, false},
      {"\r\r\r", "", false, false},
      {"ab\x1A" "cd\r", "ab", true, false},
      {std::string("a\0b\0", 4), "ab", false, true},
      {std::string("\x1A\0", 2), "", true, false},  // nothing after Ctrl-Z counts
      {"plain text ", "plain text ", false, false},
  };
  for (const auto& c : cases) {
    std::string body = "P" + c.in + "Q";  // only [1, end - 1) is filtered
    bool stop = false, nul = false;
    body.resize(FilterTextMode(body.data(), 1, body.size() - 1, stop, nul));
    EXPECT_EQ("P" + c.want, body);
    EXPECT_EQ(c.stop, stop) << c.want;
    EXPECT_EQ(c.nul, nul) << c.want;
  }
}

TEST(Getbody, CrlfFileReadsLikeItsLfTwin) {
  std::string lf, crlf;
  for (int i = 0; i < 50000; ++i) {  // spans many reads
    lf += "word" + std::to_string(i) + (i % 7 ? " " : "\n");
    crlf += "word" + std::to_string(i) + (i % 7 ? " " : "\r\n");
  }
  const std::string a = WriteFile("lf", lf), b = WriteFile("crlf", crlf);
  std::string body_a, body_b;
  ASSERT_TRUE(getbody(a.c_str(), "", body_a));
  ASSERT_TRUE(getbody(b.c_str(), "", body_b));
  EXPECT_EQ(lf, body_a);
  EXPECT_EQ(lf, body_b);
  std::remove(a.c_str());
  std::remove(b.c_str());
}

TEST(Getbody, PrefixEmptyFileCtrlZAndNul) {
  const std::string empty = WriteFile("empty", "");
  const std::string dos = WriteFile("dos", "one two\r\n\x1Athree four ");
  const std::string nul = WriteFile("nul", std::string("a\0 b \0", 6));
  std::string body;
  EXPECT_FALSE(getbody(empty.c_str(), "", body));  // no body without bytes, in either order
  EXPECT_FALSE(getbody(empty.c_str(), "\t ", body));
  EXPECT_TRUE(getbody(dos.c_str(), "", body));
  EXPECT_EQ("one two\n", body);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(getbody(nul.c_str(), "\t ", body));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("\t a b ", body);
  EXPECT_EQ(nul + ": warning: NUL bytes ignored\n", err);
  for (const auto& p : {empty, dos, nul}) std::remove(p.c_str());
}

TEST(Getbody, UnopenableFilesAreNamed) {
  const std::string missing = TempPath("missing");
  const std::string folder = testing::TempDir();
  std::string body = "old";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(getbody(missing.c_str(), "\t ", body));
  EXPECT_FALSE(getbody(folder.c_str(), "\t ", body));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find(missing + ": No such file or directory\n")) << err;
  EXPECT_NE(std::string::npos, err.find(folder + ": Is a directory\n")) << err;
}

TEST(ListNames, AnyWhiteSpaceAnyLength) {
  const std::string long_name(4000, 'n');
  std::vector<std::string> got;
  ForEachListName("  a.txt\tb.txt\r\n\n" + long_name + " \v\fc ",
                  [&](const std::string& name) { got.push_back(name); });
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", long_name, "c"}), got);
  got.clear();
  ForEachListName(" \n\t ", [&](const std::string& name) { got.push_back(name); });
  EXPECT_TRUE(got.empty());
}

TEST(Load, OneBodyPerFileWithBytes) {
  // The list names an empty file, a missing one and a file cut at Ctrl-Z
  // before its first byte: none of them adds a body.
  const std::string a = WriteFile("a", "a b "), empty = WriteFile("nothing", "");
  const std::string cut = WriteFile("cut", "\x1A" "after "), b = WriteFile("b", "c\r\nd");
  const std::string missing = TempPath("gone");
  const std::string list = WriteFile("list", a + "\n" + empty + "\n" + missing + "\n" + cut + "\n" + b + "\n");
  Corpus corpus;
  unsigned files_read = 0;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Load::kDone, LoadManyInfiles(list.c_str(), corpus, 1, files_read));
  EXPECT_EQ(missing + ": No such file or directory\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(4u, files_read);
  ASSERT_EQ(2u, BodyCount(corpus));
  EXPECT_EQ("a b ", BodyOf(corpus, 0));
  EXPECT_EQ("c\nd", BodyOf(corpus, 1));

  Corpus one;
  EXPECT_EQ(Load::kDone, LoadOneInfile(empty.c_str(), one, 1, files_read));
  EXPECT_EQ(1u, files_read);  // read to its end, and no body
  EXPECT_EQ(0u, BodyCount(one));
  AddBody(one, "");
  EXPECT_EQ(0u, BodyCount(one));
  for (const auto& p : {a, empty, cut, b, list}) std::remove(p.c_str());
}

TEST(Load, ALargeFileReadInSharesIsTheFileReadAlone) {
  // Over 16 MiB: several rounds on one thread, several shares on more, at
  // the sizes the programs use; carriage returns and NUL bytes in every
  // share, and a Ctrl-Z in the last one, which ends the body there.
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t{17} << 20); ++i) {
    bytes += "word" + std::to_string(i % 977) + (i % 13 == 0 ? "\r\n" : " ");
    if (i % 100003 == 0) bytes += '\0';
  }
  const std::size_t stop = bytes.size() - 1000;
  bytes[stop] = '\x1A';
  const std::string path = WriteFile("large", bytes);
  std::string want;
  for (std::size_t i = 0; i < stop; ++i)
    if (bytes[i] != '\r' && bytes[i] != '\0') want += bytes[i];
  for (const unsigned threads : {1u, 2u, 5u}) {
    Corpus corpus;
    unsigned files_read = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(Load::kDone, LoadOneInfile(path.c_str(), corpus, threads, files_read));
    EXPECT_EQ(path + ": warning: NUL bytes ignored\n", testing::internal::GetCapturedStderr());
    ASSERT_EQ(1u, BodyCount(corpus)) << threads;
    EXPECT_TRUE(BodyOf(corpus, 0) == want) << "threads: " << threads;
  }
  std::remove(path.c_str());
}

namespace {

struct Read {
  std::string body;
  bool warned = false;  // the NUL warning
  std::size_t given = 0;  // bytes the file gave, by ReadPiece's count
};

// path read as the loaders read it, in shares of `share` bytes, at most
// `shares` of them at once on `threads` workers.
Read ReadInRounds(const std::string& path, std::size_t share, unsigned shares, unsigned threads) {
  Corpus corpus;
  InputFile file;
  Read r;
  testing::internal::CaptureStderr();
  if (OpenBody(file, path.c_str(), corpus)) {
    file.share = share;
    file.shares = shares;
    for (std::size_t got; (got = ReadPiece(file, corpus, threads)) > 0;) r.given += got;
    CloseBody(file, corpus);
  }
  r.warned = !testing::internal::GetCapturedStderr().empty();
  if (BodyCount(corpus) == 1) r.body = BodyOf(corpus, 0);
  return r;
}

}  // namespace

TEST(Load, SharesOfAnySizeGiveTheBodyOfTheWholeFile) {
  // Dropped bytes and a Ctrl-Z at every place a share or a round can begin
  // or end: the body is the file filtered whole, the warning comes only for
  // a NUL before the Ctrl-Z, and a Ctrl-Z ends the reading.
  std::vector<std::string> files = {
      "ab\r\ncd \0\0ef gh\r\n",
      std::string(40, '\0') + "a b ",
      std::string(40, '\r'),
      "abc\x1A" + std::string(60, '\0'),      // no warning: the NUL bytes come after the Ctrl-Z
      std::string(24, 'x') + "\x1A" "after",  // Ctrl-Z just past a border of 8
      std::string(23, 'x') + "\x1A",           // the last byte of a share of 8
  };
  std::uint64_t state = 5;
  for (int f = 0; f < 40; ++f) {  // random bytes, the special ones common
    std::string bytes;
    const int n = 1 + f * 7;
    for (int i = 0; i < n; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const char kinds[] = {'a', ' ', '\r', '\0', 'b', '\n', 'c', '\r', '\0', 'd'};
      bytes += (state >> 60) == 0 && f % 3 == 0 ? '\x1A' : kinds[(state >> 33) % 10];
    }
    files.push_back(bytes);
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& bytes = files[f];
    const std::string path = WriteFile("shares", bytes);
    std::string want;
    bool nul = false;
    std::size_t i = 0;
    for (; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
      nul |= bytes[i] == '\0';
      if (bytes[i] != '\r' && bytes[i] != '\0') want += bytes[i];
    }
    for (const std::size_t share : {1, 2, 3, 8}) {
      for (const unsigned shares : {1u, 2u, 3u, 16u}) {
        for (const unsigned threads : {1u, 2u, 4u}) {
          const Read r = ReadInRounds(path, share, shares, threads);
          const std::string where = "file " + std::to_string(f) + ", shares of " + std::to_string(share) + " x " +
                                    std::to_string(shares) + " on " + std::to_string(threads) + " threads";
          EXPECT_TRUE(r.body == want) << where;
          EXPECT_EQ(nul, r.warned) << where;
          if (i == bytes.size()) {
            EXPECT_EQ(bytes.size(), r.given) << where;
          } else {  // read up to the end of the Ctrl-Z's share, no further
            EXPECT_GT(r.given, i) << where;
            EXPECT_LE(r.given, i + share) << where;
          }
        }
      }
    }
    std::remove(path.c_str());
  }
}
