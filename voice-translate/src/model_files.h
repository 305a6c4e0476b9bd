// Pack files the engine may open: the pack path rule, the per-"load" manifest
// of expected SHA-256 digests and the file hash. A model file is opened only
// after it was hashed and matched in the same "load" command.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace hv::vt {

// A path relative to the pack folder: not empty, no leading "/", no "\" or
// ":", and every "/"-separated piece non-empty and neither "." nor "..".
bool is_pack_relative_path(std::string_view path);

// The file's SHA-256 as 64 lower-case hex digits, read in 1 MiB blocks; the
// empty text when the file cannot be opened or read.
std::string sha256_file(const std::string& full_path);

// Relative path -> expected digest, built afresh for each "load" command.
using LoadManifest = std::map<std::string, std::string, std::less<>>;

enum class FileCheck { kOk, kMissing, kChecksum };

// Checks `relative` (under `pack`) against `manifest`: kMissing when it is not
// listed, kChecksum when its digest differs byte for byte (upper-case digests
// never match) or the file cannot be read.
FileCheck check_model_file(const LoadManifest& manifest, const std::string& pack, const std::string& relative);

}  // namespace hv::vt
