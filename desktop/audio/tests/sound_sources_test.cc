/*
 * Checks, on a fake backend holding four applications, how sound applications are listed and how a
 * capture target is turned into the process that gets opened. The backend keeps a record of what
 * was opened, so the tests compare that record and not any captured sound; the sample callbacks
 * are empty.
 */
#include "desktop/audio/sound_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sound_capture/fake_sound_backend.h"

namespace hv::audio {
namespace {

std::shared_ptr<platform::FakeSoundBackend> backend_with_apps() {
  auto backend = std::make_shared<platform::FakeSoundBackend>();
  // Neither this order nor the pids match the expected listing: by pid Firefox would come first,
  // and a case-sensitive sort would put audacious last.
  backend->set_apps({{.id = "/usr/bin/vlc", .name = "VLC", .pid = 30},
                     {.id = "/opt/Spotify/spotify", .name = "Spotify", .pid = 20},
                     {.id = "/usr/lib/firefox/firefox", .name = "Firefox", .pid = 10},
                     {.id = "/usr/bin/audacious", .name = "audacious", .pid = 40}});
  return backend;
}

TEST(SoundSourcesTest, ListIsInDisplayOrderIgnoringCase) {
  auto backend = backend_with_apps();
  std::vector<std::string> names;
  for (const auto& app : list_sound_apps(*backend)) names.push_back(app.name);
  EXPECT_EQ(names, (std::vector<std::string>{"audacious", "Firefox", "Spotify", "VLC"}));
}

TEST(SoundSourcesTest, TargetsResolveToTheProcessesCaptured) {
  auto backend = backend_with_apps();
  // An id that differs only in letter case still finds its application.
  auto app = sound_capture_start(backend, SoundTargetApp{"/OPT/spotify/SPOTIFY"}, [](std::span<const float>) {});
  ASSERT_TRUE(app.ok()) << app.error();
  auto computer = sound_capture_start(backend, SoundTargetComputer{{"/usr/bin/vlc"}}, [](std::span<const float>) {});
  ASSERT_TRUE(computer.ok()) << computer.error();
  app->stop();
  computer->stop();
  // Pid 20 is Spotify's, opened together with its process tree. The computer target opens the
  // test's own process with include_tree false, and the VLC id passed with it adds no entry here.
  EXPECT_EQ(backend->opened(),
            (std::vector<platform::SoundProcess>{{.pid = 20, .include_tree = true},
                                                 {.pid = static_cast<uint32_t>(::getpid()), .include_tree = false}}));
}

TEST(SoundSourcesTest, AppThatQuitIsRefusedWithoutStartingACapture) {
  auto backend = backend_with_apps();
  backend->set_apps({});  // quit after the list was shown
  auto capture = sound_capture_start(backend, SoundTargetApp{"/usr/bin/vlc"}, [](std::span<const float>) {});
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error(), kSoundAppGone);
  EXPECT_TRUE(backend->opened().empty());
}

}  // namespace
}  // namespace hv::audio
