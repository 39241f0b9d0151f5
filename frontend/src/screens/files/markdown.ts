// The one Markdown renderer of the page. Notebook text is untrusted: raw HTML is never passed
// through (html: false escapes it), links keep only safe schemes, and local images are loaded
// through the asset address of their absolute path.
import MarkdownIt from "markdown-it";
import { assetUrl } from "../../bridge";
import { resolvePath } from "./paths";

export interface RenderOptions {
  /** The folder of the document; relative image paths are resolved against it. */
  baseDir?: string;
}

const schemePattern = /^([a-z][a-z0-9+.-]*):/i;
const linkSchemes = new Set(["http", "https", "mailto"]);
const imageDataPattern = /^data:image\/(png|gif|jpeg|webp);/i;

/** The scheme of a link target in lower case, "" for a path or an anchor. */
export function schemeOf(url: string): string {
  const match = schemePattern.exec(url.trim());
  return match ? match[1]!.toLowerCase() : "";
}

/** Whether a link target may appear in the page: a path, an anchor, or http(s)/mailto. */
export function isSafeLink(url: string): boolean {
  const trimmed = url.trim();
  // "//host/..." would reach another host with the page's own scheme.
  if (trimmed.startsWith("//")) return false;
  const scheme = schemeOf(trimmed);
  return scheme === "" || linkSchemes.has(scheme);
}

/** Whether a target is a local path (no scheme, no anchor-only) the page resolves itself. */
export function isLocalTarget(url: string): boolean {
  const trimmed = url.trim();
  return trimmed !== "" && !trimmed.startsWith("#") && !trimmed.startsWith("//") && schemeOf(trimmed) === "";
}

function decodeTarget(url: string): string {
  try {
    return decodeURI(url);
  } catch {
    return url;
  }
}

/** The path part of a local link target: its query and anchor dropped, escapes decoded. */
export function localTargetPath(url: string): string {
  return decodeTarget(url.trim().replace(/[?#].*$/, ""));
}

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
  md.validateLink = (url: string) => isSafeLink(url) || imageDataPattern.test(url.trim());

  const defaultImage = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, idx, options, env: RenderOptions, self) => {
    const token = tokens[idx]!;
    const src = token.attrGet("src") ?? "";
    if (imageDataPattern.test(src)) {
      // Inline image data is fine for pictures, but never for anything else.
    } else if (!isLocalTarget(src)) {
      if (!isSafeLink(src) || schemeOf(src) === "mailto") token.attrSet("src", "");
    } else {
      const path = localTargetPath(src);
      if (path.startsWith("/")) token.attrSet("src", assetUrl(resolvePath("/", path)));
      else if (env?.baseDir) token.attrSet("src", assetUrl(resolvePath(env.baseDir, path)));
    }
    return defaultImage(tokens, idx, options, env, self);
  };

  const defaultLinkOpen =
    md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    const token = tokens[idx]!;
    const href = token.attrGet("href") ?? "";
    // The address shows on hover: the page never navigates away itself.
    if (href && !href.startsWith("#")) token.attrSet("title", token.attrGet("title") ?? href);
    if (schemeOf(href)) token.attrSet("rel", "noopener noreferrer");
    return defaultLinkOpen(tokens, idx, options, env, self);
  };
  return md;
}

let renderer: MarkdownIt | null = null;

/** Markdown to HTML that is safe to put into the page. */
export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  renderer ??= createRenderer();
  return renderer.render(text, { ...options });
}
