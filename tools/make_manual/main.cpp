// kestran-make-manual IN OUT [ANCHORS]: turns the manual's source (UTF-8 text with
// LF line ends, as it is kept in the repository) into manual.doc as the viewer and
// the printer read it: one code page 437 byte per character and CR LF after every
// line. A character that code page 437 cannot hold, a control character or a
// broken UTF-8 sequence stops the build with its line and column, instead of
// reaching the screen as a stray "?"; OUT is then left as it was.
//
// A line that ends in " {anchor NAME}" is a help passage's first line: the marker
// is left out of manual.doc, and ANCHORS, a C++ header, names the line's number
// (from 0) as `NAME`, so the screens that open the manual there and the manual
// itself can never disagree. The header is rewritten only when it changes, so
// editing the manual elsewhere rebuilds nothing.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kLineFeed = '\n';
constexpr std::string_view kLineEnd = "\r\n";
constexpr char32_t kFirstPrintable = 0x20;
constexpr char32_t kDelete = 0x7F;
constexpr std::size_t kMostErrorsShown = 20;
constexpr std::string_view kAnchorStart = " {anchor ";
constexpr char kAnchorEnd = '}';

// A help passage's first line, as the marker in the source names it.
struct Anchor {
  std::string name;
  std::size_t line = 0;  // from 0, as the viewer counts
  std::string text;      // the line itself, without the marker
};

// One character of the source: its code point and the bytes that spell it.
struct SourceCharacter {
  char32_t code_point = 0;
  std::string_view bytes;
};

// The UTF-8 character that starts text, or nothing when the bytes there are not
// well-formed UTF-8 (a stray continuation byte, a cut sequence, an overlong form
// or a surrogate).
std::optional<SourceCharacter> next_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) return SourceCharacter{lead, text.substr(0, 1)};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto follower = static_cast<unsigned char>(text[k]);
    if ((follower & 0xC0u) != 0x80u) return std::nullopt;
    code_point = (code_point << 6) | (follower & 0x3Fu);
  }
  if (code_point < smallest || code_point > 0x10FFFF) return std::nullopt;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
  return SourceCharacter{code_point, text.substr(0, length)};
}

std::string code_point_name(char32_t code_point) {
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "U+%04X", static_cast<unsigned>(code_point));
  return name.data();
}

// Converts one source line (without its LF) and appends it with CR LF to out;
// every fault goes to errors as "IN:line:column: what".
void convert_line(std::string_view line, std::size_t line_number, const std::string& source_name,
                  std::string& out, std::vector<std::string>& errors) {
  std::size_t column = 1;
  while (!line.empty()) {
    const auto where =
        source_name + ":" + std::to_string(line_number) + ":" + std::to_string(column) + ": ";
    const std::optional<SourceCharacter> character = next_character(line);
    if (!character) {
      errors.push_back(where + "not well-formed UTF-8");
      line.remove_prefix(1);
    } else {
      const char32_t code_point = character->code_point;
      if (code_point < kFirstPrintable || code_point == kDelete) {
        errors.push_back(where + "control character " + code_point_name(code_point) +
                         " (only LF line ends belong in the source; no CR, no TAB)");
      } else {
        // cp437_from_utf8 writes "?" for a character it cannot map; the only "?"
        // allowed in the result is one that stood in the source.
        const std::string converted = kestran::cp437_from_utf8(character->bytes);
        if (converted == "?" && code_point != U'?') {
          errors.push_back(where + code_point_name(code_point) + " \"" +
                           std::string(character->bytes) + "\" has no code page 437 form");
        } else {
          out += converted;
        }
      }
      line.remove_prefix(character->bytes.size());
    }
    ++column;
  }
  out += kLineEnd;
}

bool is_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())) != 0) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// Takes the anchor marker off the end of the line, if it has one, into anchors.
std::string_view take_anchor(std::string_view line, std::size_t line_number,
                             const std::string& source_name, std::vector<Anchor>& anchors,
                             std::vector<std::string>& errors) {
  if (line.empty() || line.back() != kAnchorEnd) return line;
  const std::size_t start = line.rfind(kAnchorStart);
  if (start == std::string_view::npos) return line;
  const std::string_view name =
      line.substr(start + kAnchorStart.size(), line.size() - 1 - start - kAnchorStart.size());
  const std::string where = source_name + ":" + std::to_string(line_number) + ": ";
  const std::string_view text = line.substr(0, start);
  if (!is_identifier(name)) {
    errors.push_back(where + "the anchor name \"" + std::string(name) + "\" is not a C++ name");
  } else if (std::any_of(anchors.begin(), anchors.end(),
                         [&](const Anchor& anchor) { return anchor.name == name; })) {
    errors.push_back(where + "the anchor " + std::string(name) + " stands twice");
  } else {
    anchors.push_back({std::string(name), line_number - 1, kestran::cp437_from_utf8(text)});
  }
  return text;
}

