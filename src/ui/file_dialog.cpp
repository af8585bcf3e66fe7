/*
 * Checks the file-dialog arguments the page sends and turns the operator's choice back into an
 * answer. read_file_dialog_options reads each optional field through a checking reader, so a bad
 * extension or a path with control characters becomes a refusal. dialog_start splits a suggested
 * path into a starting folder and a file name. chosen_paths_answer quotes the chosen paths as JSON
 * and refuses any path that is not UTF-8.
 */
#include "ui/file_dialog.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/utf8.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace brelqadin {
namespace {

constexpr std::string_view kExtensionExpected =
    "an extension without a dot or \"/\", such as \"json\", or \"*\"";
constexpr std::string_view kPathExpected = "a path without control characters";

// Control characters are the bytes below 0x20 plus 0x7f. Bytes 0x80 and above pass, so multi-byte
// UTF-8 text is accepted.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

json::ReadError read_extension(const json::Node& n, std::string& out) {
  if (auto e = json::read_string(n, out)) return e;
  // A dot would make a pattern that lets nothing through; a "/" can never be part of a file name.
  if (out.empty() || out.front() == '.' || out.find('/') != std::string::npos || has_control(out))
    return json::invalid_value(n, kExtensionExpected);
  return std::nullopt;
}

json::ReadError read_filter(const json::Node& n, FileFilter& out) {
  const json::FieldSpec fields[] = {
      {"name", json::Presence::required, [&](const json::Node& v) { return json::read_string(v, out.name); }},
      {"extensions", json::Presence::required,
       [&](const json::Node& v) { return json::read_list(v, out.extensions, read_extension); }},
  };
  return json::read_record(n, "struct DialogFilter", fields);
}

json::ReadError read_filters(const json::Node& n, std::vector<FileFilter>& out) {
  return json::read_list(n, out, read_filter);
}

json::ReadError read_path(const json::Node& n, std::string& out) {
  if (auto e = json::read_string(n, out)) return e;
  if (has_control(out)) return json::invalid_value(n, kPathExpected);
  return std::nullopt;
}

// The last part of a path, or empty when it names no file ("", ".", "..").
std::string file_part(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // A path with no slash is its own last part, so "a.json" gives "a.json", while "/tmp/.." gives
  // empty.
  return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

Result<FileDialogOptions> read_file_dialog_options(const Invocation& args, bool open) {
  FileDialogOptions o;
  auto title = args.optional<std::string>("title", json::read_string);
  if (!title) return fail(title.error());
  // An absent field gives an empty optional, and value_or supplies the empty default. A field that
  // is present but invalid has already returned its error above.
  o.title = title->value_or(std::string());
  auto filters = args.optional<std::vector<FileFilter>>("filters", read_filters);
  if (!filters) return fail(filters.error());
  o.filters = filters->value_or(std::vector<FileFilter>());
  auto path = args.optional<std::string>("defaultPath", read_path);
  if (!path) return fail(path.error());
  o.default_path = path->value_or(std::string());
  // For a save dialog `multiple` is never read, so any value the page sends for it is ignored and
  // the field stays false.
  if (open) {
    auto multiple = args.optional<bool>("multiple", json::read_bool);
    if (!multiple) return fail(multiple.error());
    o.multiple = multiple->value_or(false);
  }
  return o;
}

DialogStart dialog_start(std::string_view default_path) {
  DialogStart start;
  if (default_path.empty()) return start;
  if (default_path.front() != '/') {
    // Relative to the program's working folder, which means nothing to the operator: the name only.
    start.name = file_part(default_path);
    return start;
  }
  std::error_code ec;
  // is_directory reports failure through ec instead of throwing, so a missing or unreadable path
  // is treated as a file path.
  if (default_path.back() == '/' || std::filesystem::is_directory(std::filesystem::path(default_path), ec)) {
    // Trailing slashes are then trimmed but a lone "/" is kept, so "/home/u//" becomes "/home/u".
    start.folder = std::string(default_path);
    while (start.folder.size() > 1 && start.folder.back() == '/') start.folder.pop_back();
    return start;
  }
  const auto slash = default_path.rfind('/');
  // A file directly under the root, such as "/a.json", has its slash at 0, so the folder is "/"
  // rather than empty. "/home/u/a.json" gives folder "/home/u" and name "a.json".
  start.folder = slash == 0 ? std::string("/") : std::string(default_path.substr(0, slash));
  start.name = file_part(default_path);
  return start;
}

std::string filter_pattern(std::string_view extension) {
  return extension == "*" ? std::string("*") : "*." + std::string(extension);
}

Answer chosen_paths_answer(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return answer_null();
  std::string list;
  for (const auto& p : paths) {
    // A path that comes back altered from utf8_lossy is taken as not UTF-8. The error quotes the
    // lossy form so the message itself is text.
    if (utf8_lossy(p) != p)
      return answer_error("the chosen path " + utf8_lossy(p) + " is not UTF-8 text and cannot be passed on");
    if (!list.empty()) list += ',';
    list += json::quoted(p);
  }
  // Without multiple, only the first path is answered, as a bare string. With it, the comma-joined
  // list becomes an array, such as ["/a","/b"].
  return answer_json(multiple ? "[" + list + "]" : json::quoted(paths.front()));
}

}  // namespace brelqadin
