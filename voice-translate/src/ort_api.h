// Our declaration of the ONNX Runtime C API function table, as far as the
// engine calls it. The runtime hands out the table through OrtGetApiBase; its
// slots keep a published order, so the slots we never call stand here as
// untyped placeholders only to keep the offsets right. Every status-returning
// function gives nullptr on success; a failure status carries a message and
// must be released with ReleaseStatus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv::vt::ort {

// These types are declared but not defined, so the engine can hold and pass pointers to them but
// can't create, copy or measure one. An object comes from the runtime through an out parameter and
// goes back through its own Release function in the table.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtTypeInfo;
struct OrtAllocator;

// The table version the engine asks for.
inline constexpr uint32_t kApiVersion = 23;

// Enumeration values of the C API, passed as int (the C enums are int-sized).
inline constexpr int kLoggingLevelError = 3;
inline constexpr int kExecutionSequential = 0;
inline constexpr int kGraphOptimizeAll = 99;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;
// The element type given when a tensor is made and the one read back by GetTensorElementType use
// the same numbering, so the two can be compared directly.
inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt32 = 6;
inline constexpr int kElementInt64 = 7;

using Status = OrtStatus*;
using Unused = void*;

// The member order is a binary contract, because a call through a wrong slot would still compile
// and reach another function. To call a further function, replace its placeholder with a typed
// pointer and split the array around it so that the total stays the same: typing slot 20 turns
// slots_14_to_22[9] into arrays of six and two with the new member between them.
struct Api {
  Unused CreateStatus;                                                        // 0
  Unused GetErrorCode;                                                        // 1
  // The text belongs to the status, so copy it before ReleaseStatus.
  const char* (*GetErrorMessage)(const OrtStatus* status);                    // 2
  // The environment has to outlive the sessions created from it.
  Status (*CreateEnv)(int logging_level, const char* log_id, OrtEnv** out);   // 3
  Unused CreateEnvWithCustomLogger;                                           // 4
  Unused EnableTelemetryEvents;                                               // 5
  Status (*DisableTelemetryEvents)(const OrtEnv* env);                        // 6
  // The path is a plain char string, which matches the runtime's path type on POSIX systems; on
  // Windows the runtime takes wide characters here.
  Status (*CreateSession)(const OrtEnv* env, const char* model_path,
                          const OrtSessionOptions* options, OrtSession** out);  // 7
  Unused CreateSessionFromArray;                                              // 8
  // An output entry that is nullptr on entry is allocated by the runtime, and the caller then owns
  // it and releases it with ReleaseValue. Names and values are paired by position.
  Status (*Run)(OrtSession* session, const OrtRunOptions* run_options,
                const char* const* input_names, const OrtValue* const* inputs, size_t num_inputs,
                const char* const* output_names, size_t num_outputs, OrtValue** outputs);  // 9
  Status (*CreateSessionOptions)(OrtSessionOptions** out);                    // 10
  Unused SetOptimizedModelFilePath;                                           // 11
  Unused CloneSessionOptions;                                                 // 12
  Status (*SetSessionExecutionMode)(OrtSessionOptions* options, int mode);    // 13
  Unused slots_14_to_22[9];
  Status (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, int level);  // 23
  // A count of 0 leaves the choice of thread number to the runtime.
  Status (*SetIntraOpNumThreads)(OrtSessionOptions* options, int num_threads);        // 24
  Status (*SetInterOpNumThreads)(OrtSessionOptions* options, int num_threads);        // 25
  Unused slots_26_to_29[4];
  Status (*SessionGetInputCount)(const OrtSession* session, size_t* out);                         // 30
  Status (*SessionGetOutputCount)(const OrtSession* session, size_t* out);                        // 31
  Unused SessionGetOverridableInitializerCount;                                                    // 32
  Status (*SessionGetInputTypeInfo)(const OrtSession* session, size_t index, OrtTypeInfo** out);  // 33
  Status (*SessionGetOutputTypeInfo)(const OrtSession* session, size_t index, OrtTypeInfo** out); // 34
  Unused SessionGetOverridableInitializerTypeInfo;                                                 // 35
  // The name is allocated with the given allocator and must be freed through AllocatorFree with
  // that same allocator, not with free or delete.
  Status (*SessionGetInputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                char** out);                                                      // 36
  Status (*SessionGetOutputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                 char** out);                                                     // 37
  Unused slots_38_to_48[11];
  // The value refers to the caller's buffer without copying it, so the buffer must outlive the
  // value. data_len counts bytes, not elements: a float tensor of shape {1, 128} needs 512.
  Status (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t data_len,
                                           const int64_t* shape, size_t shape_len,
                                           int element_type, OrtValue** out);  // 49
  Unused IsTensor;                                                            // 50
  // The pointer leads into the value's own storage and ends with ReleaseValue.
  Status (*GetTensorMutableData)(OrtValue* value, void** out);                // 51
  Unused slots_52_to_54[3];
  // The result is a view into the type info, so it is not released by itself and must not be used
  // after ReleaseTypeInfo. For a type that is not a tensor it comes back as nullptr.
  Status (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* info, const OrtTensorTypeAndShapeInfo** out);  // 55
  Unused slots_56_to_59[4];
  Status (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, int* out);         // 60
  Status (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);        // 61
  // Call GetDimensionsCount first to size dims. A dimension that the model leaves open is reported
  // as -1.
  Status (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dims, size_t n);  // 62
  Unused GetSymbolicDimensions;                                               // 63
  Status (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);  // 64
  // Unlike the view from CastTypeInfoToTensorInfo, this object is the caller's and needs
  // ReleaseTensorTypeAndShapeInfo.
  Status (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);   // 65
  Unused slots_66_to_68[3];
  Status (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);  // 69
  Unused slots_70_to_75[6];
  Status (*AllocatorFree)(OrtAllocator* allocator, void* p);  // 76
  Unused AllocatorGetInfo;                                    // 77
  // The default allocator belongs to the runtime and is not released by the caller.
  Status (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
  Unused slots_79_to_91[13];
  void (*ReleaseEnv)(OrtEnv* env);                                            // 92
  void (*ReleaseStatus)(OrtStatus* status);                                   // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);                             // 94
  void (*ReleaseSession)(OrtSession* session);                                // 95
  void (*ReleaseValue)(OrtValue* value);                                      // 96
  Unused ReleaseRunOptions;                                                   // 97
  void (*ReleaseTypeInfo)(OrtTypeInfo* info);                                 // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);     // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* options);                  // 100
  Unused slots_101_to_129[29];
  Status (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* key,
                                  const char* value);                        // 130
};

// GetApi gives nullptr when the loaded library doesn't know the requested version, so check the
// result before using the table.
struct ApiBase {
  const Api* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// These checks catch a miscounted placeholder at compile time. With slots_14_to_22 one entry
// short, SetSessionGraphOptimizationLevel would land in slot 22 and its check would fail.
static_assert(offsetof(Api, CreateSession) == 7 * sizeof(void*));
static_assert(offsetof(Api, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(Api, SessionGetInputCount) == 30 * sizeof(void*));
static_assert(offsetof(Api, SessionGetOutputName) == 37 * sizeof(void*));
static_assert(offsetof(Api, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(Api, CastTypeInfoToTensorInfo) == 55 * sizeof(void*));
static_assert(offsetof(Api, GetTensorElementType) == 60 * sizeof(void*));
static_assert(offsetof(Api, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(Api, AllocatorFree) == 76 * sizeof(void*));
static_assert(offsetof(Api, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
static_assert(offsetof(Api, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(Api, ReleaseTypeInfo) == 98 * sizeof(void*));
static_assert(offsetof(Api, ReleaseSessionOptions) == 100 * sizeof(void*));
static_assert(offsetof(Api, AddSessionConfigEntry) == 130 * sizeof(void*));

}  // namespace hv::vt::ort
