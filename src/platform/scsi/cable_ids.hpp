#pragma once
// The USB ids the cable's chip carries unless configuration says otherwise. The vendor id
// is a build setting (LINKDESK_CABLE_VENDOR_ID); the product id of the common model is 0x7351.

#include <cstdint>

#ifndef LINKDESK_CABLE_VENDOR_ID
#define LINKDESK_CABLE_VENDOR_ID 0x2B4C
#endif

namespace plat {

inline constexpr uint16_t kDefaultCableVendorId = LINKDESK_CABLE_VENDOR_ID;
inline constexpr uint16_t kDefaultCableProductId = 0x7351;

}  // namespace plat
