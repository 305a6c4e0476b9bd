/*
 * Builds the link file's text and its secret, and puts the file in place so that a reader sees
 * either the old content or the whole new one. The write opens the folder once, checks it through
 * that descriptor and then creates, renames and unlinks relative to it, so swapping the folder's
 * path in between does not redirect the later steps. No state is kept between calls.
 */
#include "desktop/audio/applink/src/applink_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/encoding.h"
#include "base/env.h"

namespace hv::applink {
namespace {

namespace fs = std::filesystem;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write() may take only part of the text, so the rest is offered again until none is left; an
// interrupted call is simply repeated.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string applink_file_text(const AppLinkFile& file) {
  // The secret goes in without JSON escaping, which holds for the hex digits of
  // applink_secret_new(); a quote or backslash in it would break the file.
  return R"({"port":)" + std::to_string(file.port) + R"(,"secret":")" + file.secret + R"(","v":1})";
}

std::string applink_secret_new(Random& random) {
  std::array<uint8_t, kAppLinkSecretLen / 2> bytes;
  random.fill(bytes);
  std::string secret = hex_encode(bytes);
  std::fill(bytes.begin(), bytes.end(), 0);
  return secret;
}

fs::path applink_file_path(const fs::path& data_dir) { return data_dir / kAppLinkFileName; }
fs::path applink_file_path() { return applink_file_path(app_data_dir()); }

Status<std::string> applink_file_write(const fs::path& data_dir, const AppLinkFile& file, Random& random) {
  std::error_code ec;
  if (!data_dir.parent_path().empty()) fs::create_directories(data_dir.parent_path(), ec);
  // A folder that exists already is no failure here; the checks on the opened descriptor decide
  // whether it will do.
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_text("cannot create the folder");

  Fd dir{::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) return errno_text("cannot open the folder");
  struct stat st;
  if (::fstat(dir.fd, &st) != 0) return errno_text("cannot read the folder");
  if (st.st_uid != ::geteuid()) return std::string("the folder belongs to another user");
  if ((st.st_mode & 0777) != 0700 && ::fchmod(dir.fd, 0700) != 0) return errno_text("cannot protect the folder");

  const std::string name = kAppLinkFileName;
  ::unlinkat(dir.fd, (name + ".tmp").c_str(), 0);  // a left-over, or a link planted in its place
  std::array<uint8_t, 8> unique;
  random.fill(unique);
  const std::string tmp = name + "." + hex_encode(unique) + ".tmp";
  Fd out{::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return errno_text("cannot create the temporary file");
  const std::string text = applink_file_text(file);
  // The data is synced before the rename, so that after a crash the final name does not stand for
  // content that was not yet on disk.
  const bool written = write_all(out.fd, text) && ::fsync(out.fd) == 0;
  const int close_rc = ::close(out.fd);
  out.fd = -1;
  if (!written || close_rc != 0 || ::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) {
    // The text is made before unlinkat(), which could overwrite errno.
    const std::string why = errno_text("cannot write");
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    return why;
  }
  ::fsync(dir.fd);
  return {};
}

void applink_file_remove(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(applink_file_path(data_dir), ec);
}

void applink_file_remove() { applink_file_remove(app_data_dir()); }

}  // namespace hv::applink
