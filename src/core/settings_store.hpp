#pragma once
// The settings file: where it lives, how it is loaded at start-up and saved after each change.

#include <filesystem>
#include <mutex>
#include <string>

#include "core/config.hpp"
#include "core/result.hpp"

namespace brelqadin {

// The data directory, created (0700) if missing. Fails when a shared temp-folder fallback is not ours.
Result<std::filesystem::path> data_dir();
// data_dir()/config.json.
Result<std::filesystem::path> config_path();

// What start-up made of the settings path.
struct LoadedSettings {
  Config config;
  // Something was there but could not be used (not a regular file, unreadable, not a valid record): it
  // is kept aside before the first save replaces it.
  bool unusable = false;
};

// Never fails: any problem yields the all-default record, silently, and leaves the file untouched. Only
// a regular file is read, and opening never waits (a FIFO counts as unusable).
LoadedSettings load_settings(const Result<std::filesystem::path>& path);
inline Config load_config(const Result<std::filesystem::path>& path) { return load_settings(path).config; }
// Reads a settings file text; fails on anything but one record surrounded by JSON whitespace.
Result<Config> parse_config_text(std::string_view text);

// The file text: two-space indentation, no newline after the closing brace.
std::string config_file_text(const Config& c);

// Replaces config.json atomically and durably: the text goes to a file of its own in the same directory
// (0600, locked, without a name where the file system allows), is flushed, renamed over config.json, and
// the directory is flushed too.
Status save_config(const Config& c);

// Removes what saves killed part-way left in the data directory (their temporary copies may hold the
// tokens and the pre-shared key). Copies of saves still running, in any process, are left alone.
void remove_abandoned_saves(const Result<std::filesystem::path>& path);

// Moves an unusable settings file to "config.json.unreadable" (0600, replacing an older one) so that the
// next save cannot destroy it, and says on stderr (after `prefix`) where it went, never what it holds.
// Nothing there any more is fine; a failed move fails.
Status keep_unusable_settings(const std::filesystem::path& path, std::string_view prefix);

// Serialises every save so the file always equals the last record saved.
std::mutex& save_mutex();

// 12 lower-case hexadecimal characters from the OS's secure random source.
std::string new_pair_token();

// Applies the start-up fix-ups (not saved): empty token, empty listen address, port 0.
void apply_startup_fixups(Config& c);

// "Description (os error N)".
std::string os_error_text(int err);

}  // namespace brelqadin
