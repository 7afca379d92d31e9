#pragma once
// Where the feeder's text goes: console lines, event lines and the CSV file. One write() is one whole piece
// of text handed to the system in one call, so lines written by different threads never mix, and event lines
// reach olvo-helper's pipe exactly as built (no line-end translation).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace olvo::feeder {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view text) = 0;
};

// The process's standard output and standard error, written unbuffered. Never destroyed: threads left behind
// may still print while the process exits.
OutputSink& standard_output();
OutputSink& standard_error();

// A file created or truncated for writing, written in binary (what is written is what lands in the file) and
// buffered; null when it cannot be opened.
std::unique_ptr<OutputSink> open_file_sink(const std::filesystem::path& path);

// Console streams as components are handed them.
struct Console {
  OutputSink* out = &standard_output();
  OutputSink* err = &standard_error();
};

// Text from outside the program (names from the phone or the network, driver texts) made safe for one console
// line: control characters (C0, DEL, C1) become U+FFFD, so such a text can neither end the line nor start one
// that looks like an event.
std::string printable(std::string_view utf8);
std::string printable(std::wstring_view utf16);

}  // namespace olvo::feeder
