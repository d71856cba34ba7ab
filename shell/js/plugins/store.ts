// Key-value stores kept by the shell: JSON files in the application's data folder, shared by every
// window and by the native side (one store per file and process).
import { invoke } from "../core";

export interface StoreOptions {
  /** Automatic save after the last change: true (100 ms, the default), false (off) or a delay in ms. */
  autoSave?: boolean | number;
  /** The content of a new store, and what reset() goes back to. */
  defaults?: Record<string, unknown>;
  /** Start from the defaults and ignore the existing file. */
  createNew?: boolean;
}

/** A store addressed by its file name; every method answers the shell's value or rejects with its text. */
export class Store {
  readonly path: string;

  constructor(path: string) {
    this.path = path;
  }

  private call<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${operation}`, { path: this.path, ...args });
  }

  private async done(operation: string, args?: Record<string, unknown>): Promise<void> {
    await this.call<null>(operation, args);
  }

  /** The value under the key, or undefined when the key is not set. */
  async get<T>(key: string): Promise<T | undefined> {
    const answer = await this.call<{ exists: boolean; value?: T }>("get", { key });
    return answer.exists ? (answer.value as T) : undefined;
  }
  /** Saved by the automatic save, or by save(). */
  set(key: string, value: unknown): Promise<void> {
    return this.done("set", { key, value: value === undefined ? null : value });
  }
  has(key: string): Promise<boolean> {
    return this.call("has", { key });
  }
  /** True when the key was set. */
  delete(key: string): Promise<boolean> {
    return this.call("delete", { key });
  }
  clear(): Promise<void> {
    return this.done("clear");
  }
  reset(): Promise<void> {
    return this.done("reset");
  }
  keys(): Promise<string[]> {
    return this.call("keys");
  }
  values<T>(): Promise<T[]> {
    return this.call("values");
  }
  entries<T>(): Promise<[key: string, value: T][]> {
    return this.call("entries");
  }
  length(): Promise<number> {
    return this.call("length");
  }
  /** Replaces the content by what the file holds. */
  reload(): Promise<void> {
    return this.done("reload");
  }
  /** Writes the whole store now; rejects with the reason when the file cannot be written. */
  save(): Promise<void> {
    return this.done("save");
  }
}

/** Opens the store of a file inside the data folder (loading it the first time in the process). */
export async function load(path: string, options?: StoreOptions): Promise<Store> {
  await invoke<null>("plugin:store|load", options === undefined ? { path } : { path, options });
  return new Store(path);
}

/** The store of the file when it is already open in the process, else undefined. */
export async function getStore(path: string): Promise<Store | undefined> {
  return (await invoke<boolean>("plugin:store|get_store", { path })) ? new Store(path) : undefined;
}
