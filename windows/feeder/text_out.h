#pragma once
// Console lines of the feeder's media side: each line is written whole and flushed at once, because olvo-helper
// reads the feeder's output through a pipe.
#include <string>
#include <string_view>

namespace olvo::feeder {

void print_stdout(std::string_view line);
void print_stderr(std::string_view line);
std::string utf8(std::wstring_view text);

}  // namespace olvo::feeder
