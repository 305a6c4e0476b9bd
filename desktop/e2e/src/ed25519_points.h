// Point checks of Ed25519 that OpenSSL's verification leaves out: whether 32
// bytes decode as a curve point, and whether they name one of the eight
// points of small order (in any encoding, canonical or not).
#pragma once

#include <cstdint>

namespace hv::e2e {

// RFC 8032 point decoding: y below p, and x recoverable with the given sign.
bool ed25519_point_decodes(const uint8_t encoded[32]);

// True for every encoding of a point whose order divides 8: y (the sign bit
// cleared, reduced modulo p) is 0, 1, p - 1 or one of the two y values of
// the points of order 8.
bool ed25519_small_order(const uint8_t encoded[32]);

}  // namespace hv::e2e
