// The chat commands that call the service: chat_list, chat_send,
// chat_upload_start, chat_upload_chunk and chat_file_delete. Each takes App,
// decodes its arguments (the chunk its "x-fid" and "x-offset" headers and
// raw body, checked before anything runs) and runs its body under
// run_blocking with its label and limit:
//
//   chat_list          "Loading chat"          20 s
//   chat_send          "Sending"               20 s
//   chat_upload_start  "Starting the upload"   30 s
//   chat_upload_chunk  "Uploading"            180 s
//   chat_file_delete   "Removing the file"     20 s
//
// [main]: the entries decode and return; the bodies run on their own threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/core/request.h"

namespace hv::commands {

struct ChunkHeaders {
  std::string fid;
  uint64_t offset = 0;
  bool operator==(const ChunkHeaders&) const = default;
};

// "x-fid" then "x-offset" of a chunk call: "missing x-fid", "bad file id",
// "missing x-offset" or "bad offset".
Result<ChunkHeaders, std::string> chunk_headers_read(const bridge::Request& call);

// An unsigned decimal count: an optional "+", then digits only, at most 2^64 - 1.
std::optional<uint64_t> offset_parse(std::string_view text);

// Installs the five entries.
void add_chat_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
