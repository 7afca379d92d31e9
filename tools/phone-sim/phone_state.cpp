/*
 * Turns the phone's saved state into text and back, and keeps its list of paired PCs free of
 * duplicate pins. Loading reads the whole file and hands it to parse_state, which rebuilds the
 * list through remember. Saving runs format_state and writes the result to a second file that then
 * takes the place of the first. Failures come back as an empty optional or false, with the reason
 * in the caller's error string.
 */
#include "phone_state.h"

#include "shared/hex.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace olvo::phone {

namespace {

constexpr std::string_view kFirstLine = "olvo-phone-sim state 1";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit fills the upper four bits: "a7" gives 10 << 4 | 7 = 167.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

// The pointer leads into pcs, so a later remember or forget can leave it dangling. Use it before
// changing the list.
const PairedPc* PhoneState::find(const KeyPin& pin) const {
  const auto it = std::find_if(pcs.begin(), pcs.end(), [&](const PairedPc& pc) { return pc.pin == pin; });
  return it == pcs.end() ? nullptr : &*it;
}

void PhoneState::remember(const KeyPin& pin, std::string_view name) {
  for (PairedPc& pc : pcs) {
    if (pc.pin == pin) {
      pc.name = name;
      return;
    }
  }
  pcs.push_back({pin, std::string(name)});
}

// Returns whether a PC was removed, judged by the change in size, so callers can skip saving when
// the pin was unknown.
bool PhoneState::forget(const KeyPin& pin) {
  const auto size = pcs.size();
  pcs.erase(std::remove_if(pcs.begin(), pcs.end(), [&](const PairedPc& pc) { return pc.pin == pin; }),
            pcs.end());
  return pcs.size() != size;
}

std::optional<PhoneState> parse_state(std::string_view text, std::string& error) {
  PhoneState state;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a final newline, end is npos and substr takes all that is left, so an unterminated
    // last line still counts.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    const auto fail = [&](const char* what) {
      error = "state line " + std::to_string(line_number) + ": " + what;
      return std::nullopt;
    };
    if (line_number == 1) {
      if (line != kFirstLine) return fail("not a phone-sim state file");
      continue;
    }
    // Blank lines are skipped only after the first line, and they still count towards the line
    // number in errors.
    if (line.empty()) continue;
    if (line.substr(0, 4) == "key ") {
      auto key = from_hex(line.substr(4));
      if (!key || key->empty()) return fail("bad key");
      state.private_key = std::move(*key);
    } else if (line.substr(0, 3) == "pc ") {
      // The pin fills columns 3 to 66, a space stands at 67 and the name starts at 68. A line of
      // exactly 67 characters is a PC without a name.
      const auto pin = from_hex(line.substr(3, 64));
      if (!pin || pin->size() != 32 || (line.size() > 67 && line[67] != ' ')) return fail("bad PC key pin");
      KeyPin key_pin{};
      std::copy(pin->begin(), pin->end(), key_pin.begin());
      // Going through remember means a pin listed twice gives one entry, with the later name.
      state.remember(key_pin, line.size() > 68 ? line.substr(68) : std::string_view{});
    } else {
      return fail("unknown record");
    }
  }
  if (line_number == 0) {
    error = "empty state file";
    return std::nullopt;
  }
  return state;
}

std::string format_state(const PhoneState& state) {
  std::string text(kFirstLine);
  text += '\n';
  // The key line is left out when there is no key, because parse_state refuses an empty one.
  if (!state.private_key.empty()) text += "key " + to_hex_narrow(state.private_key) + "\n";
  for (const PairedPc& pc : state.pcs) text += "pc " + to_hex_narrow(pc.pin) + " " + pc.name + "\n";
  return text;
}

std::optional<PhoneState> load_state_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file counts as a fresh start. Any other open error must fail, or the caller
    // would make a new key and lose the old identity.
    if (errno == ENOENT) return PhoneState{};
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto state = parse_state(text, error);
  if (!state) error = path + ": " + error;
  return state;
}

bool save_state_file(const std::string& path, const PhoneState& state, std::string& error) {
  const std::string temp = path + ".new";
  const std::string text = format_state(state);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      error = "cannot write " + temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The order matters: the data must be on disk before the rename makes it the state file, so an
  // interruption leaves the old contents or the new ones, not a part.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace olvo::phone
