// Splits a byte stream into lines at line feeds, keeping at most a cap of
// bytes of each line: the rest of a longer line is read and thrown away, so a
// huge line costs no memory. [main]
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hv::vt {

class LineReader {
 public:
  // `read` fills up to n bytes and returns how many; 0 at the end or on failure.
  using ReadFn = std::function<size_t(char* buf, size_t n)>;
  LineReader(ReadFn read, size_t cap) : read_(std::move(read)), cap_(cap), buf_(64 * 1024) {}

  enum class Kind { kLine, kTooLong, kEnd };
  // The next line (without its line feed). A last line without a line feed
  // still counts; kEnd when nothing is left.
  Kind next(std::string& line);

 private:
  bool fill();
  ReadFn read_;
  size_t cap_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

}  // namespace hv::vt
