#pragma once
// The open-file and save-file dialogs as the page asks for them: the options read from the page's call,
// where the dialog starts for a suggested path, and the answer made of the operator's choice. Every value
// comes from the page and is only shown in the dialog: the shell opens, reads and writes no file for it.

#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/result.hpp"

namespace brelqadin {

// One entry of the dialog's file-type list: a name shown as given and the extensions it lets through.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" lets every file through
};

struct FileDialogOptions {
  std::string title;  // empty: the shell's own
  std::vector<FileFilter> filters;
  std::string default_path;  // a suggestion for where the dialog starts; may be empty
  bool multiple = false;     // open only: the operator may choose several files
};

// Reads {title, filters: [{name, extensions}], defaultPath, multiple} by the rules of command arguments;
// `multiple` is read only for an open dialog. Errors are the shell's refusal texts.
Result<FileDialogOptions> read_file_dialog_options(const Invocation& args, bool open);

// Where a dialog starts: a folder and, for a save dialog, a suggested file name; either may be empty.
struct DialogStart {
  std::string folder;
  std::string name;
};

// An absolute path names a folder (when it ends in "/" or is a directory) or a file in its parent folder;
// a relative path gives only its last part as a file name.
DialogStart dialog_start(std::string_view default_path);

// The name pattern of an extension: "*.json" for "json", "*" for "*".
std::string filter_pattern(std::string_view extension);

// The page's answer for the operator's choice: null when nothing was chosen, else the path (a list of
// paths for a multiple open). A path that is not UTF-8 text cannot reach the page: an error names it.
Answer chosen_paths_answer(const std::vector<std::string>& paths, bool multiple);

}  // namespace brelqadin
