#include "definition/assets/tarnwell_assets.h"

namespace tarnwell {

weft::RgbaImage default_window_icon() {
    return weft::RgbaImage{default_icon_rgba, default_icon_side, default_icon_side};
}

weft::AssetTable embedded_assets() {
    return weft::AssetTable(embedded_asset_entries);
}

} // namespace tarnwell
