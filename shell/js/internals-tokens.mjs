// The quoted tokens of internals.js, substituted as the native side does before it injects the script:
// each by a JSON string literal. For the tests that load the internals outside the shell.

/**
 * @param {string} source the text of internals.js
 * @param {{ key: string, label: string, messageHandler: string, internalsGlobal: string }} values
 * @returns {string}
 */
export function substituteInternals(source, { key, label, messageHandler, internalsGlobal }) {
  const tokens = {
    '"@@KEY@@"': key,
    '"@@LABEL@@"': label,
    '"@@HANDLER@@"': messageHandler,
    '"@@GLOBAL@@"': internalsGlobal,
  };
  let text = source;
  for (const [token, value] of Object.entries(tokens)) text = text.replace(token, () => JSON.stringify(value));
  return text;
}
