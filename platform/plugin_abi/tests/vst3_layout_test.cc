// The VST3 ABI as a host built from its published description sees it on
// Linux: slot numbers, struct offsets, result values, id bytes and UTF-16
// strings. Each is a mistake our own host, built from the same header,
// would never notice.
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/plugin_abi/vst3_abi.h"
#include "testing/hex.h"

namespace vst3 {
namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds one plus the
// byte offset of its slot in the vtable.
template <typename M>
int slot_of(M member) {
  // The first word carries the slot, the second the adjustment of this. A compiler with a
  // representation of another size stops here instead of giving slot numbers read from the wrong
  // bytes.
  static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t words[2];
  // No cast turns a member pointer into an integer, so its bytes are copied out.
  std::memcpy(words, &member, sizeof(words));
  // queryInterface is stored as 1, giving (1 - 1) / 8 = 0, and release as 17, giving 16 / 8 = 2.
  // The member must be virtual: for others the first word is a plain address.
  return static_cast<int>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

// Inherited methods come first. FUnknown takes slots 0 to 2, so initialize is at 3; IPluginBase
// adds two, so IComponent and IEditController begin at 5. Inserting or reordering a declaration
// shifts the later ones, and a caller built separately would then reach the wrong method.
TEST(Vst3AbiTest, SlotsFollowTheAbiOrder) {
  const struct { const char* name; int slot, want; } cases[] = {
      {"queryInterface", slot_of(&FUnknown::queryInterface), 0},
      {"release", slot_of(&FUnknown::release), 2},
      {"initialize", slot_of(&IPluginBase::initialize), 3},
      {"terminate", slot_of(&IPluginBase::terminate), 4},
      {"getFactoryInfo", slot_of(&IPluginFactory::getFactoryInfo), 3},
      {"createInstance", slot_of(&IPluginFactory::createInstance), 6},
      {"getClassInfo2", slot_of(&IPluginFactory2::getClassInfo2), 7},
      {"getClassInfoUnicode", slot_of(&IPluginFactory3::getClassInfoUnicode), 8},
      {"setHostContext", slot_of(&IPluginFactory3::setHostContext), 9},
      {"getControllerClassId", slot_of(&IComponent::getControllerClassId), 5},
      {"getBusInfo", slot_of(&IComponent::getBusInfo), 8},
      {"setActive", slot_of(&IComponent::setActive), 11},
      {"IComponent::getState", slot_of(&IComponent::getState), 13},
      {"setBusArrangements", slot_of(&IAudioProcessor::setBusArrangements), 3},
      {"getLatencySamples", slot_of(&IAudioProcessor::getLatencySamples), 6},
      {"process", slot_of(&IAudioProcessor::process), 9},
      {"getTailSamples", slot_of(&IAudioProcessor::getTailSamples), 10},
      {"getProcessContextRequirements", slot_of(&IProcessContextRequirements::getProcessContextRequirements), 3},
      {"setComponentState", slot_of(&IEditController::setComponentState), 5},
      {"getParameterInfo", slot_of(&IEditController::getParameterInfo), 9},
      {"normalizedParamToPlain", slot_of(&IEditController::normalizedParamToPlain), 12},
      {"setParamNormalized", slot_of(&IEditController::setParamNormalized), 15},
      {"createView", slot_of(&IEditController::createView), 17},
      {"performEdit", slot_of(&IComponentHandler::performEdit), 4},
      {"restartComponent", slot_of(&IComponentHandler::restartComponent), 6},
      {"IBStream::seek", slot_of(&IBStream::seek), 5},
      {"tell", slot_of(&IBStream::tell), 6},
      {"getParameterData", slot_of(&IParameterChanges::getParameterData), 4},
      {"getPoint", slot_of(&IParamValueQueue::getPoint), 5},
      {"IHostApplication::getName", slot_of(&IHostApplication::getName), 3},
      {"registerTimer", slot_of(&IRunLoop::registerTimer), 5},
      {"onTimer", slot_of(&ITimerHandler::onTimer), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.slot, c.want);
  }
  // A virtual destructor would add two slots before the first method.
  EXPECT_FALSE(std::has_virtual_destructor_v<FUnknown>);
  // One declared in a derived interface would take two slots as well, so these are checked besides
  // the root.
  EXPECT_FALSE(std::has_virtual_destructor_v<IComponent>);
  EXPECT_FALSE(std::has_virtual_destructor_v<IEditController>);
  // A single line of bases leaves one vtable pointer and no data members, so the object is as big
  // as a pointer.
  EXPECT_EQ(sizeof(IComponent), sizeof(void*));
}

TEST(Vst3AbiTest, ResultValuesAreTheNonWindowsOnes) {
  const struct { const char* name; tresult value, want; } cases[] = {
      {"no interface", kNoInterface, -1},  {"ok", kResultOk, 0},
      {"true", kResultTrue, 0},            {"false", kResultFalse, 1},
      {"invalid argument", kInvalidArgument, 2}, {"not implemented", kNotImplemented, 3},
      {"internal error", kInternalError, 4}, {"not initialized", kNotInitialized, 5},
      {"out of memory", kOutOfMemory, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.want);
  }
}

bool same_bytes(const Uid& u, const char* hex) {
  const auto want = hv::testing::from_hex(hex);
  // The length is tested first so that memcmp can't read past the end of a shorter result.
  return want.size() == 16 && std::memcmp(want.data(), u.bytes, 16) == 0;
}

// The byte order shows in the expected text: 0xF2AEE70D begins f2ae, where a little-endian copy of
// the word would begin 0de7, and "Halv" appears as its letters 48 61 6c 76.
TEST(Vst3AbiTest, IdsStoreEachWordBigEndian) {
  const struct { const char* name; Uid id; const char* want; } cases[] = {
      {"FUnknown", FUnknown::iid, "0000000000000000c000000000000046"},
      {"IComponent", IComponent::iid, "e831ff31f2d54301928ebbee25697802"},
      {"IAudioProcessor", IAudioProcessor::iid, "42043f99b7da453ca569e79d9aaec33d"},
      {"IEditController", IEditController::iid, "dcd7bbe37742448da874aacc979c759e"},
      {"IPluginFactory3", IPluginFactory3::iid, "4555a2abc1234e579b12291036878931"},
      // Our class: 0xF2AEE70D, 0x00DE4F4E, "Halv", "HvSs".
      {"class id",
       Uid::from_words(0xF2AEE70D, 0x00DE4F4E, four_cc("Halv"), four_cc("HvSs")),
       "f2aee70d00de4f4e48616c7648765373"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_bytes(c.id, c.want));
  }
}

// The row's order has to match the unnamed struct in the test below: name, offset, want.
#define F(type, member, want) {#type "." #member, offsetof(type, member), want}

// Text fields drive many of these offsets. PClassInfo2 and PClassInfoW agree up to name at 52; 64
// one-byte characters then put classFlags at 116, and 64 two-byte ones put it at 180.
TEST(Vst3AbiTest, StructsMatchTheAbi) {
  const struct { const char* name; size_t offset, want; } fields[] = {
      F(PFactoryInfo, url, 64), F(PFactoryInfo, email, 320), F(PFactoryInfo, flags, 448),
      F(PClassInfo, cardinality, 16), F(PClassInfo, category, 20), F(PClassInfo, name, 52),
      F(PClassInfo2, classFlags, 116), F(PClassInfo2, subCategories, 120), F(PClassInfo2, vendor, 248),
      F(PClassInfo2, version, 312), F(PClassInfo2, sdkVersion, 376),
      F(PClassInfoW, name, 52), F(PClassInfoW, classFlags, 180), F(PClassInfoW, subCategories, 184),
      F(PClassInfoW, vendor, 312), F(PClassInfoW, version, 440), F(PClassInfoW, sdkVersion, 568),
      F(BusInfo, channelCount, 8), F(BusInfo, name, 12), F(BusInfo, busType, 268), F(BusInfo, flags, 272),
      F(ParameterInfo, title, 4), F(ParameterInfo, shortTitle, 260), F(ParameterInfo, units, 516),
      F(ParameterInfo, stepCount, 772), F(ParameterInfo, defaultNormalizedValue, 776),
      F(ParameterInfo, unitId, 784), F(ParameterInfo, flags, 788),
      F(ProcessSetup, maxSamplesPerBlock, 8), F(ProcessSetup, sampleRate, 16),
      F(AudioBusBuffers, silenceFlags, 8), F(AudioBusBuffers, channelBuffers32, 16),
      F(ProcessData, numSamples, 8), F(ProcessData, numOutputs, 16), F(ProcessData, inputs, 24),
      F(ProcessData, outputs, 32), F(ProcessData, inputParameterChanges, 40),
      F(ProcessData, processContext, 72),
      F(ProcessContext, sampleRate, 8), F(ProcessContext, projectTimeMusic, 40),
      F(ProcessContext, barPositionMusic, 48), F(ProcessContext, cycleStartMusic, 56),
      F(ProcessContext, tempo, 72), F(ProcessContext, timeSigNumerator, 80),
      F(ProcessContext, timeSigDenominator, 84), F(ProcessContext, chord, 88),
      F(ProcessContext, frameRate, 96), F(ProcessContext, samplesToNextClock, 104),
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.offset, f.want);
  }
  EXPECT_EQ(sizeof(PFactoryInfo), 452u);
  EXPECT_EQ(sizeof(PClassInfo2), 440u);
  EXPECT_EQ(sizeof(PClassInfoW), 696u);
  EXPECT_EQ(sizeof(ParameterInfo), 792u);
  EXPECT_EQ(sizeof(ProcessData), 80u);
  // samplesToNextClock ends at 108, and the doubles and 64-bit counters give 8-byte alignment, so
  // the size rounds up to 112.
  EXPECT_EQ(sizeof(ProcessContext), 112u);
  // The string offsets above depend on this: shortTitle at 260 is 4 plus 128 units of 2 bytes.
  EXPECT_EQ(sizeof(TChar), 2u);
  EXPECT_EQ(PFactoryInfo::kUnicode, 16);
  EXPECT_EQ(kSimpleModeSupported, 2u);
  EXPECT_EQ(ProcessContext::kPlaying, 2u);
  EXPECT_EQ(ProcessContext::kTempoValid, 1u << 10);
  // Bit 10 again, the same number as kTempoValid, though the two belong to different words: one
  // reports what a host supplied, the other asks for transport state.
  EXPECT_EQ(IProcessContextRequirements::kNeedTransportState, 1u << 10);
}

TEST(Vst3AbiTest, StringsAreUtf16AndCutWhole) {
  // Eight units, reused by the calls below, so a result shorter than the one before it comes out
  // right only if the call writes its own terminator.
  char16 out[8];
  // Seven letters and the terminator fill the buffer exactly, the longest text that isn't cut.
  copy_utf16(out, 8, "Halvern");
  EXPECT_EQ(std::u16string(out), u"Halvern");
  copy_utf16(out, 8, "Halvern Session");
  EXPECT_EQ(std::u16string(out), u"Halvern");  // cut to 7 units and terminated
  // Five UTF-8 bytes hold three characters and become three units: the limit counts output units,
  // not input bytes.
  copy_utf16(out, 8, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(std::u16string(out), u"\u00e9t\u00e9");
  // U+1F3B5 takes two units; with room for only one more it is left out whole.
  copy_utf16(out, 8, "abcdef\xf0\x9f\x8e\xb5");
  // Half a surrogate pair would be invalid UTF-16, so the seventh unit holds no text.
  EXPECT_EQ(std::u16string(out), u"abcdef");
  // Two letters and the pair make four units, so here the character is kept.
  copy_utf16(out, 8, "ab\xf0\x9f\x8e\xb5");
  EXPECT_EQ(std::u16string(out), u"ab\U0001F3B5");
  char8 ascii[4];
  // The terminator counts towards cap here too, which leaves room for three letters.
  copy_ascii(ascii, 4, "Halvern");
  EXPECT_STREQ(ascii, "Hal");
}

}  // namespace
}  // namespace vst3
