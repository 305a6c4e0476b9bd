// Our declarations of the VST3 plug-in ABI as it stands on Linux, written
// from its published description: COM-style interfaces (abstract classes
// whose only virtual functions are the ABI's, in the ABI's slot order, with
// no virtual destructor), the plain structs they pass, the non-Windows
// result values and the interface ids. Strings are UTF-16 (char16_t).
// Header only; tests/vst3_layout_test.cc pins layouts, slots and ids.
#pragma once

#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using tresult = int32_t;
using TBool = uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
using TUID = char[16];

// Result values off Windows (no COM compatibility there).
inline constexpr tresult kNoInterface = -1;
// Same number as kResultTrue, so a test for one accepts the other.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
// The values from here on are positive. A sign test, as COM code uses on its results, would take
// them for success, so compare with kResultOk instead.
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// A class or interface id from its four 32-bit words. Off Windows each word
// is stored most significant byte first; Windows' COM order differs.
struct Uid {
  uint8 bytes[16];

  static constexpr Uid from_words(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    Uid u{};
    const uint32 words[4] = {l1, l2, l3, l4};
    for (int w = 0; w < 4; ++w) {
      // Shifting gives the same bytes whatever the machine's byte order. For 0xE831FF31, b = 0
      // shifts by 24 and stores E8, b = 1 shifts by 16 and stores 31, b = 2 stores FF and b = 3
      // stores 31; the cast drops the higher bits.
      for (int b = 0; b < 4; ++b) u.bytes[w * 4 + b] = static_cast<uint8>(words[w] >> (24 - 8 * b));
    }
    return u;
  }
  // Needs 16 readable bytes. An id is no C string: FUnknown's starts with eight zero bytes, where
  // strcmp would stop.
  bool matches(const char* tuid) const { return std::memcmp(bytes, tuid, 16) == 0; }
  void copy_to(char* tuid) const { std::memcpy(tuid, bytes, 16); }
  // Points into this Uid, so it is valid no longer than the object, and it has no terminator.
  const char* tuid() const { return reinterpret_cast<const char*>(bytes); }
  friend bool operator==(const Uid&, const Uid&) = default;
};

// Four-character code, first character in the most significant byte.
constexpr uint32 four_cc(const char (&c)[5]) {
  // The uint8 cast comes first because a plain char may be signed, and a value of 0x80 or more
  // would sign-extend over the other bytes. "Halv" gives 0x48616C76. The array bound of 5 admits a
  // four-letter literal with its terminator.
  return (uint32(uint8(c[0])) << 24) | (uint32(uint8(c[1])) << 16) | (uint32(uint8(c[2])) << 8) |
         uint32(uint8(c[3]));
}

