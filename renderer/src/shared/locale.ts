// The locale of the interface language, for what Intl writes (dates, plural forms).

/**
 * The interface language, in the region the environment gives for that language when it gives one ("en"
 * beside an environment in "en-GB" is "en-GB"), else the language alone. The environment's own language never
 * wins over the interface's.
 */
export function interfaceLocale(lang: string, environment: readonly string[] = navigator.languages): string {
  const primary = (tag: string) => tag.split(/[-_]/)[0].toLowerCase();
  return validLocale(environment.find((tag) => primary(tag) === lang.toLowerCase()) ?? lang);
}

/** The tag when Intl takes it, else English: a stored language code of another form must not throw in a page. */
export function validLocale(tag: string): string {
  try {
    return Intl.getCanonicalLocales(tag.replace(/_/g, "-"))[0] ?? "en";
  } catch {
    return "en";
  }
}
