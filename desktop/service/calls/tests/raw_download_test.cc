/*
 * Checks downloads of raw bytes, into memory and into a file, against scripted replies. Both take
 * a byte limit, and going over it is a network error, not a shortened result. The file variant
 * also reports progress through a shared counter and a callback, and stops when a cancel flag is
 * set.
 */
#include "desktop/service/calls/raw_download.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "testing/service_fixture/service_fixture.h"
#include "testing/temp_dir.h"

namespace hv::service {
namespace {

using hv::testing::ScriptedReply;

class RawDownloadTest : public testing::ServiceTest {};

TEST_F(RawDownloadTest, PathsLimitsAndStatuses) {
  // A path must start with a slash and contain neither ".." nor a double slash, not even after the
  // question mark. The request count below proves that these are refused locally.
  for (const char* bad : {"", "files/a", "/a/../b", "/a//b", "/a?x=//y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(api_get_raw(*client_, bad, 10).error(), ApiError::unexpected("path"));
  }
  EXPECT_EQ(service_->requests().size(), 0u);
  service_->reply("GET", "/f", {200, "0123456789", "application/octet-stream"});
  EXPECT_EQ(*api_get_raw(*client_, "/f", 10), Bytes(as_bytes("0123456789").begin(), as_bytes("0123456789").end()));
  EXPECT_EQ(api_get_raw(*client_, "/f", 9).error().kind, ApiError::Kind::kNetwork);
  EXPECT_EQ(api_update_download(*client_, "/f", 10)->size(), 10u);
  // The update download goes out without a token and without a cache header.
  EXPECT_FALSE(service_->requests().back().has_header("authorization"));
  EXPECT_FALSE(service_->requests().back().has_header("cache-control"));
  // A 204 is an error, not an empty download.
  service_->reply("GET", "/none", {204, ""});
  EXPECT_EQ(api_get_raw(*client_, "/none", 10).error(), ApiError::answered(204));
}

TEST_F(RawDownloadTest, ToFileWithProgressAndCancel) {
  hv::testing::TempDir dir;
  const auto target = dir.path() / "pack.onnx";
  // 9 MiB and 5 bytes is 9437189 bytes. The counter starts from the 1000000 given in progress, so
  // it must end at 10437189.
  const std::string body(9 * 1024 * 1024 + 5, 'p');
  service_->reply("GET", "/pack", {200, body, "application/octet-stream"});
  std::atomic<uint64_t> done{0};
  std::vector<nlohmann::json> events;
  DownloadProgress progress{&done, 1000000, 30000000, [&](const nlohmann::json& j) { events.push_back(j); }};
  std::atomic<bool> cancel{false};
  auto n = api_download_to_file(*client_, "/pack", target, body.size(), cancel, progress);
  ASSERT_TRUE(n) << api_error_display(n.error(), testing::kDomain);
  EXPECT_EQ(*n, body.size());
  EXPECT_EQ(done.load(), 1000000 + body.size());
  EXPECT_EQ(read_file(target, body.size())->size(), body.size());
  ASSERT_FALSE(events.empty());
  // Megabytes are decimal here: 30000000 bytes are reported as 30, where units of 1048576 would
  // give about 28.6.
  EXPECT_EQ(events.front()["total_mb"], 30);

  // Over the limit, cancelled at once, and a 404 that leaves the target alone.
  EXPECT_EQ(api_download_to_file(*client_, "/pack", target, body.size() - 1, cancel, progress).error().kind,
            ApiError::Kind::kNetwork);
  cancel = true;
  EXPECT_EQ(api_download_to_file(*client_, "/pack", target, body.size(), cancel, progress).error(),
            ApiError::unexpected("cancelled"));
  EXPECT_EQ(read_file(target, 10)->size(), 0u);  // created empty
  // The flag is cleared so that the 404 decides the outcome and not the cancellation.
  cancel = false;
  const auto untouched = dir.path() / "untouched";
  service_->reply("GET", "/missing", {404, "{}"});
  EXPECT_EQ(api_download_to_file(*client_, "/missing", untouched, 10, cancel, progress).error(), ApiError::answered(404));
  EXPECT_FALSE(std::filesystem::exists(untouched));
}

}  // namespace
}  // namespace hv::service
