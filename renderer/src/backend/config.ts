// Build-time settings of the pages.

/** The backend's base URL given to the build; empty when the build was given none. */
export const API_URL: string = import.meta.env.VITE_TAMBERLO_API_URL ?? "";
