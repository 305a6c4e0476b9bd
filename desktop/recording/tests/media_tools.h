// The shared readers of finished media files, under the names the recording
// tests use.
#pragma once

#include "testing/media/media_tools.h"

namespace hv::recording::testing {

using hv::testing::ffmpeg_decodes;
using hv::testing::mediainfo_tracks;
using hv::testing::MediaTrack;
using hv::testing::MovieProbe;
using hv::testing::probe_movie;
using hv::testing::read_all;
using hv::testing::run_tool;
using hv::testing::StreamProbe;
using hv::testing::ToolRun;

}  // namespace hv::recording::testing
