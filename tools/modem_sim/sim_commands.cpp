// The control language's parser. Pure: the random source for noise is passed in,
// so a seed gives the same noise every run.
#include "tools/modem_sim/sim_commands.h"

#include <cctype>
#include <charconv>

#include "tools/modem_sim/hayes_modem.h"

namespace kestran::modem_sim {
namespace {

constexpr std::string_view kRing = "RING";
constexpr std::string_view kLineEnd = "\r\n";
// Enough for any test or benchmark; a typing slip of extra digits is refused.
constexpr std::int64_t kMostBytes = 1 << 24;
// 86,400,000 ms, one day; it bounds both "sleep" and "wait-cid".
constexpr std::int64_t kLongestSleepMs = 24LL * 60 * 60 * 1000;
constexpr int kLongLineAlphabet = 26;
constexpr int kByteValues = 256;

Action failure(std::string text) {
  return {Action::Kind::kError, std::move(text), 0};
}

Action send(std::string bytes) {
  return {Action::Kind::kSend, std::move(bytes), 0};
}

// A count or a duration: digits only, at most `most`.
bool parse_count(std::string_view text, std::int64_t most, std::int64_t& value) {
  if (text.empty()) {
    return false;
  }
  // from_chars stops at the first character that isn't a digit, so "12x" parses as 12 and is
  // refused only because `rest` falls short of the end. It also takes a leading minus, hence the
  // `value >= 0` test. A number too large for 64 bits comes back as an error.
  const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && rest == text.data() + text.size() && value >= 0 && value <= most;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 can have.
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') {
    return lower - 'a' + 10;
  }
  return -1;
}

// Splits at the first '=' only, so later ones stay in the value: "A=B=C" becomes "A = B=C".
std::string field_line(const std::string& field) {
  const std::size_t equals = field.find('=');
  if (equals == std::string::npos) {
    return field;  // a line of its own, as written
  }
  return field.substr(0, equals) + " = " + field.substr(equals + 1);
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` so that a pair of quotes with nothing between them still yields an
  // empty word.
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      // A quote may open in the middle of a word: NAME="A B" gives the single word NAME=A B. One
      // left open runs to the end of the text.
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) {
        words.push_back(word);
      }
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) {
    words.push_back(word);
  }
  return words;
}

std::string decode_escapes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    if (next == 'r' || next == 'n' || next == 't' || next == '\\') {
      bytes.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
      ++i;
    } else if (next == 'x' && i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 &&
               hex_digit(text[i + 3]) >= 0) {
      // Both digits are known to be valid here: \x41 gives 4 * 16 + 1 = 65, 'A'. Adding 3, with
      // the loop's own step, passes all four characters.
      bytes.push_back(static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3])));
      i += 3;
    } else {
      // Only the backslash is stored; the character after it is handled on the next round, so \q
      // comes out unchanged.
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

std::string call_bytes(const std::vector<std::string>& fields, bool final_ring) {
  std::string bytes = result_code(kRing);
  bytes.append(kLineEnd);
  for (const std::string& field : fields) {
    bytes += field_line(field);
    bytes.append(kLineEnd);
  }
  if (final_ring) bytes += result_code(kRing);
  return bytes;
}

Action parse_command(std::string_view line, std::mt19937& random) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == '#') {
    return {};
  }
  line.remove_prefix(start);

  const std::size_t verb_end = line.find_first_of(" \t");
  std::string verb(line.substr(0, verb_end));
  for (char& c : verb) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest;
  if (verb_end != std::string_view::npos) {
    rest = line.substr(verb_end + 1);
    const std::size_t text_start = rest.find_first_not_of(" \t");
    rest = text_start == std::string_view::npos ? std::string_view() : rest.substr(text_start);
  }
  std::int64_t count = 0;

  if (verb == "call") {
    return send(call_bytes(split_words(rest)));
  }
  if (verb == "ringing") {
    return {Action::Kind::kRinging, call_bytes(split_words(rest), false), 0};
  }
  if (verb == "ring") {
    return send(result_code(kRing));
  }
  if (verb == "rings") {
    if (!parse_count(rest, kMostBytes, count)) {
      return failure("rings needs a count");
    }
    std::string bytes;
    for (std::int64_t i = 0; i < count; ++i) {
      bytes += result_code(kRing);
    }
    return send(bytes);
  }
  // "raw" and "send" keep their text as typed (leading blanks after one separator too).
  if (verb == "raw" || verb == "send") {
    const std::string_view text =
        verb_end == std::string_view::npos ? std::string_view() : line.substr(verb_end + 1);
    std::string bytes = decode_escapes(text);
    if (verb == "raw") {
      bytes.append(kLineEnd);
    }
    return send(bytes);
  }
  if (verb == "noise") {
    if (!parse_count(rest, kMostBytes, count)) {
      return failure("noise needs a count");
    }
    std::uniform_int_distribution<int> byte(0, kByteValues - 1);
    std::string bytes;
    for (std::int64_t i = 0; i < count; ++i) {
      bytes.push_back(static_cast<char>(byte(random)));
    }
    return send(bytes);
  }
  if (verb == "long") {
    if (!parse_count(rest, kMostBytes, count)) {
      return failure("long needs a length");
    }
    std::string bytes;
    for (std::int64_t i = 0; i < count; ++i) {
      bytes.push_back(static_cast<char>('A' + i % kLongLineAlphabet));
    }
    bytes.append(kLineEnd);
    return send(bytes);
  }
  if (verb == "sleep") {
    if (!parse_count(rest, kLongestSleepMs, count)) {
      return failure("sleep needs milliseconds");
    }
    return {Action::Kind::kSleep, {}, count};
  }
  if (verb == "wait-cid") {
    if (!rest.empty() && !parse_count(rest, kLongestSleepMs, count)) {
      return failure("wait-cid takes milliseconds or nothing");
    }
    return {Action::Kind::kWaitForCallerId, {}, rest.empty() ? 0 : count};
  }
  if (verb == "quit") {
    return {Action::Kind::kQuit, {}, 0};
  }
  return failure("unknown command '" + verb + "'");
}

}  // namespace kestran::modem_sim
