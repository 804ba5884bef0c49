// The text of a POSIX path, for the back-ends whose paths are such (Linux,
// the page's folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dotra::platform {

// An absolute path with "." and ".." resolved textually, and empty parts
// (doubled slashes) dropped: "/a/./b/../c" gives "/a/c"; links are not
// looked at.
inline std::string normalise(const std::string& absolute) {
  std::vector<std::string_view> parts;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

// The name made absolute against the directory (when it is not absolute
// already), "." and ".." resolved.
inline std::string absolute_path(std::string_view directory, std::string_view name) {
  std::string joined;
  if (name.empty() || name.front() != '/') {
    joined = directory;
    joined += '/';
  }
  joined.append(name);
  return normalise(joined);
}

}  // namespace dotra::platform
