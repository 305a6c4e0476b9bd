// Both bundles as a music host loads them: what the host lists, set-up and
// blocks, parameter changes, state, latency, timers and the entry points.
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plugin_abi/clap_abi.h"
#include "platform/plugin_abi/vst3_abi.h"
#include "testing/plugin_host/plugin_host.h"
#include "testing/temp_dir.h"

namespace hv::testing {
namespace {

// Handed to test flavours when they are opened, and to shipped bundles once, to see them refuse
// it.
constexpr char kSeam[] = "service=hv.test\nloopback=hv.test:1\nloopback=relay1.hv.test:1\ntokens=memory\n";

// Runs each test once per bundle path. The environment is changed before a bundle is opened, so a
// plug-in that looks up either variable finds the temporary directory and not the user's own.
class BundlesTest : public ::testing::TestWithParam<const char*> {
 protected:
  BundlesTest() {
    setenv("APPDATA", dir_.path().c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
  }
  // A test flavour gets the seam; a shipped bundle runs as shipped.
  std::unique_ptr<PluginHost> open(const std::string& path) {
    std::string error;
    auto host = openPlugin(path, error, path.find("/test/") != std::string::npos ? kSeam : "");
    // An ASSERT cannot be used in a function that returns a value, so a failure is only noted here
    // and each caller has to check the pointer itself.
    EXPECT_TRUE(host) << error;
    return host;
  }
  TempDir dir_;
};

TEST_P(BundlesTest, ListsClassPortsAndParameters) {
  auto host = open(GetParam());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->name(), "Halvern Session");
  EXPECT_EQ(host->vendor(), "Halvern");
  EXPECT_EQ(host->inputChannels(), 2);
  EXPECT_EQ(host->outputChannels(), 2);
  EXPECT_EQ(host->latency(), 0u);
  const auto params = host->params();
  const struct { const char* name; double min, max, def; bool stepped; } want[] = {
      {"Mode", 0, 1, 0, true},          {"Quality", 0, 2, 1, true}, {"Opus bitrate", 128, 510, 320, true},
      {"Auto quality", 0, 1, 1, true},  {"Buffer", 100, 1500, 450, true}, {"Stream level", -60, 6, 0, false},
  };
  // Must hold before the loop, which indexes both lists with one counter. The ids equal the
  // positions, and the other tests rely on that: 0 is the mode, 2 the bitrate, 4 the buffer, 5 the
  // level.
  ASSERT_EQ(params.size(), std::size(want));
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(params[i].id, i);
    EXPECT_EQ(params[i].name, want[i].name);
    EXPECT_NEAR(params[i].min, want[i].min, 1e-9);
    EXPECT_NEAR(params[i].max, want[i].max, 1e-9);
    EXPECT_NEAR(params[i].def, want[i].def, 1e-9);
    EXPECT_EQ(params[i].stepped, want[i].stepped);
  }
  EXPECT_EQ(host->paramText(0, 1), "Receive");
  // Compares four characters only, so further decimals or a unit after the number do not matter.
  EXPECT_EQ(host->paramText(5, -6.04).substr(0, 4), "-6.0");
}

TEST_P(BundlesTest, PassesAudioThroughAndTakesParameterChanges) {
  auto host = open(GetParam());
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->activate(44100, 512));
  std::vector<float> l(512), r(512), ol(512), orr(512);
  for (int i = 0; i < 512; ++i) {
    l[i] = static_cast<float>(std::sin(i * 0.05));
    // The right channel is the left one negated, so swapped or doubled channels would show. The
    // outputs start as zeros, and the comparison below is exact, sample for sample.
    r[i] = -l[i];
  }
  float* in[2] = {l.data(), r.data()};
  float* out[2] = {ol.data(), orr.data()};
  host->setParam(4, 800);
  ASSERT_TRUE(host->process(in, out, 512, HostTransport{true, 98, 4.5, true, false, 7, 8}));
  EXPECT_EQ(ol, l);
  EXPECT_EQ(orr, r);
  EXPECT_NEAR(host->paramValue(4), 800, 1e-9);
  // Covers a block shorter than the 512 frames announced, and a host that gives no transport at
  // all.
  ASSERT_TRUE(host->process(in, out, 256, HostTransport{.present = false}));
  host->runTimers();  // the idle call reaches the instance
}

TEST_P(BundlesTest, StateRoundTripsThroughShortReadsAndWrites) {
  auto host = open(GetParam());
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->activate(48000, 256));
  float z[256] = {};
  float* io[2] = {z, z};
  host->setParam(2, 200);
  host->setParam(5, -12.5);
  // Changes travel to the processor with a block, so one is run before the state is saved. Both
  // channels share one silent buffer, for input and output alike.
  ASSERT_TRUE(host->process(io, io, 256, {}));
  const auto state = host->saveState();
  ASSERT_EQ(state.size(), 48u + 12u);  // six doubles, version 3, no id, flag 0
  // Moves the bitrate away from the saved 200, so the check after loading cannot pass on a
  // leftover value.
  host->setParam(2, 500);
  ASSERT_TRUE(host->process(io, io, 256, {}));
  ASSERT_TRUE(host->loadState(state));
  EXPECT_NEAR(host->paramValue(2), 200, 1e-9);
  EXPECT_NEAR(host->paramValue(5), -12.5, 1e-9);
  // Of the 60 bytes, 50 hold all six doubles but only 2 of the 12 that follow; a state cut there
  // must be refused.
  EXPECT_FALSE(host->loadState(std::vector<uint8_t>(state.begin(), state.begin() + 50)));
}

