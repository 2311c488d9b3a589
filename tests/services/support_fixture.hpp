// A support test's own folder of media, granted as the user's pick, a project document made
// by the editor with layers and media that link into it, and Python's zipfile as the reader.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/support.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "state/asset_store.hpp"
#include "utils/random.hpp"

namespace qv::testing {

inline void write_support_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline const std::string kSupportPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
inline const std::string kSupportWav = std::string("RIFF\x10\0\0\0WAVEfmt ", 16);

struct SupportFolder {
  std::filesystem::path root;
  SupportFolder() {
    root = std::filesystem::path(std::getenv("HOME")) / ("support-" + uuid_v4().substr(0, 8));
    std::filesystem::create_directories(root);
  }
  ~SupportFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// The run's own log folder holds a daily log for the collection to take.
inline void ensure_support_log() {
  const std::filesystem::path logs = log::resolve_log_dir();
  std::filesystem::create_directories(logs);
  bool any = false;
  for (const auto& e : std::filesystem::directory_iterator(logs))
    any = any || (e.path().filename().string().starts_with("quorvane.") && e.path().extension() == ".log");
  if (!any) write_support_file(logs / "quorvane.1999-12-31.log", "a day of logging\n");
}

// The zip's members as Python reads them: name, size, date and the text, one object each.
inline json::Value python_zip_members(const std::filesystem::path& zip) {
  const std::string cmd =
      "/usr/bin/python3 -c 'import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps([{\"name\":i.filename,\"size\":i.file_size,\"date\":list(i.date_time),"
      "\"deflated\":i.compress_type==zipfile.ZIP_DEFLATED,"
      "\"text\":z.read(i).decode(\"utf-8\",\"replace\")} for i in z.infolist()]))' '" +
      zip.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  auto v = json::parse(out);
  return v.ok() ? *v : json::Value(out);
}

}  // namespace qv::testing
