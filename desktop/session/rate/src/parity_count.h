// How many parity fragments protect one picture of the shared screen.
#pragma once

#include <cstdint>

namespace hv::session {

// The parity fragments to add to a picture of `n` data fragments, for a loss
// estimate `p` (0.005..0.25) and a weight `w` (0..1; 1 minus the viewers'
// lateness pressure). At full weight the count grows until losing more
// fragments than there is parity becomes unlikely (at most 0.5 %). 0 for n = 0.
uint32_t parity_count(uint32_t n, double p, double w);

// The probability that more than `r` of `n` fragments are lost when each is
// lost independently with probability `q`; summed in log space so that it
// neither overflows nor underflows for large n.
double binomial_tail_above(uint32_t n, uint32_t r, double q);

}  // namespace hv::session
