// Archives made by hand for the reader's tests, and the private temporary folder's contents.
#pragma once

#include <zip.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/project_files.hpp"
#include "utils/bytes.hpp"

namespace qv::testing {

struct RawEntry {
  std::string name;
  Bytes data;
  bool deflate = false;
  std::uint32_t unix_mode = 0100644;
};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs a Python program (written to a file beside the first argument's folder) and answers what
// it printed; a failing program fails the test.
std::string run_python(const std::string& program, const std::string& args);

// A zip with exactly these entries, written by libzip with its defaults.
inline Bytes make_zip(const std::vector<RawEntry>& entries) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &e);
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &e);
  for (const auto& entry : entries) {
    zip_source_t* s = zip_source_buffer(z, entry.data.data(), entry.data.size(), 0);
    zip_int64_t i = zip_file_add(z, entry.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, zip_uint64_t(i), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16);
  }
  zip_close(z);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  Bytes out(std::size_t(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

// Every file below the private temporary folder.
inline std::set<std::string> temp_folder_listing() {
  std::set<std::string> out;
  auto folder = commands::project_temp_folder();
  if (!folder.ok()) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(*folder))
    if (!e.is_directory()) out.insert(e.path().string());
  return out;
}

}  // namespace qv::testing
