// The program flow both programs share: the command line, loading, one text
// written to the output file, the banner. Messages for the user go to the
// standard output, system errors to the error stream; with "-" as the
// output file the text goes to the standard output and the messages to the
// error stream.
//
// Exit status: 0 when a text was written, and for "-h", "--help" and
// "--version"; 1 for every run that writes no text.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/load.h"
#include "common/model.h"

// Regeneration for the line minimum stops after this many texts in all.
inline constexpr int kMaxAttempts = 10000;

int RunMain(int argc, char** argv);

// Seconds a run waits for the output file's lock when GABBLOR_LOCK_WAIT is
// not set.
inline constexpr std::uint32_t kDefaultLockWait = 60;

// Reads GABBLOR_LOCK_WAIT, the seconds a run waits for another process's
// lock on the output file (kDefaultLockWait when not set). False, with *bad
// set to the value, when it is not a whole number from 0 to 4294967295.
bool ReadLockWait(const char** bad);

// The help: the four texts of -h, then, for --help, the environment's lines.
void PrintHelp(bool environment = false);
void PrintBanner();

// The value of the leading decimal digits of word, at most 2147483647.
int ParseLineCount(const char* word);

// The line-feed bytes of text.
std::size_t LineFeeds(std::string_view text);

// True when text holds at least numlines line-feed bytes.
bool LineNumberCheck(std::string_view text, int numlines);

enum class Regeneration { kMet, kImpossible, kGaveUp };

// Replaces text, which falls short of numlines line feeds, by the first text
// of the running random sequence that has them. Says so on the standard
// output and gives up at once when no text can have them, or after
// kMaxAttempts texts in all.
Regeneration MeetLineMinimum(const Model& model, int numlines, std::string& text);

enum class Output {
  kWritten,
  kNotWritten,
  kOpenFailed,
  kIsAnInput,  // the output file is one of `inputs` (reported): left as it is
  kLocked,     // another process held the file locked too long (reported): left as it is
};

// True, reported on the error stream, when st (the output file's) is a
// regular file that is one of `inputs`: writing it would destroy the corpus.
// Other kinds of file (a terminal, a FIFO, a device) are not compared.
bool OutputIsAnInput(const char* outpath, const struct stat& st, const std::vector<InputId>& inputs);

// Opens outpath (created 0644 if missing), generates a text, regenerates it
// for the line minimum, and replaces the file's bytes by the text. The file
// is untouched unless a text is written; when writing fails midway it holds
// the part of the text written before the failure. files_read (input files
// read to their end) says why, when no text can be made. The file opened is
// compared with `inputs` once more before it is cut: its name may lead
// elsewhere than when the run began.
// With more than one thread (the build's), a file sure to get a text is
// readied on a pool worker while the text is drawn.
Output DoOutput(const char* outpath, const Model& model, int numlines, unsigned files_read,
                const std::vector<InputId>& inputs, unsigned threads = 1);
