// hv-plugin-host: loads a CLAP or VST3 bundle and drives one instance.
//   hv-plugin-host BUNDLE --list
//   hv-plugin-host BUNDLE [--rate HZ] [--block N] [--tone HZ --seconds S | --wav IN]
//                  [--param ID=VALUE]... [--load-state F] [--save-state F]
//                  [--offline] [--realtime] [--seam FILE] [--out OUT.wav]
//                  [--op "SECONDS REQUEST"]...
// The tone is a sine at 0.25 in both channels; the output WAV is 32-bit
// float stereo. --realtime paces blocks by the clock (for streaming between
// two hosts); the plug-in's timers run every 20 ms of audio either way.
// --op sends a test flavour's operation (what its editor would do: "pair",
// "account", "join SID", "leave", ...) when the run reaches SECONDS and
// prints the reply; with --seam and --realtime two hosts can pair, join and
// stream against hv-dev-service.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/plugin_host/plugin_host.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "hv-plugin-host: %s\n", text.c_str());
  return 1;
}

// Reads the file as raw bytes; an empty file counts as success, and false means that it could not
// be opened.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

// Reads the options, loads the plug-in, then renders the whole input through it in memory and
// writes the results at the end. An error before that point returns early, so a failed block
// leaves neither a WAV nor a state file.
int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: hv-plugin-host BUNDLE [options]");
  const std::string bundle = argv[1];
  bool list = false, offline = false, realtime = false;
  double rate = 48000, tone = 0, seconds = 1;
  int block = 512;
  std::string wav_in, wav_out, load_state, save_state, seam;
  std::vector<std::pair<double, std::string>> ops;  // at seconds, request
  std::vector<std::pair<uint32_t, double>> params;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag at the end of the line yields an empty string, which atof and atoi turn into 0; a
    // trailing --rate or --block is then caught by the range check below.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--list") list = true;
    else if (a == "--offline") offline = true;
    else if (a == "--realtime") realtime = true;
    else if (a == "--rate") rate = std::atof(next().c_str());
    else if (a == "--block") block = std::atoi(next().c_str());
    else if (a == "--tone") tone = std::atof(next().c_str());
    else if (a == "--seconds") seconds = std::atof(next().c_str());
    else if (a == "--wav") wav_in = next();
    else if (a == "--out") wav_out = next();
    else if (a == "--load-state") load_state = next();
    else if (a == "--save-state") save_state = next();
    else if (a == "--seam") {
      if (!read_file(next(), seam)) return fail("cannot read the seam file");
    } else if (a == "--op") {
      std::istringstream op(next());
      double at = 0;
      std::string request;
      // Splits at the first gap only: "1.5 join SID" gives 1.5 and the request "join SID". A
      // missing time or an empty request is an error.
      if (!(op >> at) || !std::getline(op >> std::ws, request)) return fail("--op wants \"SECONDS REQUEST\"");
      ops.emplace_back(at, request);
    } else if (a == "--param") {
      const std::string v = next();
      const auto eq = v.find('=');
      if (eq == std::string::npos) return fail("--param wants ID=VALUE");
      params.emplace_back(static_cast<uint32_t>(std::atoi(v.substr(0, eq).c_str())), std::atof(v.c_str() + eq + 1));
    } else {
      return fail("unknown option " + a);
    }
  }
  // Written as a negated range so that a NaN rate, for which every comparison is false, is
  // rejected too.
  if (!(rate >= 8000 && rate <= 384000) || block < 1 || block > 8192) return fail("bad rate or block size");

  std::string error;
  auto host = hv::testing::openPlugin(bundle, error, seam);
  if (!host) return fail(error);
  // Listing needs no activation, so it ends here and the remaining options have no effect.
  if (list) {
    std::printf("%s: \"%s\" by \"%s\", %d in, %d out, latency %u\n", host->kind().c_str(), host->name().c_str(),
                host->vendor().c_str(), host->inputChannels(), host->outputChannels(), host->latency());
    for (const auto& p : host->params()) {
      std::printf("  %u \"%s\" %g..%g default %s%s\n", p.id, p.name.c_str(), p.min, p.max,
                  host->paramText(p.id, p.def).c_str(), p.stepped ? " stepped" : "");
    }
    return 0;
  }
  // State goes in before the parameters, so a --param value, which arrives with the first block,
  // overrides the one in the loaded state.
  if (!load_state.empty()) {
    std::string bytes;
    if (!read_file(load_state, bytes) || !host->loadState(std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
      return fail("the plug-in refused the state in " + load_state);
    }
  }
  for (const auto& [id, value] : params) host->setParam(id, value);

  std::vector<float> input;  // interleaved stereo
  if (!wav_in.empty()) {
    // libsndfile wants the struct zeroed when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(wav_in.c_str(), SFM_READ, &info);
    if (!f) return fail("cannot read " + wav_in);
    // The file's rate replaces --rate. This has to happen before activate and the timer spacing,
    // which both use it.
    rate = info.samplerate;
    std::vector<float> raw(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, raw.data(), info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < info.frames; ++i) {
      input.push_back(raw[static_cast<size_t>(i * info.channels)]);
      // A mono file feeds its one channel to both sides; with more than two channels only the
      // first two are used.
      input.push_back(raw[static_cast<size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
    }
  } else {
    const auto frames = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < frames; ++i) {
      // Without a positive --tone the input is silence, still --seconds long.
      const float s = tone > 0 ? 0.25f * static_cast<float>(std::sin(2 * M_PI * tone * static_cast<double>(i) / rate)) : 0;
      input.push_back(s);
      input.push_back(s);
    }
  }
  if (!host->activate(rate, block, offline)) return fail("the plug-in refused the set-up");

  const size_t total = input.size() / 2;
  std::vector<float> output(input.size());
  std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
  // The same two buffers serve as input and output, so each block is processed in place and has to
  // be copied out before the next one.
  float* io[2] = {l.data(), r.data()};
  // Timer spacing in frames, 960 at 48000 Hz. The count starts at 0, so timers run after the first
  // block. With blocks of 512 it goes to -512, runs and becomes 448; then -64, runs and becomes
  // 896; then 384 without a run. They run at most once after a block.
  const double timer_frames = rate * 0.02;
  double until_timer = 0;
  hv::testing::HostTransport transport;
  transport.playing = true;
  // A stable sort keeps requests for the same second in command-line order.
  std::stable_sort(ops.begin(), ops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t next_op = 0;
  // Runs the requests that are due before a block starts. At 48000 Hz and 512 frames, one set for
  // 0.5 s waits for the block at frame 24064, the first that starts at or after it. next_op only
  // moves forward, so no request is sent twice.
  const auto run_ops = [&](double now, bool all = false) {
    for (; next_op < ops.size() && (all || ops[next_op].first <= now); ++next_op) {
      const auto reply = host->testCall(ops[next_op].second);
      std::printf("%.2f s %s -> %s\n", now, ops[next_op].second.c_str(),
                  reply ? reply->c_str() : "(not a test flavour, or an unknown request)");
      // Flushed at once so that a script reading a --realtime run through a pipe sees each reply
      // as it comes.
      std::fflush(stdout);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos < total; pos += static_cast<size_t>(block)) {
    run_ops(static_cast<double>(pos) / rate);
    // The last block may be short: 48000 frames in blocks of 512 end with one of 384.
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), total - pos));
    for (int i = 0; i < n; ++i) {
      l[i] = input[2 * (pos + i)];
      r[i] = input[2 * (pos + i) + 1];
    }
    // Position in beats at the start of the block: frame 192000 at 48000 Hz is 4 seconds, which at
    // tempo 120 is 8 beats.
    transport.ppq = static_cast<double>(pos) / rate * transport.tempo / 60.0;
    if (!host->process(io, io, n, transport)) return fail("the plug-in failed a block");
    for (int i = 0; i < n; ++i) {
      output[2 * (pos + i)] = l[i];
      output[2 * (pos + i) + 1] = r[i];
    }
    until_timer -= n;
    if (until_timer <= 0) {
      host->runTimers();
      until_timer += timer_frames;
    }
    if (realtime) {
      // Sleeps until a time counted from the start, not for a fixed span, so processing time and
      // late wake-ups do not add up over a long run.
      std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(pos + n) / rate));
    }
  }

  run_ops(static_cast<double>(total) / rate, true);  // those past the end, in order

  if (!wav_out.empty()) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(wav_out.c_str(), SFM_WRITE, &info);
    if (!f) return fail("cannot write " + wav_out);
    sf_writef_float(f, output.data(), static_cast<sf_count_t>(total));
    sf_close(f);
  }
  // Saved after the run, so it holds the parameter changes and whatever the requests altered.
  if (!save_state.empty()) {
    const auto bytes = host->saveState();
    std::ofstream out(save_state, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened shows up here too, because writing to it leaves the stream
    // in a failed state.
    if (!out) return fail("cannot write " + save_state);
  }
  return 0;
}
