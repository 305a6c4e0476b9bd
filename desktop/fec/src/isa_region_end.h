// Closes the region isa_region_begin.h opened.
#if !defined(HV_ISA_REGION_OPEN)
#error "no instruction-set region is open in this unit"
#endif
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef HV_ISA_REGION_OPEN
#undef HV_ISA_REGION
