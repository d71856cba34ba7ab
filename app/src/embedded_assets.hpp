#pragma once
// Generated at build time from the renderer's output folder.
#include <shell/assets.hpp>

namespace tamberlo {
const shell::AssetTable& embedded_assets();
}
