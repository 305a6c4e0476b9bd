// Opens a region whose functions compile for the instruction sets named by
// HV_ISA_REGION (a target string, "avx2,gfni"); isa_region_end.h closes it.
// No include guard: a unit opens and closes its regions in turn. A region
// opens only after every header it does not mean to compile for its
// instruction sets, and its sources compile outside the unity batches
// (SKIP_UNITY_BUILD_INCLUSION), so that each header included inside, such as
// simd_kernels.h, takes this region's target and no other's.
#if defined(HV_ISA_REGION_OPEN)
#error "an instruction-set region is already open in this unit"
#endif
#if !defined(HV_ISA_REGION)
#error "define HV_ISA_REGION (the target string) before opening its region"
#endif
#define HV_ISA_REGION_OPEN 1

#define HV_ISA_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define HV_ISA_REGION_PUSH(isa) HV_ISA_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#else
#define HV_ISA_REGION_PUSH(isa) HV_ISA_PRAGMA(GCC push_options) HV_ISA_PRAGMA(GCC target(isa))
#endif
HV_ISA_REGION_PUSH(HV_ISA_REGION)
#undef HV_ISA_REGION_PUSH
#undef HV_ISA_PRAGMA