TEST_P(BundlesTest, TwoInstancesLiveSideBySide) {
  auto a = open(GetParam());
  auto b = open(GetParam());
  ASSERT_TRUE(a && b);
  // Only the first instance is changed; the second must keep its default of 0, which it would not
  // if the two shared their parameters.
  a->setParam(0, 1);
  ASSERT_TRUE(a->activate(48000, 64) && b->activate(48000, 64));
  float z[64] = {};
  float* io[2] = {z, z};
  ASSERT_TRUE(a->process(io, io, 64, {}));
  EXPECT_NEAR(a->paramValue(0), 1, 1e-9);
  EXPECT_NEAR(b->paramValue(0), 0, 1e-9);
}

TEST_P(BundlesTest, OnlyTestFlavoursAnswerTheTestOperations) {
  auto host = open(GetParam());
  ASSERT_TRUE(host);
  const bool test = std::string(GetParam()).find("/test/") != std::string::npos;
  const auto engine = host->testCall("engine");
  ASSERT_EQ(engine.has_value(), test);
  if (test) {
    EXPECT_NE(engine->find(R"("state":0)"), std::string::npos) << *engine;  // not connected
    // A missing reply is turned into an empty one, so both a missing and an empty reason fail.
    EXPECT_EQ(host->testCall("join-link nonsense").value_or("").empty(), false);  // the parser's reason
    EXPECT_FALSE(host->testCall("no-such-request"));
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, BundlesTest,
                         ::testing::Values(HV_CLAP_TEST_BUNDLE, HV_VST3_TEST_BUNDLE, HV_CLAP_BUNDLE, HV_VST3_BUNDLE),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the path
                           // itself cannot serve. The four bundles become TestClap, TestVst3,
                           // ShippedClap and ShippedVst3, which must stay distinct.
                           const std::string p = info.param;
                           return std::string(p.find("/test/") != std::string::npos ? "Test" : "Shipped") +
                                  (p.ends_with(".vst3") ? "Vst3" : "Clap");
                         });

TEST(ShippedBundlesTest, CarryNoTestSeam) {
  for (const char* path : {HV_CLAP_BUNDLE, HV_VST3_BUNDLE}) {
    SCOPED_TRACE(path);
    std::string error;
    // A shipped bundle must fail to open when it is offered a seam, and for exactly this reason,
    // not because of, say, a wrong path.
    EXPECT_FALSE(openPlugin(path, error, kSeam));
    EXPECT_EQ(error, "the bundle has no test seam");
  }
}

TEST(ShippedBundlesTest, HandOutOneFactory) {
  // Goes to the exported symbols directly, without the host classes, to see what the libraries
  // themselves hand out.
  void* clap = dlopen(HV_CLAP_BUNDLE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(clap) << dlerror();
  const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(clap, "clap_entry"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->clap_version.major, 1u);
  EXPECT_EQ(entry->clap_version.minor, 2u);
  EXPECT_EQ(entry->get_factory(CLAP_PLUGIN_FACTORY_ID), entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  EXPECT_EQ(entry->get_factory("clap.other-factory"), nullptr);
  const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  EXPECT_STREQ(d->id, "app.halvern.session");
  EXPECT_STREQ(d->version, "0.4.7");
  EXPECT_STREQ(d->features[0], "audio-effect");
  EXPECT_STREQ(d->features[1], "utility");
  // The feature list ends with a null pointer, so this also proves that there are just two.
  EXPECT_EQ(d->features[2], nullptr);
  EXPECT_EQ(factory->create_plugin(factory, nullptr, d->id), nullptr);  // no host: no instance, no crash
  // The entry, factory and descriptor pointers lie in the library and must not be used after this.
  dlclose(clap);

  void* vst = dlopen(HV_VST3_BUNDLE "/Contents/x86_64-linux/HalvernSession.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(vst) << dlerror();
  auto get = reinterpret_cast<vst3::GetFactoryProc>(dlsym(vst, "GetPluginFactory"));
  ASSERT_TRUE(get);
  vst3::IPluginFactory* f = get();
  EXPECT_EQ(f, get());
  vst3::PClassInfo2 info{};
  auto* f2 = static_cast<vst3::IPluginFactory2*>(nullptr);
  ASSERT_EQ(f->queryInterface(vst3::IPluginFactory2::iid.tuid(), reinterpret_cast<void**>(&f2)), vst3::kResultOk);
  ASSERT_EQ(f2->getClassInfo2(0, &info), vst3::kResultOk);
  EXPECT_STREQ(info.category, "Audio Module Class");
  EXPECT_STREQ(info.subCategories, "Fx|Network");
  EXPECT_STREQ(info.sdkVersion, "VST 3.8.1");
  EXPECT_EQ(info.classFlags, 2u);
  EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
  // The class id is what hosts store in their projects, so a change here would cut existing
  // projects off from the plug-in.
  const vst3::Uid want = vst3::Uid::from_words(0xF2AEE70D, 0x00DE4F4E, vst3::four_cc("Halv"), vst3::four_cc("HvSs"));
  EXPECT_TRUE(want.matches(info.cid));
  // Starts as a non-null value, so the null check below proves that the factory cleared it. The id
  // passed as the class is that of FUnknown, an interface and not a class the factory can make.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->createInstance(vst3::FUnknown::iid.tuid(), vst3::IComponent::iid.tuid(), &obj), vst3::kNoInterface);
  EXPECT_EQ(obj, nullptr);
  dlclose(vst);
}

}  // namespace
}  // namespace hv::testing
