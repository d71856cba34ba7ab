import type { Plugin } from "vite";

// The panel and pill pages are self-contained: their one inline script is allowed by the hash of its exact
// text, and their inline style carries the shell's nonce marker. Vite would otherwise run inline styles
// through its CSS pipeline (rewriting them), so the blocks are taken out before Vite reads the page and
// put back, byte for byte, after it has written it.
const inlineBlock = /(<(script|style)\b[^>]*>)([\s\S]*?)(<\/\2\s*>)/gi;

export function keepInlineBlocks(pages: string[]): Plugin {
  const saved = new Map<string, string[]>();
  const isKept = (path: string) => pages.some((page) => path === `/${page}` || path.endsWith(`/${page}`));

  return {
    name: "tamberlo:keep-inline-blocks",
    apply: "build",
    transformIndexHtml: {
      order: "pre",
      handler(html, ctx) {
        if (!isKept(ctx.path)) return html;
        const bodies: string[] = [];
        const stripped = html.replace(inlineBlock, (whole, open: string, _tag: string, body: string, close: string) => {
          if (/\ssrc\s*=/i.test(open)) return whole;
          bodies.push(body);
          return `${open}${close}`;
        });
        saved.set(ctx.path, bodies);
        return stripped;
      },
    },
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        for (const file of Object.values(bundle)) {
          if (file.type !== "asset" || !file.fileName.endsWith(".html")) continue;
          const path = `/${file.fileName}`;
          const bodies = saved.get(path);
          if (!bodies) continue;
          let index = 0;
          const html = String(file.source).replace(
            inlineBlock,
            (whole, open: string, _tag: string, body: string, close: string) => {
              if (/\ssrc\s*=/i.test(open) || body !== "") return whole;
              const restored = bodies[index++];
              if (restored === undefined) throw new Error(`${path}: more inline blocks after the build than before`);
              return `${open}${restored}${close}`;
            },
          );
          if (index !== bodies.length) throw new Error(`${path}: Vite dropped an inline script or style block`);
          file.source = html;
        }
      },
    },
  };
}
