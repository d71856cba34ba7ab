#include "startup.hpp"

#include <cstdlib>

// The pages are light UI: software rendering draws them well and spares most of a second of start-up
// that the DMA-BUF renderer's set-up costs (measured under Xvfb). WebKit reads the switch before main
// runs, so it is set here; a user's own setting wins.
__attribute__((constructor)) static void prefer_software_rendering() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

int main() { tamberlo::run(); }
