#pragma once

// Tarnwell's own images and files: the default window icon and the front end embedded from dist/.

#include "definition/assets/assets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwell {

inline constexpr std::uint32_t default_icon_side = 32;
inline constexpr std::size_t default_icon_bytes = std::size_t{default_icon_side} * default_icon_side * 4;

// The default window icon's pixels (drawn by scripts/make-icons.py).
extern const std::array<std::uint8_t, default_icon_bytes> default_icon_rgba;

// The entries made at build time from every file in dist/.
extern const std::span<const weft::AssetTable::Entry> embedded_asset_entries;

// The default window icon: 32 by 32 straight-alpha RGBA, referring to the constant pixels (no copy).
weft::RgbaImage default_window_icon();

// The embedded asset table: the entries of dist/, no policy hashes.
weft::AssetTable embedded_assets();

} // namespace tarnwell
