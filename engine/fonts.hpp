#pragma once
// The HUD's five faces, embedded at build time from the pinned font packages
// (Inter and Space Grotesk, SIL Open Font License 1.1).

#include <span>

namespace engine::fonts {

extern const std::span<const unsigned char> inter_regular;         // Inter 400
extern const std::span<const unsigned char> inter_semibold;        // Inter 600
extern const std::span<const unsigned char> inter_bold;            // Inter 700
extern const std::span<const unsigned char> space_grotesk_medium;  // Space Grotesk 500
extern const std::span<const unsigned char> space_grotesk_bold;    // Space Grotesk 700

}  // namespace engine::fonts
