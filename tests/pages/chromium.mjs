// Debian's Chromium as every page suite launches it: no sandbox (root), no GPU, and none of the
// background connections that this machine's closed network refuses.
export const LAUNCH = {
  executablePath: "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
};