// The bytes as the inside of a C++ string literal: bytes past ASCII as three-digit
// octal escapes, which no following character can lengthen.
std::string literal_text(std::string_view bytes) {
  constexpr unsigned char kFirstNonAscii = 0x80;
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstNonAscii) {
      std::array<char, 8> escape{};
      std::snprintf(escape.data(), escape.size(), "\\%03o", static_cast<unsigned>(byte));
      text += escape.data();
      continue;
    }
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text;
}

// The header that names the anchors' lines, and lists them for the manual's tests.
std::string anchors_header(const std::vector<Anchor>& anchors) {
  std::string text =
      "// Made by kestran-make-manual from docs/manual.txt: the first lines (from 0) of\n"
      "// the manual's help passages. Edit the anchors in the manual, not this file.\n"
      "#pragma once\n\n"
      "#include <string_view>\n\n"
      "namespace kestran {\n\n";
  for (const Anchor& anchor : anchors) {
    text += "inline constexpr int " + anchor.name + " = " + std::to_string(anchor.line) + ";\n";
  }
  text +=
      "\nstruct ManualAnchor {\n"
      "  std::string_view name;\n"
      "  int line;\n"
      "  std::string_view text;  // the line as manual.doc holds it\n"
      "};\n\n"
      "inline constexpr ManualAnchor kManualAnchors[] = {\n";
  for (const Anchor& anchor : anchors) {
    text += "    {\"" + anchor.name + "\", " + anchor.name + ", \"" + literal_text(anchor.text) +
            "\"},\n";
  }
  text += "};\n\n}  // namespace kestran\n";
  return text;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

// Writes the whole text under a scratch name and renames it over path, so that a
// failed build never leaves half a manual behind.
bool write_whole_file(const std::string& path, const std::string& text) {
  const std::string scratch = path + ".new";
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::filesystem::remove(scratch);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(scratch, path, error);
  if (error) {
    std::filesystem::remove(scratch, error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: kestran-make-manual IN OUT [ANCHORS]\n";
    return kExitUsage;
  }
  const std::string source_name = argv[1];
  const std::string target_name = argv[2];
  const std::string anchors_name = argc == 4 ? argv[3] : "";
  const std::optional<std::string> source = read_whole_file(source_name);
  if (!source) {
    std::cerr << "kestran-make-manual: cannot read " << source_name << "\n";
    return kExitFailure;
  }

  std::string manual;
  manual.reserve(source->size() + source->size() / 16);
  std::vector<std::string> errors;
  std::vector<Anchor> anchors;
  std::string_view rest = *source;
  std::size_t line_number = 1;
  while (!rest.empty()) {
    const std::size_t end = rest.find(kLineFeed);
    const std::string_view line =
        take_anchor(rest.substr(0, end), line_number, source_name, anchors, errors);
    convert_line(line, line_number, source_name, manual, errors);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++line_number;
  }

  if (!errors.empty()) {
    for (std::size_t i = 0; i < errors.size() && i < kMostErrorsShown; ++i) {
      std::cerr << errors[i] << "\n";
    }
    if (errors.size() > kMostErrorsShown) {
      std::cerr << "... and " << errors.size() - kMostErrorsShown << " more\n";
    }
    std::cerr << "kestran-make-manual: " << target_name << " not written\n";
    return kExitFailure;
  }
  if (!write_whole_file(target_name, manual)) {
    std::cerr << "kestran-make-manual: cannot write " << target_name << "\n";
    return kExitFailure;
  }
  if (!anchors_name.empty()) {
    const std::string header = anchors_header(anchors);
    if (read_whole_file(anchors_name) != header && !write_whole_file(anchors_name, header)) {
      std::cerr << "kestran-make-manual: cannot write " << anchors_name << "\n";
      return kExitFailure;
    }
  }
  return kExitSuccess;
}
