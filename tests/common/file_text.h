// Whole files as text for the tests: read back what the library wrote, write fixtures.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace korvex_test {

// Every byte of the file at path; empty when it does not open.
inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes text as the whole file at path.
inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace korvex_test
