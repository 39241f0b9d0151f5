// Path text helpers for notebook files (the native side hands out absolute "/" paths).

export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

export function dirName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  if (slash <= 0) return slash === 0 ? "/" : "";
  return trimmed.slice(0, slash);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

/** The extension in lower case, without the dot; "" when the name has none. */
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/** Resolves `target` (absolute, or relative to `folder`), folding "." and ".." segments. */
export function resolvePath(folder: string, target: string): string {
  const start = target.startsWith("/") ? [] : folder.split("/");
  const parts: string[] = [];
  for (const part of [...start, ...target.split("/")]) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

/** The path of `target` as seen from `folder`, with "../" where needed. */
export function relativePath(folder: string, target: string): string {
  const from = folder.split("/").filter(Boolean);
  const to = target.split("/").filter(Boolean);
  let common = 0;
  while (common < from.length && common < to.length && from[common] === to[common]) common++;
  const up = from.slice(common).map(() => "..");
  return [...up, ...to.slice(common)].join("/") || ".";
}

/** Whether `path` is `folder` itself or lies below it. */
export function isWithin(path: string, folder: string): boolean {
  return path === folder || path.startsWith(folder.endsWith("/") ? folder : folder + "/");
}

const imageExtensions = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "avif", "ico"]);

export function isImagePath(path: string): boolean {
  return imageExtensions.has(extensionOf(path));
}

export function isMarkdownPath(path: string): boolean {
  const extension = extensionOf(path);
  return extension === "md" || extension === "markdown";
}

export function isHtmlPath(path: string): boolean {
  const extension = extensionOf(path);
  return extension === "html" || extension === "htm";
}

/**
 * The name of the event the notebook's watcher sends: the project path with " ", ".", "/",
 * ":" and "\" made "_", and every other character the shell refuses in event names made "_"
 * as well (one per UTF-16 unit, so a character beyond the first plane gives two).
 */
export { artifactsChangedEvent as artifactsEventName } from "../../bridge";