// Root of the interfaces here, taking vtable slots 0 to 2. Without a virtual destructor, an object
// must not be deleted through an interface pointer; its holder gives it up through release.
class FUnknown {
 public:
  // By COM's rule a pointer handed out through obj carries a reference, which the receiver gives
  // back with release.
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 addRef() = 0;
  virtual uint32 release() = 0;
  static constexpr Uid iid = Uid::from_words(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

class IPluginBase : public FUnknown {
 public:
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
  static constexpr Uid iid = Uid::from_words(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// Factory.
struct PFactoryInfo {
  enum : int32 { kNoFlags = 0, kClassesDiscardable = 1 << 0, kLicenseCheck = 1 << 1,
                 kComponentNonDiscardable = 1 << 3, kUnicode = 1 << 4 };
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32 flags;
};

inline constexpr int32 kManyInstances = 0x7FFFFFFF;
inline constexpr char kVstAudioEffectClass[] = "Audio Module Class";
inline constexpr char kVstComponentControllerClass[] = "Component Controller Class";

struct PClassInfo {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};

enum ComponentFlags : uint32 { kDistributable = 1 << 0, kSimpleModeSupported = 1 << 1 };

// Opens with the four PClassInfo members in the same order, so both agree up to byte 116, and adds
// the rest behind them.
struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

// name, vendor, version and sdkVersion are UTF-16, while category and subCategories stay one byte
// per character, so the two kinds need different copy helpers.
struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char16 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 countClasses() = 0;
  virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
  // Typed as strings, cid and iid are raw 16-byte ids that may contain zero bytes; Uid::matches
  // compares them in full.
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
  static constexpr Uid iid = Uid::from_words(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Extends the older factory by appending, so slots 0 to 6 keep their meaning for a host that knows
// just IPluginFactory. It has its own iid for hosts that ask for more.
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
  static constexpr Uid iid = Uid::from_words(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult setHostContext(FUnknown* context) = 0;
  static constexpr Uid iid = Uid::from_words(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// Streams.
class IBStream : public FUnknown {
 public:
  enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  virtual tresult read(void* buffer, int32 num_bytes, int32* num_bytes_read) = 0;
  virtual tresult write(void* buffer, int32 num_bytes, int32* num_bytes_written) = 0;
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;
  static constexpr Uid iid = Uid::from_words(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// Component.
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };

struct BusInfo {
  enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

class IComponent : public IPluginBase {
 public:
  // class_id decays to char*: the callee writes 16 bytes into the caller's buffer, as Uid::copy_to
  // does.
  virtual tresult getControllerClassId(TUID class_id) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo& in_info, RoutingInfo& out_info) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  // setState and getState have the same signature, so swapping the two lines would still compile;
  // a host asking to save would then trigger a load.
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  static constexpr Uid iid = Uid::from_words(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

// Audio processing.
using SpeakerArrangement = uint64;
// 1 << 0 is computed as int, so a speaker at bit 31 or above would need a 64-bit literal.
inline constexpr SpeakerArrangement kSpeakerL = 1 << 0;
inline constexpr SpeakerArrangement kSpeakerR = 1 << 1;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;

enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  double sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // One bit per channel, the lowest for channel 0. Alignment puts 4 bytes of padding before it.
  uint64 silenceFlags;
  // Both pointers share offset 16. symbolicSampleSize says which one is valid: kSample32 for
  // channelBuffers32, kSample64 for channelBuffers64.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct Chord {
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

struct FrameRate {
  uint32 framesPerSecond;
  uint32 flags;
};

struct ProcessContext {
  // The Valid bits say which fields below hold usable data, so test them before reading. Bits 4 to
  // 7 and 16 have no name here: the numbers are the ABI's and must keep their gaps.
  enum StatesAndFlags : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
  };
  uint32 state;
  double sampleRate;
  int64 projectTimeSamples;
  int64 systemTime;
  int64 continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  virtual tresult getPoint(int32 index, int32& sample_offset, ParamValue& value) = 0;
  virtual tresult addPoint(int32 sample_offset, ParamValue value, int32& index) = 0;
  static constexpr Uid iid = Uid::from_words(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32 getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  // id comes by const reference and so crosses as a pointer; taking it by value would pass the
  // number itself and break the call.
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
  static constexpr Uid iid = Uid::from_words(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

class IEventList;  // the plug-in has no event buses; never dereferenced

// Five int32 members end at 20, so 4 bytes of padding put inputs at 24, and the pointers follow in
// steps of 8 up to processContext at 72.
struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  // Optional in the ABI, so check for null before reading it.
  ProcessContext* processContext;
};

// Derives from FUnknown on its own. A class that implements this and IComponent holds two FUnknown
// bases and two vtable pointers, so its queryInterface must cast to the requested interface before
// storing into obj; the plain object address could send calls through the wrong table.
class IAudioProcessor : public FUnknown {
 public:
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                                     int32 num_outs) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult canProcessSampleSize(int32 symbolic_sample_size) = 0;
  virtual uint32 getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  virtual tresult process(ProcessData& data) = 0;
  virtual uint32 getTailSamples() = 0;
  static constexpr Uid iid = Uid::from_words(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown {
 public:
  // These bits are numbered apart from ProcessContext's: tempo is bit 6 here and bit 10 in state,
  // so one set can't stand in for the other.
  enum Flags : uint32 {
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
  };
  virtual uint32 getProcessContextRequirements() = 0;
  static constexpr Uid iid = Uid::from_words(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

// Edit controller.
struct ParameterInfo {
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  int32 unitId;
  int32 flags;
};

class IComponentHandler : public FUnknown {
 public:
  virtual tresult beginEdit(ParamID id) = 0;
  // Comes between beginEdit and endEdit for the same id, so the host can take a drag as one
  // gesture.
  virtual tresult performEdit(ParamID id, ParamValue value_normalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(int32 flags) = 0;
  static constexpr Uid iid = Uid::from_words(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IPlugView;

// setState and getState repeat IComponent's names and signatures. A class derived from both
// interfaces overrides each pair with one function, which then can't tell component state from
// controller state.
class IEditController : public IPluginBase {
 public:
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  virtual tresult getParameterInfo(int32 param_index, ParameterInfo& info) = 0;
  // An array parameter is really a pointer, so the callee must keep to 128 units itself,
  // terminator included.
  virtual tresult getParamStringByValue(ParamID id, ParamValue value_normalized, String128 string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& value_normalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue value_normalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plain_value) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  virtual IPlugView* createView(FIDString name) = 0;
  static constexpr Uid iid = Uid::from_words(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

// Host.
class IHostApplication : public FUnknown {
 public:
  virtual tresult getName(String128 name) = 0;
  // Unlike in the factory's createInstance, the ids are TUID here; both forms pass a pointer to 16
  // bytes.
  virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
  static constexpr Uid iid = Uid::from_words(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

// Linux run loop, asked of the host's frame or its context.
using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown {
 public:
  virtual void onFDIsSet(FileDescriptor fd) = 0;
  static constexpr Uid iid = Uid::from_words(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown {
 public:
  virtual void onTimer() = 0;
  static constexpr Uid iid = Uid::from_words(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

class IRunLoop : public FUnknown {
 public:
  virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  // Takes the handler alone, with no descriptor to tell its registrations apart.
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
  static constexpr Uid iid = Uid::from_words(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

// The module's exported entry points off Windows.
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void* shared_library_handle);
using ModuleExitProc = bool (*)();

// UTF-16 helpers for the ABI's fixed string fields: copy at most cap - 1
// units and terminate; ASCII and UTF-8 text in, UTF-16 out.
void copy_utf16(char16* out, int cap, const char* utf8);
// cap counts elements including the terminator, 64 for PClassInfo::name. sizeof gives that for a
// char8 field, but twice the right number for the char16 fields copy_utf16 fills.
void copy_ascii(char8* out, int cap, const char* text);

}  // namespace vst3
